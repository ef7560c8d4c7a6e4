// The writer of one block's lines for a group of lists: the per-block code
// of every layout, on one thread and on many.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "layout/blockloop.h"
#include "mmlscribe/convert.h"
#include "model/midi.h"
#include "model/model.h"
#include "time/mtime.h"
#include "write/mmlstream.h"
#include "write/track.h"

namespace mmlscribe {

// Up to this many live lists the layout calls each in every block (on
// threads, each of a range of few lists): a call that writes nothing costs
// less than the bookkeeping of which lists to call, and the voices of a
// list (/V) mostly write in every block. Measured on the dense file with /V
// (about a hundred voices).
inline constexpr std::size_t everyblocklists = 128;

// The lists a layout of many lists calls in each block, as positions 0 to
// n - 1 of the caller's ascending order of lists: a list whose next event
// lies after the split tick writes nothing in a block, unless it is silent
// and the block is long enough for a rest, or it holds a sounding note that
// the block cuts. So a list is called only in those blocks and in those
// where it has events, and a block costs what it writes and the events it
// takes, however many lists wait across it. The calls of a block come in
// ascending order: sorted when they are few, or, when they are a large
// share of the lists (every silent list in a block long enough for a rest),
// marked and read off in order, which costs one pass and no sort.
class blockcalls {
  public:
    static constexpr unsigned char silent = 0, sounding = 1, finished = 2;

    explicit blockcalls(std::size_t n) : slot(n), nexttick(n), state(n, finished), marked(n, 0) {}

    // Position i takes part, its next event at tick next, in state now.
    void add(std::size_t i, std::int32_t next, unsigned char now) {
        byevent.push(entry(next, i));
        nexttick[i] = next;
        state[i] = now;
        slot[i] = waiting[now].size();
        waiting[now].push_back(i);
    }

    bool done() const { return waiting[0].empty() && waiting[1].empty(); }

    // The positions to call in a block up to splittick, ascending.
    const std::vector<std::size_t> &due(std::int32_t splittick, bool restdue, bool cut) {
        calls.clear();
        const std::uint64_t last = entry(splittick, UINT32_MAX);
        while (!byevent.empty() && byevent.top() <= last) {
            calls.push_back(static_cast<std::uint32_t>(byevent.top()));
            byevent.pop();
        }
        if (restdue) calls.insert(calls.end(), waiting[0].begin(), waiting[0].end());
        if (cut) calls.insert(calls.end(), waiting[1].begin(), waiting[1].end());
        if (calls.size() < marked.size() / scanshare) {
            std::sort(calls.begin(), calls.end());
            calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
            return calls;
        }
        for (std::size_t i : calls)
            marked[i] = 1;
        calls.clear();
        for (std::size_t i = 0; i < marked.size(); ++i) {
            if (marked[i] == 0) continue;
            marked[i] = 0;
            calls.push_back(i);
        }
        return calls;
    }

    // The positions of the last block's calls, as due() returned them.
    const std::vector<std::size_t> &current() const { return calls; }

    bool wassilent(std::size_t i) const { return state[i] == silent; }

    // Whether position i, called in a block up to splittick, is silent and
    // takes no event there: it writes the rest up to the split and nothing
    // else, and stays as it is.
    bool restonly(std::size_t i, std::int32_t splittick) const {
        return state[i] == silent && nexttick[i] > splittick;
    }

    // After position i was called: its state now, and, when it took events
    // and goes on, the tick of its next event. (Always inlined: called once
    // per list a block writes, where a call costs as much as its work.)
    [[gnu::always_inline]] void called(std::size_t i, unsigned char now, bool took, std::int32_t next) {
        if (now != state[i]) {
            // Move it from its waiting set to the other (or out).
            std::vector<std::size_t> &from = waiting[state[i]];
            from[slot[i]] = from.back();
            slot[from.back()] = slot[i];
            from.pop_back();
            if (now != finished) {
                slot[i] = waiting[now].size();
                waiting[now].push_back(i);
            }
            state[i] = now;
        }
        // A list that took events waits for its next one.
        if (now != finished && took) {
            byevent.push(entry(next, i));
            nexttick[i] = next;
        }
    }

  private:
    // Calls of at least one in scanshare of the lists are read off the marks.
    static constexpr std::size_t scanshare = 16;
    // A list's tick and position as one number that orders as the pair
    // does, so that the heap moves eight bytes an entry and compares once.
    // Positions are below 2^32: each is a list, and lists are 32-bit numbered.
    static std::uint64_t entry(std::int32_t tick, std::size_t i) {
        return (std::uint64_t{static_cast<std::uint32_t>(tick) ^ 0x80000000u} << 32) |
               static_cast<std::uint32_t>(i);
    }
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>>
        byevent;                         // (tick of the next event, position) of every list that goes on
    std::vector<std::size_t> waiting[2]; // the lists that go on, silent [0] and with a note sounding [1]
    std::vector<std::size_t> slot;       // each one's place in its waiting set
    std::vector<std::int32_t> nexttick;  // the tick of each one's next event
    std::vector<unsigned char> state;
    std::vector<unsigned char> marked;
    std::vector<std::size_t> calls;
};

// Whether a block from previous to splittick is long enough for a rest; on
// the grid once it reaches a further grid point.
inline bool restdue(std::int32_t previous, std::int32_t splittick, std::int32_t timebase, bool grid) {
    return grid ? gridof(splittick, timebase) > gridof(previous, timebase)
                : std::int64_t{splittick} - previous >= smallestunit(timebase);
}

// The lists of a layout, or of a range of them that one thread writes, with
// the writer's state of each, and the code that writes their lines of one
// block: the one per-block code of every layout. With few lists each is
// called in every block; with many, only in the blocks where it may write
// (blockcalls), so that idle lists cost nothing per block.
class listgroup {
  public:
    // lists: ascending, none of them empty, each at its start (silent at
    // tick 0); run gives the rules of the writing (the grid). An undoable
    // group keeps what each block changes, so that undoblock() can take the
    // last block back (a range on threads whose block turned out too large
    // to hold in memory).
    listgroup(const midiseq &seq, const settings &run, std::vector<std::int32_t> lists, bool everyblock,
              std::int32_t timebase, bool undoable = false)
        : seq(&seq), run(&run), timebase(timebase), lists(std::move(lists)), undoing(undoable) {
        eventrecord none{};
        none.kind = nokind;
        states.assign(this->lists.size(), liststate{0, none, 0, 0});
        if (!everyblock) makecalls();
    }

    bool done() const { return calls ? calls->done() : lists.empty(); }

    // Whether the last block, which threw (undoable, with many lists), was
    // stopped inside: the lists it wrote before the one that threw keep
    // what they wrote, their text ending where keptmemory and keptbuffer
    // say (the stream's memory and buffer as that list began), and the
    // next writeblock() of the same block goes on from that list. A block
    // too large to hold in memory is so written once: what it holds, then
    // the rest elsewhere. Otherwise undoblock() takes the block back.
    bool stoppedinside() const { return resumeat != SIZE_MAX; }
    std::size_t keptmemory = 0, keptbuffer = 0;

    // The states as they were before the last block written (undoable).
    void undoblock() {
        resumeat = SIZE_MAX;
        if (!calls) {
            if (listssaved) lists = savedlists;
            states.resize(lists.size());
            std::copy_n(savedstates.begin(), reached, states.begin());
            return;
        }
        for (auto at = changed.rbegin(); at != changed.rend(); ++at)
            states[at->first] = at->second;
        changed.clear();
        // Which lists wait for what follows from their states alone.
        makecalls();
    }

    // The group's lines of one block onto out, in ascending order of lists;
    // ended(list) for each list that the block finishes.
    template <typename onend> void writeblock(mmlstream &out, const blocksplit &split, onend &&ended) {
        if (calls) {
            writesome(out, split, ended);
            return;
        }
        // Every list in every block; the states of those that go on stay
        // side by side. (The arrays are taken once: the writer could not
        // change them, but the compiler cannot tell, and would load them
        // again for every list.)
        std::size_t kept = 0;
        const std::size_t count = lists.size();
        if (undoing) {
            // What undoblock() restores, kept as the block goes: the state
            // of each list it reaches, and the lists as they stand when the
            // first of them ends (before which none moves).
            reached = 0;
            listssaved = false;
            if (savedstates.size() < count) savedstates.resize(count);
        }
        std::int32_t *const numbers = lists.data();
        liststate *const liststates = states.data();
        const eventlist *const eventlists = seq->lists.data();
        const fileimage &image = seq->image;
        const settings &rules = *run;
        for (std::size_t k = 0; k < count; ++k) {
            const std::int32_t list = numbers[k];
            const eventlist &events = eventlists[static_cast<std::size_t>(list)];
            liststate &state = liststates[k];
            if (undoing) {
                savedstates[k] = state;
                reached = k + 1;
            }
            writelistblock(out, image, events, state, rules, timebase, split.splittick, split.splitgrid, list,
                           split.cutflag);
            if (state.position == events.count) {
                if (undoing && !listssaved) {
                    savedlists.assign(lists.begin(), lists.end());
                    listssaved = true;
                }
                ended(list);
                continue;
            }
            if (kept != k) {
                numbers[kept] = list;
                liststates[kept] = state;
            }
            ++kept;
        }
        if (kept != count) {
            lists.resize(kept);
            states.resize(kept);
        }
    }

  private:
    template <typename onend> void writesome(mmlstream &out, const blocksplit &split, onend &&ended) {
        if (undoing)
            writecalls<true>(out, split, ended);
        else
            writecalls<false>(out, split, ended);
    }

    // The lists due in a block; with keep (undoable), what undoblock() and
    // a block stopped inside need kept as it goes.
    template <bool keep, typename onend>
    void writecalls(mmlstream &out, const blocksplit &split, onend &&ended) {
        blockcalls &plan = *calls;
        const std::int32_t splittick = split.splittick;
        // A block stopped inside goes on from the list that threw, with the
        // calls worked out for it then.
        const bool resuming = keep && resumeat != SIZE_MAX;
        std::size_t c = resuming ? resumeat : 0;
        if constexpr (keep) {
            resumeat = SIZE_MAX;
            if (!resuming) changed.clear();
        }
        // The arrays taken once, as in writeblock.
        const std::int32_t *const numbers = lists.data();
        liststate *const liststates = states.data();
        const eventlist *const eventlists = seq->lists.data();
        const fileimage &image = seq->image;
        const settings &rules = *run;
        const std::vector<std::size_t> &due =
            resuming ? plan.current()
                     : plan.due(splittick, restdue(split.previous, splittick, timebase, rules.grid),
                                split.cutflag);
        // (Taken once, as the arrays above.)
        const std::size_t *const order = due.data();
        const std::size_t count = due.size();
        for (; c < count; ++c) {
            const std::size_t i = order[c];
            const std::int32_t list = numbers[i];
            const eventlist &events = eventlists[static_cast<std::size_t>(list)];
            liststate &state = liststates[i];
            if constexpr (keep) {
                changed.emplace_back(i, state);
                keptmemory = out.memory.size();
                keptbuffer = out.used;
            }
            // A silent list not called since an earlier block wrote no rest
            // there: a rest that short has no length.
            const bool restonly = plan.restonly(i, splittick);
            const std::size_t at = state.position;
            auto write = [&] {
                if (plan.wassilent(i)) state.writtento = split.previous;
                if (restonly)
                    writesilentblock(out, state, rules, timebase, splittick, split.splitgrid, list);
                else
                    writelistblock(out, image, events, state, rules, timebase, splittick, split.splitgrid,
                                   list, split.cutflag);
            };
            if constexpr (keep) {
                try {
                    write();
                } catch (...) {
                    // The list that threw back at its state before the
                    // block; those before it stand as written.
                    state = changed.back().second;
                    resumeat = c;
                    throw;
                }
            } else {
                write();
            }
            if (restonly) continue;
            const bool done = state.position == events.count;
            if (done) ended(list);
            plan.called(i,
                        done                                  ? blockcalls::finished
                        : state.lastnote.kind == midi::noteon ? blockcalls::sounding
                                                              : blockcalls::silent,
                        state.position != at, done ? 0 : events.records[state.position].tick);
        }
    }

    // The calls of the lists with many of them, from the states.
    void makecalls() {
        calls = std::make_unique<blockcalls>(lists.size());
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const eventlist &events = seq->lists[static_cast<std::size_t>(lists[i])];
            if (states[i].position == events.count) continue;
            calls->add(i, events.records[states[i].position].tick,
                       states[i].lastnote.kind == midi::noteon ? blockcalls::sounding : blockcalls::silent);
        }
    }

    const midiseq *seq;
    const settings *run;
    std::int32_t timebase;
    std::vector<std::int32_t> lists;
    std::vector<liststate> states;
    std::unique_ptr<blockcalls> calls; // with many lists
    // What undoblock() restores: with few lists the states of the first
    // reached lists of the last block as they were before it, and the lists
    // if one of them ended; with many the states the last block changed.
    bool undoing = false;
    std::size_t resumeat = SIZE_MAX; // the call a block stopped inside goes on from
    std::size_t reached = 0;
    bool listssaved = false;
    std::vector<std::int32_t> savedlists;
    std::vector<liststate> savedstates;
    std::vector<std::pair<std::size_t, liststate>> changed;
};

} // namespace mmlscribe
