#include "transform/voices.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <queue>
#include <utility>

#include "diag/diag.h"
#include "model/midi.h"
#include "model/threads.h"
#include "transform/grid.h"

namespace mmlscribe {

namespace {

using midi::noteoff;
using midi::noteon;
constexpr std::size_t notenumbers = 256; // a damaged file may carry any byte
constexpr std::int32_t none = -1;

// The sounding notes of each note number, oldest first, as singly linked
// queues of note ordinals (the note-ons of one list, numbered in list order).
// Every queue is empty once as many notes were taken as were put in, so a
// list that ends with none sounding leaves it ready for the next one, and a
// layout of many short lists does not clear it for each.
struct soundingnotes {
    std::int32_t head[notenumbers];
    std::int32_t tail[notenumbers];
    std::vector<std::int32_t> next; // per note
    std::size_t live = 0;           // notes in the queues
    soundingnotes();
};

void clearsounding(soundingnotes &s) {
    for (std::size_t n = 0; n < notenumbers; ++n)
        s.head[n] = s.tail[n] = none;
    s.live = 0;
}

soundingnotes::soundingnotes() { clearsounding(*this); }

void pushsounding(soundingnotes &s, std::size_t number, std::int32_t note) {
    s.next[static_cast<std::size_t>(note)] = none;
    if (s.tail[number] == none)
        s.head[number] = note;
    else
        s.next[static_cast<std::size_t>(s.tail[number])] = note;
    s.tail[number] = note;
    ++s.live;
}

std::int32_t popsounding(soundingnotes &s, std::size_t number) {
    const std::int32_t note = s.head[number];
    s.head[number] = s.next[static_cast<std::size_t>(note)];
    if (s.head[number] == none) s.tail[number] = none;
    --s.live;
    return note;
}

// Where a note starts and ends on the written axis: ticks, or grid units. A
// note is written at least one tick (one 128th on the grid) long, so a voice
// holding a zero-length note is free only after that.
struct writtenspan {
    std::int64_t onset;
    std::int64_t end;
};

writtenspan writtenof(std::int32_t onset, std::int32_t end, const gridscale &scale, bool grid) {
    writtenspan w{onset, end};
    if (grid) w = {scale.of(onset), scale.of(end)};
    if (w.end <= w.onset) w.end = w.onset + 1;
    return w;
}

// What the first pass leaves in the code of a note-off that ends no note.
constexpr std::uint32_t unpaired = ~std::uint32_t{0};

// First pass over one list: pairs every note-off with the note it ends.
// ends[k] is the tick at which note k ends (endtick for a note never ended);
// the code of each note-off is the ordinal of the note it ends, or unpaired.
void pairnotes(std::int32_t endtick, const eventlist &list, soundingnotes &sounding,
               std::vector<std::int32_t> &ends, std::vector<std::uint32_t> &codes) {
    ends.clear();
    sounding.next.clear();
    if (sounding.live != 0) clearsounding(sounding); // left by a list that failed
    codes.resize(list.count);
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &event = list.records[i];
        if (event.kind == noteon) {
            const auto note = static_cast<std::int32_t>(ends.size());
            ends.push_back(event.tick); // its onset, while it sounds
            sounding.next.push_back(none);
            pushsounding(sounding, event.type, note);
        } else if (event.kind == noteoff) {
            // The oldest sounding note of its number; in a list in tick order
            // that one began before it, or at its very tick when none did.
            const std::size_t number = event.type;
            const std::int32_t oldest = sounding.head[number];
            if (oldest != none && ends[static_cast<std::size_t>(oldest)] <= event.tick) {
                popsounding(sounding, number);
                ends[static_cast<std::size_t>(oldest)] = event.tick;
                codes[i] = static_cast<std::uint32_t>(oldest);
            } else {
                codes[i] = unpaired;
            }
        }
    }
    for (std::size_t number = 0; sounding.live != 0 && number < notenumbers; ++number)
        while (sounding.head[number] != none)
            ends[static_cast<std::size_t>(popsounding(sounding, number))] = endtick;
}

// The voice each record of a list goes to, from the assignment pass: a
// voice number, with endsfirst set where the voice's last note is ended by a
// note-off of its own just before the record; dropped for a record that no
// voice takes.
constexpr std::uint32_t endsfirst = std::uint32_t{1} << 31;
constexpr std::uint32_t dropped = ~std::uint32_t{0};

// The voices of a list while its notes are assigned. A voice is busy from
// the onset of a note until the first later onset at or after the note's
// written end, and free from then on until it takes a note. Few voices are
// searched in a row, lowest first; from manyvoices on, two heaps take over:
// the free voices by number, the busy ones by the end of their note.
constexpr std::size_t manyvoices = 32;
constexpr std::int64_t isfree = INT64_MIN;

struct voicepool {
    std::vector<std::int64_t> busyuntil; // per voice: written end of its note, or isfree
    bool heaps = false;
    std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> freevoices;
    std::priority_queue<std::pair<std::int64_t, std::int32_t>,
                        std::vector<std::pair<std::int64_t, std::int32_t>>,
                        std::greater<>>
        busyvoices; // (written end of its last note, voice)
};

void clearpool(voicepool &pool) {
    pool.busyuntil.assign(1, isfree);
    pool.heaps = false;
    pool.freevoices = {};
    pool.busyvoices = {};
}

// The lowest-numbered voice free at onset, made busy until end; a new voice
// when none is free.
std::int32_t takevoice(voicepool &pool, std::int64_t onset, std::int64_t end) {
    std::int32_t v = none;
    if (!pool.heaps) {
        for (std::size_t u = 0; u < pool.busyuntil.size(); ++u) {
            std::int64_t &until = pool.busyuntil[u];
            if (until != isfree && until <= onset) until = isfree;
            if (until == isfree && v == none) v = static_cast<std::int32_t>(u);
        }
        if (v == none) {
            v = static_cast<std::int32_t>(pool.busyuntil.size());
            pool.busyuntil.push_back(isfree);
            if (pool.busyuntil.size() >= manyvoices) {
                // From here on the heaps hold the pool.
                pool.heaps = true;
                for (std::size_t u = 0; u < pool.busyuntil.size(); ++u) {
                    if (static_cast<std::int32_t>(u) == v) continue;
                    if (pool.busyuntil[u] == isfree)
                        pool.freevoices.push(static_cast<std::int32_t>(u));
                    else
                        pool.busyvoices.emplace(pool.busyuntil[u], static_cast<std::int32_t>(u));
                }
            }
        }
        if (!pool.heaps) {
            pool.busyuntil[static_cast<std::size_t>(v)] = end;
            return v;
        }
    } else {
        while (!pool.busyvoices.empty() && pool.busyvoices.top().first <= onset) {
            pool.freevoices.push(pool.busyvoices.top().second);
            pool.busyvoices.pop();
        }
        if (pool.freevoices.empty()) {
            v = static_cast<std::int32_t>(pool.busyuntil.size());
            pool.busyuntil.push_back(isfree);
        } else {
            v = pool.freevoices.top();
            pool.freevoices.pop();
        }
    }
    pool.busyvoices.emplace(end, v);
    return v;
}

// One voice of the list being split.
struct voicestate {
    eventlist events;            // its records, once counted
    std::size_t count = 0;       // records it takes
    std::int32_t pending = none; // ordinal of its last note while that note's note-off is not linked
    std::int32_t pendingend = 0; // and the tick its note-off lies at
    eventrecord lastnoteon{};    // while filled: its last note-on
};

// Second pass: the voice of every record. Notes go, in order of onset, to
// the lowest-numbered voice that is free at the onset; a voice is free once
// its last note has ended as written. A voice's last note that overlaps the
// next one in the file but not as written is ended at the next onset, so
// that its own note-off cannot end the next note; non-note events go to
// voice 0. Counts the records of every voice, and turns the code of every
// record into its voice.
void assignvoices(const eventlist &list, std::int32_t timebase, bool grid,
                  const std::vector<std::int32_t> &ends, std::vector<std::int32_t> &voiceof,
                  std::vector<std::uint32_t> &codes, voicepool &pool, std::vector<voicestate> &voices) {
    const gridscale scale(timebase);
    voices.clear();
    voices.emplace_back();
    clearpool(pool);
    std::int32_t note = 0;

    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &event = list.records[i];
        if (event.kind == noteon) {
            const auto k = static_cast<std::size_t>(note);
            const std::int32_t end = ends[k];
            const writtenspan span = writtenof(event.tick, end, scale, grid);
            const std::int32_t v = takevoice(pool, span.onset, span.end);
            if (static_cast<std::size_t>(v) == voices.size()) voices.emplace_back();
            voicestate &voice = voices[static_cast<std::size_t>(v)];
            std::uint32_t code = static_cast<std::uint32_t>(v);
            if (voice.pending != none) {
                code |= endsfirst;
                ++voice.count;
            }
            codes[i] = code;
            ++voice.count;
            voice.pending = note;
            voice.pendingend = end;
            voiceof[k] = v;
            ++note;
        } else if (event.kind == noteoff) {
            const std::uint32_t pairedwith = codes[i];
            codes[i] = dropped;
            if (pairedwith != unpaired) {
                const auto ended = static_cast<std::int32_t>(pairedwith);
                const std::int32_t v = voiceof[static_cast<std::size_t>(ended)];
                voicestate &voice = voices[static_cast<std::size_t>(v)];
                // Unless it was ended early above, it ends its note in its voice.
                if (voice.pending == ended) {
                    codes[i] = static_cast<std::uint32_t>(v);
                    ++voice.count;
                    voice.pending = none;
                }
            }
        } else {
            codes[i] = 0;
            ++voices[0].count;
        }
    }
    for (voicestate &voice : voices)
        if (voice.pending != none) ++voice.count;
}

// A note-off of its own for the note of note-on at tick.
eventrecord noteoffof(const eventrecord &noteonrecord, std::int32_t tick) {
    eventrecord r = noteonrecord;
    r.kind = pairednoteoff;
    r.tick = tick;
    return r;
}

// Third pass: every record into the room its voice was given.
void fillvoices(const eventlist &list, const std::vector<std::uint32_t> &codes,
                std::vector<voicestate> &voices) {
    std::vector<eventrecord *> at(voices.size());
    for (std::size_t v = 0; v < voices.size(); ++v)
        at[v] = voices[v].events.records;
    for (std::size_t i = 0; i < list.count; ++i) {
        const std::uint32_t code = codes[i];
        if (code == dropped) continue;
        const std::size_t v = code & ~endsfirst;
        const eventrecord &event = list.records[i];
        eventrecord *&to = at[v];
        if ((code & endsfirst) != 0) *to++ = noteoffof(voices[v].lastnoteon, event.tick);
        if (event.kind == noteon) voices[v].lastnoteon = event;
        *to++ = event;
        // Every note-off a voice takes ends the note before it.
        if (event.kind == noteoff) to[-1].kind = pairednoteoff;
    }
    for (std::size_t v = 0; v < voices.size(); ++v)
        if (voices[v].pending != none) *at[v]++ = noteoffof(voices[v].lastnoteon, voices[v].pendingend);
}

// What splitting one list needs besides the list, kept from list to list.
struct splitwork {
    std::unique_ptr<soundingnotes> sounding = std::make_unique<soundingnotes>();
    std::vector<std::int32_t> ends, voiceof;
    std::vector<std::uint32_t> codes;
    voicepool pool;
    std::vector<voicestate> voices;
    // The room of the last list split, whose records are all in its voices
    // now: the next list's voices go there when they fit, as memory once
    // written costs nothing to take again, where fresh memory is cleared
    // by the system first.
    eventlist spare;
};

// Room for the records of all voices of a list in one block: the spare one
// when they fit there, else a new one.
eventlist voiceroom(splitwork &work, std::size_t records) {
    eventlist room = std::move(work.spare);
    work.spare = eventlist{};
    if (room.records != nullptr && room.capacity >= records) return room;
    room = eventlist{};
    reserveevents(room, records);
    return room;
}

// Splits list index of from into its voices: voice 0 goes to first, the
// others to further, and the list's own room is kept for the next list
// (which touches no other list, so lists may be split on threads at once).
void splitone(midiseq &from, std::size_t index, std::int32_t timebase, bool grid, splitwork &work,
              eventlist &first, std::vector<eventlist> &further) {
    further.clear();
    const eventlist &list = from.lists[index];
    if (list.count == 0) {
        first = std::move(from.lists[index]);
        return;
    }
    pairnotes(from.endtick, list, *work.sounding, work.ends, work.codes);
    work.voiceof.resize(work.ends.size());
    assignvoices(list, timebase, grid, work.ends, work.voiceof, work.codes, work.pool, work.voices);
    // The voices one after the other in one block, which voice 0 owns.
    std::size_t records = 0;
    for (const voicestate &voice : work.voices)
        records += voice.count;
    eventlist room = voiceroom(work, records);
    std::size_t at = 0;
    for (voicestate &voice : work.voices) {
        voice.events = eventlist{};
        voice.events.records = voice.count > 0 ? room.records + at : nullptr;
        voice.events.count = voice.events.capacity = voice.count;
        at += voice.count;
    }
    work.voices[0].events.block = std::move(room.block);
    fillvoices(list, work.codes, work.voices);
    work.spare = std::move(from.lists[index]);
    first = std::move(work.voices[0].events);
    for (std::size_t v = 1; v < work.voices.size(); ++v)
        further.push_back(std::move(work.voices[v].events));
}

// The voices beyond the first of list, appended after the lists so far.
void appendvoices(midiseq &seq, std::int32_t list, std::vector<eventlist> &further) {
    for (std::size_t v = 0; v < further.size(); ++v) {
        seq.lists.push_back(std::move(further[v]));
        seq.voices.owner.push_back(list);
        seq.voices.voice.push_back(static_cast<std::int32_t>(v + 1));
        ++seq.listcount;
    }
}

#if MMLSCRIBE_THREADS
// The lists split on threads, each list by one of them; the further voices
// are appended in list order afterwards. A list that fails to split gives
// its failure, the first such list's, as on one thread. A list holds its
// records twice while it is split, so all lists split at once take twice
// the records at most (24 bytes an event), which the memory aim of /V
// allows; a thread takes the room of its last list for its next.
void splitonthreads(midiseq &from, midiseq &seq, std::int32_t timebase, bool grid, std::size_t threads) {
    const auto lists = static_cast<std::size_t>(seq.voices.filelists);
    std::vector<std::vector<eventlist>> further(lists);
    std::vector<std::exception_ptr> thrown(lists);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        splitwork mine;
        for (std::size_t index; (index = next.fetch_add(1)) < lists;) {
            try {
                splitone(from, index, timebase, grid, mine, seq.lists[index], further[index]);
            } catch (...) {
                thrown[index] = std::current_exception();
            }
        }
    };
    runonthreads(work, std::min(threads, lists));
    for (std::size_t index = 0; index < lists; ++index) {
        if (thrown[index]) std::rethrow_exception(thrown[index]);
        appendvoices(seq, static_cast<std::int32_t>(index), further[index]);
    }
}
#endif

} // namespace

std::unique_ptr<midiseq> splitvoices(std::unique_ptr<midiseq> from, std::int32_t timebase,
                                     const settings &run, const threadplan &plan) {
    std::unique_ptr<midiseq> seq;
    try {
        seq = std::make_unique<midiseq>();
        seq->listcount = from->listcount;
        seq->endtick = from->endtick;
        seq->division = from->division;
        seq->master = std::move(from->master);
        seq->image = std::move(from->image);
        seq->arenas = std::move(from->arenas);
        seq->voices.filelists = from->listcount;
        seq->lists.resize(from->lists.size());
#if MMLSCRIBE_THREADS
        if (parallel(plan, seq->image.size()) && seq->voices.filelists > 1) {
            splitonthreads(*from, *seq, timebase, run.grid, plan.threads);
            return seq;
        }
#else
        (void)plan;
#endif
        splitwork work;
        std::vector<eventlist> further;
        for (std::int32_t list = 0; list < seq->voices.filelists; ++list) {
            const auto index = static_cast<std::size_t>(list);
            splitone(*from, index, timebase, run.grid, work, seq->lists[index], further);
            appendvoices(*seq, list, further);
        }
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidichlist);
    }
    return seq;
}

} // namespace mmlscribe
