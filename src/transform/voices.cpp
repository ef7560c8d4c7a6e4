#include "transform/voices.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "diag/diag.h"
#include "model/midi.h"
#include "model/threads.h"
#include "transform/grid.h"
#include "transform/pairing.h"

namespace mmlscribe {

namespace {

using midi::noteon;
constexpr std::int32_t none = -1;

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

// The voice each record of a list goes to, from the assignment pass: a
// voice number, with endsfirst set where the voice's last note is ended by a
// note-off of its own just before the record, and endsown set on a note-off
// that ends its voice's note; dropped for a record that no voice takes.
constexpr std::uint32_t endsfirst = std::uint32_t{1} << 31;
constexpr std::uint32_t endsown = std::uint32_t{1} << 30;
constexpr std::uint32_t dropped = ~std::uint32_t{0};

// One voice of the list being split.
// Beyond this many voices a list's states are given back once it is split.
constexpr std::size_t manyvoices = 1024;

struct voicestate {
    eventlist events;            // its records, once counted
    std::size_t count = 0;       // records it takes
    std::int32_t pending = none; // ordinal of its last note while that note's note-off is not linked
    std::int32_t pendingend = 0; // and the tick its note-off lies at
    eventrecord lastnoteon{};    // while filled: its last note-on
};

// Second pass, after the pairing (pairbynumber): the voice of every record. Notes go, in order of onset, to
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
    clearvoices(pool);
    std::int32_t note = 0;

    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &event = list.records[i];
        const std::uint32_t what = codes[i];
        if (what == beginsnote) {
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
        } else if (what == othercode) {
            codes[i] = 0;
            ++voices[0].count;
        } else {
            // A note-off, of the note the pairing gave or of none.
            codes[i] = dropped;
            if (what != endsnothing) {
                const auto ended = static_cast<std::int32_t>(what);
                const std::int32_t v = voiceof[static_cast<std::size_t>(ended)];
                voicestate &voice = voices[static_cast<std::size_t>(v)];
                // Unless it was ended early above, it ends its note in its voice.
                if (voice.pending == ended) {
                    codes[i] = static_cast<std::uint32_t>(v) | endsown;
                    ++voice.count;
                    voice.pending = none;
                }
            }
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
        const std::size_t v = code & ~(endsfirst | endsown);
        const eventrecord &event = list.records[i];
        eventrecord *&to = at[v];
        if ((code & endsfirst) != 0) *to++ = noteoffof(voices[v].lastnoteon, event.tick);
        if (event.kind == noteon) voices[v].lastnoteon = event;
        *to++ = event;
        // Every note-off a voice takes ends the note before it.
        if ((code & endsown) != 0) to[-1].kind = pairednoteoff;
    }
    for (std::size_t v = 0; v < voices.size(); ++v)
        if (voices[v].pending != none) *at[v]++ = noteoffof(voices[v].lastnoteon, voices[v].pendingend);
}

// What splitting one list needs besides the list, kept from list to list.
struct splitwork {
    soundingnotes sounding{numberkeys};
    std::vector<std::int32_t> voiceof;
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
    pairbynumber(list, from.endtick, work.sounding, work.codes);
    work.voiceof.resize(work.sounding.ends.size());
    assignvoices(list, timebase, grid, work.sounding.ends, work.voiceof, work.codes, work.pool, work.voices);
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
    further.reserve(work.voices.size() - 1);
    for (std::size_t v = 1; v < work.voices.size(); ++v)
        further.push_back(std::move(work.voices[v].events));
    // A list of many voices leaves room for as many states, which the next
    // list may not need: given back, so that it is not held beside the
    // lists that the voices become.
    if (work.voices.size() > manyvoices) std::vector<voicestate>().swap(work.voices);
}

// The voices beyond the first of list, appended after the lists so far.
void appendvoices(midiseq &seq, std::int32_t list, std::vector<eventlist> &further) {
    // At least the room they take: growing one by one would hold a list of
    // many voices twice while it is copied, and half as much again unused.
    auto makeroom = [&further](auto &items) {
        const std::size_t need = items.size() + further.size();
        if (need > items.capacity()) items.reserve(std::max(need, 2 * items.capacity()));
    };
    makeroom(seq.lists);
    makeroom(seq.voices.owner);
    makeroom(seq.voices.voice);
    for (std::size_t v = 0; v < further.size(); ++v) {
        seq.lists.push_back(std::move(further[v]));
        seq.voices.owner.push_back(list);
        seq.voices.voice.push_back(static_cast<std::int32_t>(v + 1));
        ++seq.listcount;
    }
    // What they were moved from is given back when it was much.
    if (further.capacity() > manyvoices) std::vector<eventlist>().swap(further);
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
    workerpool(std::min(threads, lists)).run(work);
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
