#include "layout/layout.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "diag/diag.h"
#include "layout/compilerlayout.h"
#include "model/threads.h"
#include "time/mtime.h"
#include "transform/voices.h"
#include "write/lengths.h"
#include "write/render.h"
#include "write/track.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t settempo = 0x51;
constexpr std::int32_t noteon = 1; // the kind of a note-on event

// Up to this many live lists the layout calls each in every block (on
// threads, each of a range of few lists): a call that writes nothing costs
// less than the bookkeeping of which lists to call, and the voices of a
// list (/V) mostly write in every block. Measured on the dense file with /V
// (about a hundred voices).
constexpr std::size_t everyblocklists = 128;

// Notes sounding across the split are cut there when a tempo change lies at
// the split tick (or the split is the end), so the tempo command can stand
// between the two halves.
std::int32_t cutflagat(const midiseq &seq, std::int32_t splittick) {
    return nextsplitnote(seq, splittick) == splittick ? -1 : 0;
}

// One master event as its line, after the caller has written the labels of a
// tempo line. A tempo line carries the label of every list still to come;
// with no list left it is its labels alone, an empty line.
void writemasterline(mmlstream &out, const midievent &event, bool labelled) {
    if (event.metatype != settempo || labelled) {
        if (event.metatype == settempo) put(out, ' ');
        writemidimetaevent(out, event);
    }
    put(out, '\n');
}

// The labels of a tempo line, kept for the lines after it: made again only
// when the lists to label have changed. A layout's lists to label only ever
// lose lists, so their number tells; a caller that labels other lists keeps
// a cache for each set.
struct tempolabels {
    std::string text;
    std::size_t lists = SIZE_MAX; // the number of lists labelled in text
};

const std::string &labelsof(tempolabels &labels, const std::vector<std::int32_t> &live) {
    if (labels.lists != live.size()) {
        labels.text.clear();
        for (std::int32_t list : live) {
            char label[16];
            labels.text.append(label, writelabelat(label, static_cast<std::uint32_t>(list)));
        }
        labels.lists = live.size();
    }
    return labels.text;
}

// The master events up to splittick, a tempo line labelled with the lists in
// live (ascending).
void writemasterlines(mmlstream &out, midiseq &seq, std::int32_t splittick,
                      const std::vector<std::int32_t> &live, tempolabels &labels) {
    const eventrecord *const records = seq.master.records;
    while (seq.mastercursor < seq.master.count && records[seq.mastercursor].tick <= splittick) {
        const midievent event = eventof(seq.image, records[seq.mastercursor]);
        if (event.metatype == settempo) put(out, labelsof(labels, live));
        writemasterline(out, event, !live.empty());
        ++seq.mastercursor;
    }
}

// writemaster with the labels of a tempo line taken from the lists in live
// (ascending) rather than from a scan of every list, so that finished lists
// cost nothing. Lists of live that have finished since are dropped from it
// here, when there are master events to write.
void writemasterlive(mmlstream &out, midiseq &seq, std::int32_t splittick, std::vector<std::int32_t> &live,
                     tempolabels &labels) {
    if (seq.mastercursor >= seq.master.count || seq.master.records[seq.mastercursor].tick > splittick) return;
    std::size_t kept = 0;
    for (std::int32_t list : live)
        if (!finished(seq, static_cast<std::size_t>(list))) live[kept++] = list;
    live.resize(kept);
    writemasterlines(out, seq, splittick, live, labels);
}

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

    bool wassilent(std::size_t i) const { return state[i] == silent; }

    // Whether position i, called in a block up to splittick, is silent and
    // takes no event there: it writes the rest up to the split and nothing
    // else, and stays as it is.
    bool restonly(std::size_t i, std::int32_t splittick) const {
        return state[i] == silent && nexttick[i] > splittick;
    }

    // After position i was called: its state now, and, when it took events
    // and goes on, the tick of its next event.
    void called(std::size_t i, unsigned char now, bool took, std::int32_t next) {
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
bool restdue(std::int32_t previous, std::int32_t splittick, std::int32_t timebase, bool grid) {
    return grid ? gridof(splittick, timebase) > gridof(previous, timebase)
                : std::int64_t{splittick} - previous >= smallestunit(timebase);
}

void resetcursor(midiseq &seq, std::int32_t list) { seq.cursors[static_cast<std::size_t>(list)] = 0; }

#if MMLSCRIBE_THREADS

// Up to this many live lists (16 MIDI channels, or tracks) the layout on
// threads gives each list a buffer of its own; more lists share buffers in
// ranges.
constexpr std::size_t fewlists = 16;

// The blocks are written in windows: the split ticks of a window are worked
// out, its lines written on threads, then put together on threads too while
// the next window is written, and handed to the output on the calling
// thread. What waits in memory is three windows' output (the lines of two,
// the joined text of one), each about one byte per eventsperwindowbyte
// events of the file (and at least minwindowbytes); the number of blocks of
// a window is chosen from the output of the last, starting from
// firstblocks. Measured: windows of half a byte per event take no more time
// than larger ones and keep the memory of a file of a million events within
// a few megabytes.
constexpr std::size_t eventsperwindowbyte = 2;
constexpr std::size_t minwindowbytes = std::size_t{1} << 18;
constexpr std::size_t fewestblocks = 256;
constexpr std::size_t firstblocks = 1024;
constexpr std::size_t mostblocks = std::size_t{1} << 20;
// A small file is written on threads only with at least this many blocks:
// with fewer, a window holds much of the output.
constexpr std::size_t manyblocks = 4 * firstblocks;

// Whether a file too small to be read on threads is still written on them:
// when the layout has much to write (every event of the live lists, and for
// each list a line in every block up to its last event, as a silent list
// writes a rest in each), and in many blocks, so that a window holds a
// small part of the output. The blocks are the measure splits and the
// master events, spread evenly over the song for each list. An estimate.
bool muchtowrite(const midiseq &seq, const measuregrid &grid, const std::vector<std::int32_t> &live,
                 std::int32_t splitevery, const threadplan &plan) {
    std::int64_t measures = 0;
    std::int32_t beat = 0, beattick = 0;
    smfmeasure(grid, seq.endtick, measures, beat, beattick);
    const double blocks = static_cast<double>(seq.master.count) +
                          (splitevery > 0 ? static_cast<double>(measures) / splitevery : 0);
    if (blocks < static_cast<double>(manyblocks)) return false;
    double work = 0;
    const double songticks = static_cast<double>(seq.endtick) + 1;
    for (std::int32_t list : live) {
        const eventlist &events = seq.lists[static_cast<std::size_t>(list)];
        work += static_cast<double>(events.count);
        const std::int32_t last = events.records[events.count - 1].tick;
        if (last < 0) continue;
        smfmeasure(grid, last, measures, beat, beattick);
        if (splitevery > 0) work += static_cast<double>(measures) / splitevery;
        work += static_cast<double>(seq.master.count) * (static_cast<double>(last) + 1) / songticks;
    }
    return work >= static_cast<double>(plan.smallestwork);
}

struct blocksplit {
    std::int32_t splittick;
    std::int32_t cutflag;
    std::int64_t splitgrid; // the split's grid point with the grid
    std::size_t masterend;  // the master position after the block's master events
};

// The lines of a range of lists (live[from] to live[to - 1]) in the blocks
// of a window, written on one thread; on a cache line of its own, as its
// stream changes with every item.
struct alignas(64) listlines {
    std::size_t from = 0, to = 0;
    mmlstream out; // in memory
    // (block, end of its lines in the text) of every block that has a line.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::vector<liststate> states;   // of the range's lists, while it is written
    std::vector<std::size_t> active; // those not finished, while it is written
};

// A run of blocks of a window put together on one thread: each range's
// lines, the master lines and the marker of every block, in order.
struct alignas(64) joinedtext {
    std::size_t first = 0, last = 0; // its blocks in the window
    mmlstream out;                   // in memory
    std::atomic<bool> ready{false};
    std::exception_ptr thrown;
};

// One window: its blocks (first is the number of the first), the lines of
// every range of lists and, once they are written, the blocks put together.
struct window {
    std::size_t first = 0;
    std::size_t masterbegin = 0; // the master position before its first block
    std::int32_t previous = 0;   // the split tick before its first block
    std::vector<blocksplit> blocks;
    std::vector<listlines> parts;
    // Per live list, the block of the window after which it is finished, or
    // more than any block.
    std::vector<std::size_t> lastblock;
    std::vector<joinedtext> joined;
    std::size_t joining = 0;   // runs of joined in use
    std::size_t written = 0;   // bytes of its lines
    std::exception_ptr thrown; // the first thing a writer of its lists threw
};

// What the writers do in one round: the lists of one window (writing) and
// the joining of the previous one (joining), either may be null.
struct roundjob {
    window *writing = nullptr;
    window *joining = nullptr;
    std::atomic<std::size_t> next{0}; // the next task to be taken
    std::size_t busy = 0;             // writers not done with the round (under the crew's lock)
};

// The writer threads, started once for the whole layout: each waits for a
// round, takes its tasks until none is left, reports that it is done and
// waits for the next.
struct writercrew {
    std::mutex lock;
    std::condition_variable started; // a new round, or the end
    std::condition_variable done;    // a writer is done with its round
    roundjob job;
    std::size_t round = 0; // rounds handed out so far
    bool over = false;
    std::vector<std::thread> threads;
};

// The all-tracks layout with the lists written on threads. Lists do not
// affect one another (each touches only its own position and entries of
// the note cursor), and the split ticks and cut flags depend on the master
// list and the measure grid alone: so they are worked out first, each range
// of lists writes its lines for the blocks of a window into a buffer of its
// own, and the window's blocks are then put together in order with the
// master lines and the markers, in runs of blocks on threads too, while the
// next window's lists are written. A tempo line's labels are the lists whose
// last block lies later. The bytes are those of the sequential layout.
struct threadedlayout {
    midiseq &seq;
    mmlnotecursor &notes;
    const measuregrid &grid;
    const std::vector<std::int32_t> &live;
    std::int32_t timebase;
    const settings &run;
    std::size_t workers;
    std::size_t blocksperwindow = firstblocks;
    std::size_t target = 0;                  // output bytes a window aims at
    std::int32_t previous = 0;               // last split tick worked out
    std::size_t splitcursor = 0;             // the master position of the split search
    std::vector<std::size_t> lastblock = {}; // per live list, as far as known
    writercrew crew = {};
};

// Works out the split ticks of the next window, as the block loop would find
// them; the master position of the writing is left as it was.
void splitwindow(threadedlayout &t, window &w, std::size_t first) {
    midiseq &seq = t.seq;
    const std::size_t writing = seq.mastercursor;
    seq.mastercursor = t.splitcursor;
    w.first = first;
    w.masterbegin = t.splitcursor;
    w.previous = t.previous;
    w.blocks.clear();
    std::int32_t splittick;
    do {
        splittick = nextsplit(t.grid, seq, t.previous, t.run.splitevery, t.run.splitoffset);
        const std::int32_t cutflag = cutflagat(seq, splittick);
        while (seq.mastercursor < seq.master.count && seq.master.records[seq.mastercursor].tick <= splittick)
            ++seq.mastercursor;
        w.blocks.push_back(
            blocksplit{splittick, cutflag, splitgridof(t.notes, splittick, t.timebase), seq.mastercursor});
        t.previous = splittick;
    } while (splittick < seq.endtick && w.blocks.size() < t.blocksperwindow);
    t.splitcursor = seq.mastercursor;
    seq.mastercursor = writing;
}

// The lines of a range of many lists in the window, calling a list only in
// the blocks where the sequential layout with many lists calls it (where it
// has events, or may write a rest or cut a note), so that idle lists cost
// nothing per block.
void writerangeskipping(threadedlayout &t, window &w, listlines &part) {
    blockcalls plan(part.to - part.from);
    for (std::size_t j : part.active) {
        const liststate &state = part.states[j - part.from];
        const eventlist &events = t.seq.lists[static_cast<std::size_t>(t.live[j])];
        plan.add(j - part.from, events.records[state.position].tick,
                 state.lastnote.kind == noteon ? blockcalls::sounding : blockcalls::silent);
    }
    std::int32_t previous = w.previous;
    for (std::size_t b = 0; b < w.blocks.size() && !plan.done(); ++b) {
        const std::int32_t splittick = w.blocks[b].splittick;
        const std::int64_t splitgrid = w.blocks[b].splitgrid;
        const std::int32_t cutflag = w.blocks[b].cutflag;
        const std::size_t before = part.out.memory.size() + part.out.used;
        for (std::size_t i :
             plan.due(splittick, restdue(previous, splittick, t.timebase, t.run.grid), cutflag != 0)) {
            const std::size_t j = part.from + i;
            const std::int32_t list = t.live[j];
            const eventlist &events = t.seq.lists[static_cast<std::size_t>(list)];
            liststate &state = part.states[i];
            if (plan.restonly(i, splittick)) {
                state.writtento = previous;
                writesilentblock(part.out, state, t.notes, t.timebase, splittick, splitgrid, list);
                continue;
            }
            const std::size_t at = state.position;
            if (plan.wassilent(i)) state.writtento = previous;
            writelistblock(part.out, t.seq.image, events, state, t.notes, t.timebase, splittick, splitgrid,
                           list, cutflag);
            const bool done = state.position == events.count;
            if (done) w.lastblock[j] = w.first + b;
            plan.called(i,
                        done                            ? blockcalls::finished
                        : state.lastnote.kind == noteon ? blockcalls::sounding
                                                        : blockcalls::silent,
                        state.position != at, done ? 0 : events.records[state.position].tick);
        }
        const std::size_t after = part.out.memory.size() + part.out.used;
        if (after != before) part.lines.emplace_back(w.first + b, after);
        previous = splittick;
    }
}

// The lines of a range of lists in the window, block by block, into the
// range's buffer. Calling a list in a block where it has nothing to write
// writes nothing, as in the sequential layout with few lists.
void writewindowlist(threadedlayout &t, window &w, std::size_t k) {
    listlines &part = w.parts[k];
    // The lists' states stay with this thread for the window.
    part.states.clear();
    part.active.clear();
    for (std::size_t j = part.from; j < part.to; ++j) {
        part.states.push_back(stateof(t.seq, t.notes, t.live[j]));
        const std::int32_t list = t.live[j];
        if (part.states.back().position != t.seq.lists[static_cast<std::size_t>(list)].count)
            part.active.push_back(j);
    }
    // A range of few lists calls each in every block, as the sequential
    // layout does with few lists, while the lists in all are few enough
    // that a block costs a bounded number of calls: skipping costs more
    // than it saves where every list writes in every block, as the voices
    // of a list mostly do.
    if (part.to - part.from <= fewlists && t.live.size() <= everyblocklists) {
        for (std::size_t b = 0; b < w.blocks.size() && !part.active.empty(); ++b) {
            const std::size_t before = part.out.memory.size() + part.out.used;
            std::size_t kept = 0;
            for (std::size_t j : part.active) {
                const std::int32_t list = t.live[j];
                const eventlist &events = t.seq.lists[static_cast<std::size_t>(list)];
                liststate &state = part.states[j - part.from];
                writelistblock(part.out, t.seq.image, events, state, t.notes, t.timebase,
                               w.blocks[b].splittick, w.blocks[b].splitgrid, list, w.blocks[b].cutflag);
                if (state.position == events.count)
                    w.lastblock[j] = w.first + b;
                else
                    part.active[kept++] = j;
            }
            part.active.resize(kept);
            const std::size_t after = part.out.memory.size() + part.out.used;
            if (after != before) part.lines.emplace_back(w.first + b, after);
        }
    } else {
        writerangeskipping(t, w, part);
    }
    for (std::size_t j = part.from; j < part.to; ++j)
        keepstate(t.seq, t.notes, t.live[j], part.states[j - part.from]);
    flushmmlstream(part.out);
}

// The blocks first to last (excluded) of a window put together onto out:
// each range's line, the master lines (from the master position before the
// first), the marker.
void joinblocks(threadedlayout &t, window &w, std::size_t firstblock, std::size_t lastblock, mmlstream &out) {
    const midiseq &seq = t.seq;
    const std::size_t parts = w.parts.size();
    std::vector<std::size_t> taken(parts), from(parts);
    for (std::size_t k = 0; k < parts; ++k) {
        // The first line of the range at or after the run, and where it begins.
        const auto &lines = w.parts[k].lines;
        const auto at = std::lower_bound(lines.begin(), lines.end(),
                                         std::make_pair(w.first + firstblock, std::size_t{0}));
        taken[k] = static_cast<std::size_t>(at - lines.begin());
        from[k] = taken[k] == 0 ? 0 : lines[taken[k] - 1].second;
    }
    std::size_t cursor = firstblock == 0 ? w.masterbegin : w.blocks[firstblock - 1].masterend;
    // The lists (by their place in live) not known to have finished before a
    // block, and the labels of those of them still to come after it, worked
    // out at the run's first block with master events and kept while no list
    // leaves them.
    std::vector<std::size_t> remaining;
    std::vector<std::int32_t> labels;
    tempolabels labeltext;
    bool labelled = false;
    for (std::size_t b = firstblock; b < lastblock; ++b) {
        const std::size_t block = w.first + b;
        for (std::size_t k = 0; k < parts; ++k) {
            const listlines &part = w.parts[k];
            if (taken[k] < part.lines.size() && part.lines[taken[k]].first == block) {
                const std::size_t end = part.lines[taken[k]].second;
                put(out, std::string_view(part.out.memory).substr(from[k], end - from[k]));
                from[k] = end;
                ++taken[k];
            }
        }
        const blocksplit &split = w.blocks[b];
        if (cursor < split.masterend) {
            if (!labelled) {
                for (std::size_t k = 0; k < t.live.size(); ++k)
                    if (t.lastblock[k] > block) remaining.push_back(k);
            }
            std::size_t kept = 0;
            for (std::size_t k : remaining)
                if (t.lastblock[k] > block) remaining[kept++] = k;
            if (!labelled || kept != remaining.size()) {
                remaining.resize(kept);
                labels.clear();
                for (std::size_t k : remaining)
                    labels.push_back(t.live[k]);
                labelled = true;
            }
            for (; cursor < split.masterend; ++cursor) {
                const midievent event = eventof(seq.image, seq.master.records[cursor]);
                if (event.metatype == settempo) put(out, labelsof(labeltext, labels));
                writemasterline(out, event, !labels.empty());
            }
        }
        writemarker(out, t.grid, split.splittick);
    }
}

// Takes tasks of the round until none is left: first the runs of the window
// to be joined (the calling thread waits for them in order), then the
// ranges of lists of the window to be written. What a task throws is kept
// for the calling thread.
void writeround(threadedlayout &t, roundjob &job) {
    const std::size_t runs = job.joining != nullptr ? job.joining->joining : 0;
    const std::size_t ranges = job.writing != nullptr ? job.writing->parts.size() : 0;
    for (std::size_t k; (k = job.next.fetch_add(1)) < runs + ranges;) {
        if (k < runs) {
            joinedtext &text = job.joining->joined[k];
            try {
                joinblocks(t, *job.joining, text.first, text.last, text.out);
                flushmmlstream(text.out);
            } catch (...) {
                text.thrown = std::current_exception();
            }
            text.ready.store(true);
            text.ready.notify_all();
            continue;
        }
        try {
            writewindowlist(t, *job.writing, k - runs);
        } catch (...) {
            std::lock_guard<std::mutex> hold(t.crew.lock);
            if (!job.writing->thrown) job.writing->thrown = std::current_exception();
        }
    }
}

void writerloop(threadedlayout &t) {
    writercrew &crew = t.crew;
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(crew.lock);
            crew.started.wait(hold, [&] { return crew.over || crew.round != seen; });
            if (crew.over) return;
            seen = crew.round;
        }
        writeround(t, crew.job);
        std::lock_guard<std::mutex> hold(crew.lock);
        if (--crew.job.busy == 0) crew.done.notify_all();
    }
}

// Hands a round to the writers: the lists of writing and the joining of
// joining (either may be null).
void startround(threadedlayout &t, window *writing, window *joining) {
    if (writing != nullptr) {
        window &w = *writing;
        // Room for what the writers take, so that they allocate nothing (or
        // little) themselves: memory taken on a thread stays with that
        // thread's own heap.
        for (listlines &part : w.parts) {
            part.out.memory.clear();
            part.lines.clear();
            part.lines.reserve(w.blocks.size());
        }
        std::fill(w.lastblock.begin(), w.lastblock.end(), SIZE_MAX);
        w.thrown = nullptr;
    }
    if (joining != nullptr) {
        window &w = *joining;
        // Runs of about equal numbers of blocks, a few per writer.
        w.joining =
            std::min(w.blocks.size(), std::min(w.joined.size(), 2 * std::max<std::size_t>(t.workers, 1)));
        for (std::size_t r = 0; r < w.joining; ++r) {
            joinedtext &text = w.joined[r];
            text.first = w.blocks.size() * r / w.joining;
            text.last = w.blocks.size() * (r + 1) / w.joining;
            text.out.memory.clear();
            text.ready.store(false);
            text.thrown = nullptr;
        }
    }
    writercrew &crew = t.crew;
    if (crew.threads.empty()) {
        // No thread could be started: this one does the round now.
        crew.job.writing = writing;
        crew.job.joining = joining;
        crew.job.next = 0;
        writeround(t, crew.job);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(crew.lock);
        crew.job.writing = writing;
        crew.job.joining = joining;
        crew.job.next = 0;
        crew.job.busy = crew.threads.size();
        ++crew.round;
    }
    crew.started.notify_all();
}

// Waits for the writers of the round.
void waitround(threadedlayout &t) {
    std::unique_lock<std::mutex> hold(t.crew.lock);
    t.crew.done.wait(hold, [&] { return t.crew.job.busy == 0; });
}

// After its round: what its writers threw, and how many blocks the next
// window takes.
void finishwindow(threadedlayout &t, window &w) {
    if (w.thrown) std::rethrow_exception(w.thrown);
    std::size_t written = 0;
    for (const listlines &part : w.parts)
        written += part.out.memory.size();
    w.written = written;
    for (std::size_t k = 0; k < w.lastblock.size(); ++k)
        if (w.lastblock[k] != SIZE_MAX) t.lastblock[k] = w.lastblock[k];
    const double scaled = written > 0 ? static_cast<double>(w.blocks.size()) * static_cast<double>(t.target) /
                                            static_cast<double>(written)
                                      : static_cast<double>(mostblocks);
    t.blocksperwindow = std::clamp(static_cast<std::size_t>(std::min(scaled, 1e9)), fewestblocks, mostblocks);
}

// Ends the writers, however the layout ends.
struct crewend {
    writercrew &crew;
    ~crewend() {
        {
            std::lock_guard<std::mutex> hold(crew.lock);
            crew.over = true;
        }
        crew.started.notify_all();
        for (std::thread &thread : crew.threads)
            thread.join();
    }
};

// The joined runs of a window onto the output, in order, as each is ready.
void putjoined(mmlstream &out, window &w) {
    for (std::size_t r = 0; r < w.joining; ++r) {
        joinedtext &text = w.joined[r];
        text.ready.wait(false);
        if (text.thrown) std::rethrow_exception(text.thrown);
        putwhole(out, text.out.memory);
    }
}

// Shares the live lists out into ranges: one list each when there are few,
// else up to two ranges per thread of about equal numbers of events. Each
// range and each join of a block costs per range, so they are few; but the
// writers take ranges as they come free, and two per writer even out
// ranges that cost more than their events tell (a voice that is silent
// still writes a rest in every block).
std::vector<listlines> listranges(const midiseq &seq, const std::vector<std::int32_t> &live,
                                  std::size_t threads) {
    std::vector<listlines> parts;
    if (live.size() <= fewlists) {
        parts = std::vector<listlines>(live.size());
        for (std::size_t k = 0; k < live.size(); ++k) {
            parts[k].from = k;
            parts[k].to = k + 1;
        }
        return parts;
    }
    std::size_t events = 0;
    for (std::int32_t list : live)
        events += seq.lists[static_cast<std::size_t>(list)].count;
    const std::size_t ranges = std::min(live.size(), 2 * threads);
    parts = std::vector<listlines>(ranges);
    std::size_t k = 0, sofar = 0;
    for (std::size_t r = 0; r < ranges; ++r) {
        parts[r].from = k;
        // Each range takes lists until its share of the events is reached,
        // leaving at least one list for every range after it.
        const std::size_t share = events / ranges * (r + 1);
        do {
            sofar += seq.lists[static_cast<std::size_t>(live[k])].count;
            ++k;
        } while (k < live.size() - (ranges - 1 - r) && sofar < share);
        if (r == ranges - 1) k = live.size();
        parts[r].to = k;
    }
    return parts;
}

void writeallthreaded(mmlstream &out, midiseq &seq, mmlnotecursor &notes, const measuregrid &grid,
                      const std::vector<std::int32_t> &live, std::int32_t timebase, const settings &run,
                      std::size_t threads) {
    std::size_t events = 0;
    for (std::int32_t list : live)
        events += seq.lists[static_cast<std::size_t>(list)].count;
    // More threads than hardware threads, as long as there are few lists:
    // one list each balances better than two lists on some of them.
    threadedlayout t{seq,
                     notes,
                     grid,
                     live,
                     timebase,
                     run,
                     live.size() <= std::min(2 * threads, fewlists) ? live.size() : threads};
    t.target = std::max(minwindowbytes, events / eventsperwindowbyte);
    t.splitcursor = seq.mastercursor;
    t.lastblock.assign(live.size(), SIZE_MAX);

    window windows[2];
    for (window &w : windows) {
        w.parts = listranges(seq, live, threads);
        w.lastblock.assign(live.size(), SIZE_MAX);
        w.joined = std::vector<joinedtext>(2 * std::max<std::size_t>(t.workers, 1));
        for (joinedtext &text : w.joined)
            openmmlstream(text.out, nullptr, 1 << 12);
        for (listlines &part : w.parts) {
            openmmlstream(part.out, nullptr, 1 << 14);
            part.out.memory.reserve(2 * t.target / w.parts.size());
        }
    }
    crewend ending{t.crew};
    for (std::size_t i = 0; i < t.workers; ++i) {
        try {
            t.crew.threads.emplace_back([&t] { writerloop(t); });
        } catch (...) {
            break; // fewer writers, or none
        }
    }
    splitwindow(t, windows[0], 0);
    startround(t, &windows[0], nullptr);
    waitround(t);
    finishwindow(t, windows[0]);
    for (std::size_t current = 0;; current ^= 1) {
        window &w = windows[current];
        window &after = windows[current ^ 1];
        const bool more = t.previous < seq.endtick;
        if (more) splitwindow(t, after, w.first + w.blocks.size());
        // The writers join this window and write the next, while this
        // thread hands the joined runs to the output. A window far larger
        // than aimed at (a few long blocks) is joined straight onto the
        // output here instead, so that its text is not held twice.
        const bool direct = w.written > 2 * t.target;
        startround(t, more ? &after : nullptr, direct ? nullptr : &w);
        try {
            if (direct)
                joinblocks(t, w, 0, w.blocks.size(), out);
            else
                putjoined(out, w);
        } catch (...) {
            waitround(t);
            throw;
        }
        waitround(t);
        if (!more) break;
        finishwindow(t, after);
    }
    seq.mastercursor = t.splitcursor;
}
#endif

} // namespace

void writemarker(mmlstream &out, const measuregrid &grid, std::int32_t splittick) {
    std::int64_t measure = 0;
    std::int32_t beat = 0, beattick = 0;
    smfmeasure(grid, splittick, measure, beat, beattick);
    put(out, "\n/*");
    putint(out, measure);
    put(out, ':');
    putint(out, beat, 2);
    put(out, ':');
    putint(out, beattick, 3);
    put(out, "*/\n");
}

void writemaster(mmlstream &out, midiseq &seq, std::int32_t splittick, std::int32_t index) {
    std::vector<std::int32_t> live;
    if (index < 0) {
        for (std::int32_t j = 0; j < seq.listcount; ++j)
            if (!finished(seq, static_cast<std::size_t>(j))) live.push_back(j);
    } else if (!finished(seq, static_cast<std::size_t>(index))) {
        live.push_back(index);
    }
    tempolabels labels;
    writemasterlive(out, seq, splittick, live, labels);
}

void writeallseq(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run,
                 const threadplan &plan) {
    const std::int32_t splitevery = run.splitevery;
    const std::int32_t splitoffset = run.splitoffset;
    // Voice lists follow the file's lists, so the lines of a block and the
    // labels of a tempo line stand in ascending order of their labels.
    if (run.voices && seq.endtick > 0) writevoicenames(out, splitvoices(seq, timebase, run, plan));
    for (std::int32_t i = 0; i < seq.listcount; ++i)
        resetcursor(seq, i);
    seq.mastercursor = 0;
    auto notes = newmmlnotecursor(seq.listcount, run);
    if (seq.endtick <= 0) return;

    measuregrid grid = newmeasuregrid(seq);
    // The lists that still have events, in ascending order, for the labels
    // of tempo lines.
    std::vector<std::int32_t> live;
    for (std::int32_t i = 0; i < seq.listcount; ++i)
        if (!finished(seq, static_cast<std::size_t>(i))) live.push_back(i);

#if MMLSCRIBE_THREADS
    // Lines cost as much as events: a small file with many lists, many
    // blocks or many voices is written on threads too.
    if (live.size() > 1 && (parallel(plan, seq.image.size()) ||
                            (plan.threads > 1 && muchtowrite(seq, grid, live, splitevery, plan)))) {
        writeallthreaded(out, seq, *notes, grid, live, timebase, run, plan.threads);
        return;
    }
#else
    (void)plan;
#endif
    std::int32_t previous = 0;
    std::int32_t splittick;
    tempolabels labels;
    if (live.size() <= everyblocklists) {
        // Few lists: calling every live list in every block costs less than
        // the bookkeeping below, and the cost per block stays bounded. The
        // writer's state of each live list stays here, next to the others,
        // from block to block; only its position goes back to the sequence
        // after each call, for the labels of the master lines.
        std::vector<liststate> states;
        states.reserve(live.size());
        for (std::int32_t list : live)
            states.push_back(stateof(seq, *notes, list));
        do {
            splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
            const std::int32_t cutflag = cutflagat(seq, splittick);
            const std::int64_t splitgrid = splitgridof(*notes, splittick, timebase);
            std::size_t kept = 0;
            for (std::size_t k = 0; k < live.size(); ++k) {
                const std::int32_t list = live[k];
                const auto index = static_cast<std::size_t>(list);
                liststate &state = states[k];
                writelistblock(out, seq.image, seq.lists[index], state, *notes, timebase, splittick,
                               splitgrid, list, cutflag);
                if (state.position == seq.lists[index].count) {
                    keepstate(seq, *notes, list, state);
                    continue;
                }
                seq.cursors[index] = state.position;
                if (kept != k) {
                    live[kept] = list;
                    states[kept] = state;
                }
                ++kept;
            }
            live.resize(kept);
            states.resize(kept);
            writemasterlive(out, seq, splittick, live, labels);
            writemarker(out, grid, splittick);
            previous = splittick;
        } while (splittick < seq.endtick);
        for (std::size_t k = 0; k < live.size(); ++k)
            keepstate(seq, *notes, live[k], states[k]);
        return;
    }

    // Many lists: each is called only in the blocks where it may write. The
    // plan's positions are those of the live lists at the start, as the
    // master lines drop finished lists from live.
    const std::vector<std::int32_t> lists = live;
    blockcalls calls(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i)
        calls.add(i, seq.lists[static_cast<std::size_t>(lists[i])].records[0].tick, blockcalls::silent);
    do {
        splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
        const std::int32_t cutflag = cutflagat(seq, splittick);
        const std::int64_t splitgrid = splitgridof(*notes, splittick, timebase);
        for (std::size_t i :
             calls.due(splittick, restdue(previous, splittick, timebase, run.grid), cutflag != 0)) {
            const std::int32_t list = lists[i];
            const auto index = static_cast<std::size_t>(list);
            if (calls.restonly(i, splittick)) {
                liststate state = stateof(seq, *notes, list);
                state.writtento = previous;
                writesilentblock(out, state, *notes, timebase, splittick, splitgrid, list);
                keepstate(seq, *notes, list, state);
                continue;
            }
            const std::size_t before = seq.cursors[index];
            if (calls.wassilent(i)) notes->writtento[index] = previous;
            writetrack(out, seq, *notes, timebase, splittick, splitgrid, list, cutflag);
            const bool done = finished(seq, index);
            calls.called(i,
                         done                                    ? blockcalls::finished
                         : notes->lastnote[index].kind == noteon ? blockcalls::sounding
                                                                 : blockcalls::silent,
                         seq.cursors[index] != before,
                         done ? 0 : seq.lists[index].records[seq.cursors[index]].tick);
        }
        writemasterlive(out, seq, splittick, live, labels);
        writemarker(out, grid, splittick);
        previous = splittick;
    } while (splittick < seq.endtick);
}

void writetrackseq(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run,
                   const threadplan &plan) {
    const std::int32_t splitevery = run.splitevery;
    const std::int32_t splitoffset = run.splitoffset;
    // The sections in order: each list, and with voices right after it the
    // sections of its further voices.
    std::vector<std::int32_t> sections;
    if (run.voices && seq.endtick > 0) {
        const voicemap voices = splitvoices(seq, timebase, run, plan);
        writevoicenames(out, voices);
        std::size_t j = 0;
        for (std::int32_t list = 0; list < voices.filelists; ++list) {
            sections.push_back(list);
            for (; j < voices.owner.size() && voices.owner[j] == list; ++j)
                sections.push_back(voices.filelists + static_cast<std::int32_t>(j));
        }
    } else {
        for (std::int32_t list = 0; list < seq.listcount; ++list)
            sections.push_back(list);
    }
    auto notes = newmmlnotecursor(seq.listcount, run);
    measuregrid grid = newmeasuregrid(seq);
    std::vector<std::int32_t> live;
    for (std::int32_t i : sections) {
        resetcursor(seq, i);
        seq.mastercursor = 0;
        if (seq.endtick <= 0 || finished(seq, static_cast<std::size_t>(i))) continue;
        live.assign(1, i);
        tempolabels labels; // of this section's list
        std::int32_t previous = 0;
        std::int32_t splittick;
        do {
            splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
            std::int32_t cutflag = cutflagat(seq, splittick);
            writetrack(out, seq, *notes, timebase, splittick, i, cutflag);
            const bool done = finished(seq, static_cast<std::size_t>(i));
            if (done) live.clear();
            writemasterlive(out, seq, splittick, live, labels);
            writemarker(out, grid, splittick);
            if (done) break;
            previous = splittick;
        } while (splittick < seq.endtick);
        put(out, "\n\n");
    }
}

void writemml(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run,
              const threadplan &plan) {
    if (run.compiler) {
        writecompilermml(out, seq, timebase, run);
        return;
    }
    if (run.pertrack)
        writetrackseq(out, seq, timebase, run, plan);
    else
        writeallseq(out, seq, timebase, run, plan);
}

} // namespace mmlscribe
