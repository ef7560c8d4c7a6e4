#include "mml/voices.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <utility>

#include "diag/diag.h"
#include "mml/lengths.h"
#include "model/threads.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t noteoff = 0;
constexpr std::int32_t noteon = 1;
constexpr std::size_t notenumbers = 256; // a damaged file may carry any byte
constexpr std::int32_t none = -1;

// The sounding notes of each note number, oldest first, as singly linked
// queues of note ordinals (the note-ons of one list, numbered in list order).
struct soundingnotes {
    std::int32_t head[notenumbers];
    std::int32_t tail[notenumbers];
    std::vector<std::int32_t> next; // per note
};

void clearsounding(soundingnotes &s) {
    for (std::size_t n = 0; n < notenumbers; ++n)
        s.head[n] = s.tail[n] = none;
}

void pushsounding(soundingnotes &s, std::size_t number, std::int32_t note) {
    s.next[static_cast<std::size_t>(note)] = none;
    if (s.tail[number] == none)
        s.head[number] = note;
    else
        s.next[static_cast<std::size_t>(s.tail[number])] = note;
    s.tail[number] = note;
}

std::int32_t popsounding(soundingnotes &s, std::size_t number) {
    const std::int32_t note = s.head[number];
    s.head[number] = s.next[static_cast<std::size_t>(note)];
    if (s.head[number] == none) s.tail[number] = none;
    return note;
}

// One voice of the list being split while it is being built. The split runs
// twice: first to count the records of each voice, then to store them.
struct voicestate {
    eventlist events;            // its records (room for count of them in the second run)
    std::size_t count = 0;       // records taken so far
    std::int32_t pending = none; // ordinal of its last note while that note's note-off is not linked
    eventrecord pendingon{};     // that note's note-on
    std::int32_t pendingend = 0; // and the tick its note-off lies at
};

void link(voicestate &v, const eventrecord &record, bool fill) {
    if (fill) v.events.records[v.count] = record;
    ++v.count;
}

// Ends the pending note of v with a note-off of its own at tick.
void endpending(voicestate &v, std::int32_t tick, bool fill) {
    eventrecord off = v.pendingon;
    off.kind = noteoff;
    off.tick = tick;
    link(v, off, fill);
    v.pending = none;
}

// Where a note starts and ends on the written axis: ticks, or grid units. A
// note is written at least one tick (one 128th on the grid) long, so a voice
// holding a zero-length note is free only after that.
struct writtenspan {
    std::int64_t onset;
    std::int64_t end;
};

writtenspan writtenof(std::int32_t onset, std::int32_t end, std::int32_t timebase, bool grid) {
    writtenspan w{onset, end};
    if (grid) w = {gridof(onset, timebase), gridof(end, timebase)};
    if (w.end <= w.onset) w.end = w.onset + 1;
    return w;
}

// First pass over one list: pairs every note-off with the note it ends.
// ends[k] is the tick at which note k ends (endtick for a note never ended);
// paired holds, per note-off in list order, whether it ends a note.
void pairnotes(const midiseq &seq, const eventlist &list, soundingnotes &sounding,
               std::vector<std::int32_t> &ends, std::vector<bool> &paired) {
    ends.clear();
    paired.clear();
    sounding.next.clear();
    clearsounding(sounding);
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
            const bool ends_one = oldest != none && ends[static_cast<std::size_t>(oldest)] <= event.tick;
            paired.push_back(ends_one);
            if (ends_one) ends[static_cast<std::size_t>(popsounding(sounding, number))] = event.tick;
        }
    }
    for (std::size_t number = 0; number < notenumbers; ++number)
        while (sounding.head[number] != none)
            ends[static_cast<std::size_t>(popsounding(sounding, number))] = seq.endtick;
}

// Second pass: takes each record of the list into its voice. Notes go, in
// order of onset, to the lowest-numbered voice that is free at the onset; a
// voice is free once its last note has ended as written. Run once to count
// (fill false: voices are made as needed) and once to store (fill true: into
// the room that the count made).
void splitlist(const eventlist &list, std::int32_t timebase, bool grid, soundingnotes &sounding,
               const std::vector<std::int32_t> &ends, std::vector<std::int32_t> &voiceof,
               const std::vector<bool> &paired, std::vector<voicestate> &voices, bool fill) {
    if (!fill) {
        voices.clear();
        voices.emplace_back();
    }
    std::size_t made = 1; // voices in use so far
    std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> freevoices;
    std::priority_queue<std::pair<std::int64_t, std::int32_t>,
                        std::vector<std::pair<std::int64_t, std::int32_t>>,
                        std::greater<>>
        busyvoices; // (written end of its last note, voice)
    freevoices.push(0);
    clearsounding(sounding);
    std::int32_t note = 0;
    std::size_t off = 0;

    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &event = list.records[i];
        if (event.kind == noteon) {
            const auto k = static_cast<std::size_t>(note);
            const std::int32_t end = ends[k];
            const writtenspan span = writtenof(event.tick, end, timebase, grid);
            while (!busyvoices.empty() && busyvoices.top().first <= span.onset) {
                freevoices.push(busyvoices.top().second);
                busyvoices.pop();
            }
            std::int32_t v;
            if (freevoices.empty()) {
                v = static_cast<std::int32_t>(made++);
                if (!fill) voices.emplace_back();
            } else {
                v = freevoices.top();
                freevoices.pop();
            }
            voicestate &voice = voices[static_cast<std::size_t>(v)];
            // The voice's last note overlaps this one in the file but not as
            // written: it ends here, so that its own note-off cannot end this note.
            if (voice.pending != none) endpending(voice, event.tick, fill);
            link(voice, event, fill);
            voice.pending = note;
            voice.pendingon = event;
            voice.pendingend = end;
            busyvoices.emplace(span.end, v);
            pushsounding(sounding, event.type, note);
            voiceof[k] = v;
            ++note;
        } else if (event.kind == noteoff) {
            if (paired[off++]) {
                const std::int32_t ended = popsounding(sounding, event.type);
                voicestate &voice =
                    voices[static_cast<std::size_t>(voiceof[static_cast<std::size_t>(ended)])];
                // Unless it was ended early above, it ends its note in its voice.
                if (voice.pending == ended) {
                    link(voice, event, fill);
                    voice.pending = none;
                }
            }
        } else {
            link(voices[0], event, fill);
        }
    }
    for (voicestate &voice : voices)
        if (voice.pending != none) endpending(voice, voice.pendingend, fill);
}

// What splitting one list needs besides the list, kept from list to list.
struct splitwork {
    std::unique_ptr<soundingnotes> sounding = std::make_unique<soundingnotes>();
    std::vector<std::int32_t> ends, voiceof;
    std::vector<bool> paired;
    std::vector<voicestate> voices;
};

// Splits list index into its voices: voice 0 takes the list's place, the
// others are handed back in further (which touches nothing else of seq, so
// lists may be split on threads at once).
void splitone(midiseq &seq, std::size_t index, std::int32_t timebase, bool grid, splitwork &work,
              std::vector<eventlist> &further) {
    further.clear();
    if (seq.lists[index].count == 0) return;
    pairnotes(seq, seq.lists[index], *work.sounding, work.ends, work.paired);
    work.voiceof.assign(work.ends.size(), 0);
    splitlist(seq.lists[index], timebase, grid, *work.sounding, work.ends, work.voiceof, work.paired,
              work.voices, false);
    for (voicestate &voice : work.voices) {
        reserveevents(voice.events, voice.count);
        voice.events.count = voice.count;
        voice.count = 0;
        voice.pending = none;
    }
    splitlist(seq.lists[index], timebase, grid, *work.sounding, work.ends, work.voiceof, work.paired,
              work.voices, true);
    seq.lists[index] = std::move(work.voices[0].events);
    for (std::size_t v = 1; v < work.voices.size(); ++v)
        further.push_back(std::move(work.voices[v].events));
}

// The voices beyond the first of list, appended after the lists so far.
void appendvoices(midiseq &seq, voicemap &map, std::int32_t list, std::vector<eventlist> &further) {
    for (std::size_t v = 0; v < further.size(); ++v) {
        seq.lists.push_back(std::move(further[v]));
        seq.cursors.push_back(0);
        map.owner.push_back(list);
        map.voice.push_back(static_cast<std::int32_t>(v + 1));
        ++seq.listcount;
    }
}

#if MMLSCRIBE_THREADS
// The lists split on threads, each list by one of them; the further voices
// are appended in list order afterwards. A list that fails to split gives
// its failure, the first such list's, as on one thread. A list holds its
// records twice while it is split, so the lists split at once hold at most
// a third of the file's events (or one list alone): the memory stays near
// that of one thread.
void splitonthreads(midiseq &seq, voicemap &map, std::int32_t timebase, bool grid, std::size_t threads) {
    const auto lists = static_cast<std::size_t>(map.filelists);
    std::vector<std::vector<eventlist>> further(lists);
    std::vector<std::exception_ptr> thrown(lists);
    std::size_t events = 0;
    for (std::size_t index = 0; index < lists; ++index)
        events += seq.lists[index].count;
    const std::size_t budget = events / 3;
    std::mutex lock;
    std::condition_variable freed;
    std::size_t next = 0, inflight = 0;
    auto work = [&] {
        splitwork mine;
        for (;;) {
            std::size_t index, size;
            {
                std::unique_lock<std::mutex> hold(lock);
                freed.wait(hold, [&] {
                    return next >= lists || inflight == 0 || inflight + seq.lists[next].count <= budget;
                });
                if (next >= lists) return;
                index = next++;
                size = seq.lists[index].count;
                inflight += size;
            }
            try {
                splitone(seq, index, timebase, grid, mine, further[index]);
            } catch (...) {
                thrown[index] = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                inflight -= size;
            }
            freed.notify_all();
        }
    };
    runonthreads(work, std::min(threads, lists));
    for (std::size_t index = 0; index < lists; ++index) {
        if (thrown[index]) std::rethrow_exception(thrown[index]);
        appendvoices(seq, map, static_cast<std::int32_t>(index), further[index]);
    }
}
#endif

} // namespace

voicemap splitvoices(midiseq &seq, std::int32_t timebase, const settings &run, const threadplan &plan) {
    voicemap map;
    map.filelists = seq.listcount;
    try {
#if MMLSCRIBE_THREADS
        if (parallel(plan, seq.image.size()) && map.filelists > 1) {
            splitonthreads(seq, map, timebase, run.grid, plan.threads);
            return map;
        }
#else
        (void)plan;
#endif
        splitwork work;
        std::vector<eventlist> further;
        for (std::int32_t list = 0; list < map.filelists; ++list) {
            splitone(seq, static_cast<std::size_t>(list), timebase, run.grid, work, further);
            appendvoices(seq, map, list, further);
        }
    } catch (const std::bad_alloc &) {
        fail(msg::nomemnewmidichlist);
    }
    return map;
}

void writevoicenames(mmlstream &out, const voicemap &voices) {
    for (std::size_t j = 0; j < voices.owner.size(); ++j) {
        put(out, "/*Tr");
        putint(out, voices.filelists + static_cast<std::int32_t>(j), 2);
        put(out, ": voice ");
        putint(out, voices.voice[j]);
        put(out, " of Tr");
        putint(out, voices.owner[j], 2);
        put(out, "*/\n");
    }
}

} // namespace mmlscribe
