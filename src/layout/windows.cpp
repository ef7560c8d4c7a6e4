#include "layout/windows.h"

#if MMLSCRIBE_THREADS
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "layout/blockloop.h"
#include "layout/grouplines.h"
#include "model/midi.h"
#include "write/render.h"
#include "write/track.h"

namespace mmlscribe {

namespace {

using midi::metatempo;

// Up to this many live lists (16 MIDI channels, or tracks) the layout on
// threads gives each list a buffer of its own; more lists share buffers in
// ranges.
constexpr std::size_t fewlists = 16;

// The blocks are written in windows: the split ticks of a window are worked
// out, its lines written on threads, then put together on threads too while
// the next window is written, and handed to the output on the calling
// thread. What waits in memory is three windows' output (the lines of two,
// the joined text of one), each about one byte per eventsperwindowbyte
// events of the file, at least minwindowbytes and at most mostwindowbytes.
// The number of blocks of a window is chosen from the output of the last
// (at least fewestblocks while they fit in mostwindowbytes); the first from
// the lines a block may have, one per live list. Where the
// output of the blocks grows all at once, a range of lists stops writing a
// window once it holds its share of windowbudget (or of twice the aim, when
// that is more) and the window ends there, so that a window holds a bounded
// number of bytes however many threads and lists write in it. A single
// block that would take a range past twice its share is not held at all:
// the range writes it, and its blocks after it while they stay large,
// straight onto the output as the window is joined. Measured: windows of
// half a byte per event take no more time than larger ones and keep the
// memory of a file of a million events within a few megabytes.
constexpr std::size_t eventsperwindowbyte = 2;
constexpr std::size_t minwindowbytes = std::size_t{1} << 18;
constexpr std::size_t mostwindowbytes = std::size_t{1} << 24;
constexpr std::size_t windowbudget = std::size_t{1} << 22;
constexpr std::size_t leastrangebytes = std::size_t{1} << 16;
constexpr std::size_t bytesperline = 8;    // the least a line of a list may take ("Tr00 r1\n")
constexpr std::size_t shortestmarker = 14; // the least a block marker takes ("\n/*0:00:000*/\n")
constexpr std::size_t fewestblocks = 256;
constexpr std::size_t firstblocks = 1024;
// A window of blocks with hardly any lines (a long song of few events, where
// most blocks are a marker alone) still holds a block split and a marker per
// block: at 2^16 blocks, some 5 MiB.
constexpr std::size_t mostblocks = std::size_t{1} << 16;
// A small file is written on threads only with at least this many blocks:
// with fewer, a window holds much of the output.
constexpr std::size_t manyblocks = 4 * firstblocks;

// A range of lists (live[from] to live[to - 1]) that one thread writes at a
// time, with the writer's state of its lists from window to window. A range
// may have written blocks past the end of a window that was cut short: their
// lines and the lists they finished wait here for the next window.
struct listrange {
    std::size_t from = 0, to = 0;
    std::unique_ptr<listgroup> group;
    std::size_t nextblock = 0; // the first block it has not written
    // Whether its blocks from nextblock on are written straight onto the
    // output when their window is joined, on the calling thread, rather
    // than held in memory: after one of them was too large to hold.
    bool direct = false;
    std::string carry;
    std::vector<std::pair<std::size_t, std::size_t>> carrylines;
    std::vector<std::pair<std::size_t, std::int32_t>> carryended;
};

// The lines of a range of lists in the blocks of a window, written on one
// thread; on a cache line of its own, as its stream changes with every item.
struct alignas(64) listlines {
    mmlstream out; // in memory
    // (block, end of its lines in the text) of every block that has a line.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    // (block, list) of every list that the window finishes.
    std::vector<std::pair<std::size_t, std::int32_t>> ended;
    std::size_t reached = 0; // the first block it did not write
    // The first block that the join writes straight onto the output (SIZE_MAX
    // for none), and the bytes it wrote so.
    std::size_t directfrom = SIZE_MAX;
    std::uint64_t directbytes = 0;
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
    std::vector<blocksplit> blocks;
    bool tempo = false; // whether a block of it has a tempo event
    std::vector<listlines> parts;
    // The blocks after which its lists finished, ascending, and the lists
    // finished before its first block.
    std::vector<std::size_t> endblocks;
    std::size_t endedbefore = 0;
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
    std::mutex lock;                  // over what a writer of the lists threw
};

// The all-tracks layout with the lists written on threads. Lists do not
// affect one another, and the blocks depend on the master list and the
// measure grid alone: so they are worked out first, each range of lists
// writes its lines for the blocks of a window into a buffer of its own with
// the per-block code of every layout, and the window's blocks are then put
// together in order with the master lines and the markers, in runs of
// blocks on threads too, while the next window's lists are written. A tempo
// line's labels are the lists whose last block lies later. The bytes are
// those of the layout on one thread.
struct threadedlayout {
    const midiseq &seq;
    const measuregrid &grid;
    const std::vector<std::int32_t> &live;
    blocksplitter splits;
    std::size_t workers;
    std::vector<listrange> ranges = {};
    std::size_t blocksperwindow = firstblocks;
    std::size_t target = 0;   // output bytes a window aims at
    std::size_t rangecap = 0; // the bytes after which a range stops writing a window
    bool cutshort = false;    // windows of a few bytes (tests)
    bool more = true;         // blocks left to work out
    // Per list, the block after which it is finished (SIZE_MAX while not
    // known), and how many are known to be.
    std::vector<std::size_t> lastblock = {};
    std::size_t ended = 0;
    // The lists to label, those finished before the last window joined with
    // a tempo line left out (when they are many).
    std::vector<std::int32_t> labelled = {};
    std::size_t labelledended = 0;
    // The writers: the helpers of a pool started once for the whole layout,
    // each taking the tasks of a round until none is left.
    workerpool *writers = nullptr;
    roundjob job = {};
    std::function<void()> round = {};
};

// The least a block marker at splittick takes: "\n/*" and "*/\n", the
// measure's digits, a colon, the beat's two and another colon, the tick's
// three.
std::uint64_t shortestmarkerat(const measuregrid &grid, std::int32_t splittick) {
    std::int64_t measure = 0;
    std::int32_t beat = 0, beattick = 0;
    smfmeasure(grid, splittick, measure, beat, beattick);
    std::uint64_t digits = 1;
    for (std::int64_t rest = measure; rest >= 10 || rest <= -10; rest /= 10)
        ++digits;
    return shortestmarker - 1 + digits + (measure < 0 ? 1 : 0);
}

// Works out the blocks of the next window, as the block loop would find them.
// room is what the output may still take beyond what waits to be put before
// the window: every block ends with a marker, and blocks of nothing but
// markers cost the writers a call per list each, so a window takes no more
// blocks than it takes to pass the limit.
void splitwindow(threadedlayout &t, window &w, std::size_t first, std::uint64_t room) {
    w.first = first;
    w.blocks.clear();
    w.tempo = false;
    const std::uint64_t least = shortestmarkerat(t.grid, t.splits.previous);
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(room / least + 1, mostblocks));
    do {
        const blocksplit split = t.splits.next();
        w.blocks.push_back(split);
        for (std::size_t m = split.masterbegin; m < split.masterend && !w.tempo; ++m)
            w.tempo = metatypeof(t.seq.master.records[m]) == metatempo;
        t.more = split.splittick < t.seq.endtick;
    } while (t.more && w.blocks.size() < std::min(t.blocksperwindow, cap));
}

// What the output may take beyond a window that waits to be put: its lines
// and a marker per block, at the least.
std::uint64_t roombeyond(const mmlstream &out, const threadedlayout &t, const window &w) {
    const std::uint64_t room = std::min(roomleft(out), roomunderlimit(out));
    const std::uint64_t waiting =
        w.written +
        w.blocks.size() * (w.blocks.empty() ? 0 : shortestmarkerat(t.grid, w.blocks.front().splittick));
    return room > waiting ? room - waiting : 0;
}

// Puts what a range's buffer holds into its memory, past its cap: the text
// of blocks already taken, which the cap has counted block by block but for
// the last buffer's worth.
void flushheld(mmlstream &out) {
    const std::size_t cap = out.memorycap;
    out.memorycap = SIZE_MAX;
    flushmmlstream(out);
    out.memorycap = cap;
}

// The lines of a range of lists in the window, block by block, into the
// range's buffer, from the first block it has not written; it stops early
// once the buffer holds the range's share of the window's bytes, so that a
// window holds a bounded number of bytes however many lists write in it.
void writewindowlist(threadedlayout &t, window &w, std::size_t k) {
    listrange &range = t.ranges[k];
    listgroup &group = *range.group;
    listlines &part = w.parts[k];
    std::size_t b = range.nextblock > w.first ? range.nextblock - w.first : 0;
    if (range.direct) {
        part.directfrom = w.first + b;
        part.reached = std::max(w.first + w.blocks.size(), range.nextblock);
        return;
    }
    const std::size_t blocks = w.blocks.size();
    while (b < blocks && !group.done()) {
        const std::size_t block = w.first + b;
        const std::size_t inmemory = part.out.memory.size(), inbuffer = part.out.used;
        const std::size_t endedbefore = part.ended.size();
        try {
            group.writeblock(part.out, w.blocks[b],
                             [&](std::int32_t list) { part.ended.emplace_back(block, list); });
        } catch (...) {
            // Too large to hold (or a failure): the block is written, with
            // those after it, straight onto the output when the window is
            // joined, where a failure then comes in its place. What the
            // lists before the one that threw wrote of it is held, and the
            // join goes on from that list; else the block is taken back.
            if (group.stoppedinside()) {
                droptextafter(part.out, group.keptmemory, group.keptbuffer);
                const std::size_t after = part.out.memory.size() + part.out.used;
                if (after != inmemory + inbuffer) part.lines.emplace_back(block, after);
            } else {
                group.undoblock();
                droptextafter(part.out, inmemory, inbuffer);
                part.ended.resize(endedbefore);
            }
            range.direct = true;
            range.nextblock = block;
            part.directfrom = block;
            part.reached = w.first + w.blocks.size();
            flushheld(part.out);
            return;
        }
        const std::size_t after = part.out.memory.size() + part.out.used;
        if (after != inmemory + inbuffer) part.lines.emplace_back(block, after);
        ++b;
        // What the range holds, its text and where its lines end.
        if (after + sizeof(part.lines[0]) * part.lines.size() >= t.rangecap) break;
    }
    if (group.done()) b = std::max(b, w.blocks.size());
    part.reached = w.first + b;
    range.nextblock = part.reached;
    flushheld(part.out);
}

// The bytes a stream has taken so far.
std::uint64_t writtenof(const mmlstream &out) {
    return (out.target != nullptr ? out.target->written : out.flushed) + out.used;
}

// Block b of a window (at index block), of the range k that writes it
// straight onto out, counting in ended the lists it finishes. (Out of line:
// inlined, its loop would crowd the registers of the join's own.)
[[gnu::noinline]] void writedirect(threadedlayout &t, window &w, std::size_t k, std::size_t b,
                                   std::size_t block, mmlstream &out, std::size_t &ended) {
    listlines &part = w.parts[k];
    const std::uint64_t before = writtenof(out);
    t.ranges[k].group->writeblock(out, w.blocks[b], [&](std::int32_t list) {
        t.lastblock[static_cast<std::size_t>(list)] = block;
        ++ended;
        ++t.ended;
    });
    part.directbytes += writtenof(out) - before;
}

// The blocks first to last (excluded) of a window put together onto out:
// each range's line, then what ends the block.
void joinblocks(threadedlayout &t, window &w, std::size_t firstblock, std::size_t lastblock, mmlstream &out) {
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
    // The labels of the run's tempo lines, from the first one on.
    tempolabels labels;
    bool started = false;
    std::size_t directended = 0;
    for (std::size_t b = firstblock; b < lastblock; ++b) {
        const std::size_t block = w.first + b;
        for (std::size_t k = 0; k < parts; ++k) {
            const listlines &part = w.parts[k];
            // (The first block written straight onto the output may have
            // its first lists held.)
            if (taken[k] < part.lines.size() && part.lines[taken[k]].first == block) {
                const std::size_t end = part.lines[taken[k]].second;
                put(out, std::string_view(part.out.memory).substr(from[k], end - from[k]));
                from[k] = end;
                ++taken[k];
            }
            if (block >= part.directfrom) [[unlikely]] {
                // (Only on the calling thread, which joins such a window whole.)
                writedirect(t, w, k, b, block, out, directended);
            }
        }
        writeblockend(out, t.seq, t.grid, w.blocks[b], [&]() -> const tempolabels & {
            if (!started) {
                labels.lists = t.labelled;
                started = true;
            }
            const std::size_t ended =
                w.endedbefore + directended +
                static_cast<std::size_t>(std::upper_bound(w.endblocks.begin(), w.endblocks.end(), block) -
                                         w.endblocks.begin());
            labelsat(labels, block, t.lastblock, ended);
            return labels;
        });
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
            std::lock_guard<std::mutex> hold(job.lock);
            if (!job.writing->thrown) job.writing->thrown = std::current_exception();
        }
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
        for (std::size_t k = 0; k < w.parts.size(); ++k) {
            listlines &part = w.parts[k];
            listrange &range = t.ranges[k];
            part.out.memory.clear();
            part.lines.clear();
            part.lines.reserve(std::min(w.blocks.size(), t.rangecap / bytesperline));
            part.ended.clear();
            part.directfrom = SIZE_MAX;
            part.directbytes = 0;
            // What the range wrote past the end of the window before.
            part.out.memory.append(range.carry);
            part.lines.insert(part.lines.end(), range.carrylines.begin(), range.carrylines.end());
            part.ended.insert(part.ended.end(), range.carryended.begin(), range.carryended.end());
            range.carry.clear();
            range.carrylines.clear();
            range.carryended.clear();
        }
        w.thrown = nullptr;
    }
    if (joining != nullptr) {
        window &w = *joining;
        // The lists to label lose those finished before this window once
        // they are half of them, when a tempo line needs them.
        if (w.tempo && 2 * (w.endedbefore - t.labelledended) > t.labelled.size()) {
            std::size_t kept = 0;
            for (std::int32_t list : t.labelled)
                if (t.lastblock[static_cast<std::size_t>(list)] >= w.first) t.labelled[kept++] = list;
            t.labelled.resize(kept);
            t.labelledended = w.endedbefore;
        }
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
    t.job.writing = writing;
    t.job.joining = joining;
    t.job.next = 0;
    if (t.writers->helpers() == 0) {
        // No thread could be started: this one does the round now.
        writeround(t, t.job);
        return;
    }
    t.writers->start(t.round);
}

// Waits for the writers of the round.
void waitround(threadedlayout &t) {
    if (t.writers->helpers() > 0) t.writers->wait();
}

// After its round: what its writers threw, the lists it finished, and how
// many blocks the next window takes.
void finishwindow(threadedlayout &t, window &w) {
    if (w.thrown) std::rethrow_exception(w.thrown);
    // A range that stopped early ends the window there; what the others
    // wrote after it waits for the next window, whose blocks start there.
    std::size_t end = w.first + w.blocks.size();
    for (const listlines &part : w.parts)
        end = std::min(end, part.reached);
    // (A range may be ahead even of a window that is not cut: by what it
    // carried into it.)
    for (std::size_t k = 0; k < w.parts.size(); ++k) {
        listlines &part = w.parts[k];
        listrange &range = t.ranges[k];
        if (part.reached <= end) continue;
        const auto cut =
            std::lower_bound(part.lines.begin(), part.lines.end(), std::make_pair(end, std::size_t{0}));
        const std::size_t from = cut == part.lines.begin() ? 0 : (cut - 1)->second;
        range.carry.assign(part.out.memory, from);
        for (auto line = cut; line != part.lines.end(); ++line)
            range.carrylines.emplace_back(line->first, line->second - from);
        part.out.memory.resize(from);
        part.lines.erase(cut, part.lines.end());
        std::size_t kept = 0;
        for (const auto &finish : part.ended) {
            if (finish.first < end)
                part.ended[kept++] = finish;
            else
                range.carryended.push_back(finish);
        }
        part.ended.resize(kept);
    }
    if (end < w.first + w.blocks.size()) {
        const blocksplit &next = w.blocks[end - w.first];
        t.splits.master = next.masterbegin;
        t.splits.previous = next.previous;
        t.more = true;
        w.blocks.resize(end - w.first);
    }
    std::size_t written = 0;
    w.endblocks.clear();
    for (const listlines &part : w.parts) {
        written += part.out.memory.size();
        for (const auto &[block, list] : part.ended) {
            t.lastblock[static_cast<std::size_t>(list)] = block;
            w.endblocks.push_back(block);
        }
    }
    std::sort(w.endblocks.begin(), w.endblocks.end());
    w.endedbefore = t.ended;
    t.ended += w.endblocks.size();
    w.written = written;
    const double scaled = written > 0 ? static_cast<double>(w.blocks.size()) * static_cast<double>(t.target) /
                                            static_cast<double>(written)
                                      : static_cast<double>(mostblocks);
    t.blocksperwindow =
        std::clamp(static_cast<std::size_t>(std::min(scaled, 1e9)), std::size_t{1}, mostblocks);
    // A window of few blocks costs a round of the threads for little work:
    // where the blocks are large (many voices), a window takes fewestblocks
    // of them while that stays within mostwindowbytes.
    if (!t.cutshort && written > 0 && t.blocksperwindow < fewestblocks) {
        const double fits = static_cast<double>(w.blocks.size()) * static_cast<double>(mostwindowbytes) /
                            static_cast<double>(written);
        t.blocksperwindow = std::max(t.blocksperwindow,
                                     std::min(fewestblocks, static_cast<std::size_t>(std::min(fits, 1e9))));
    }
}

// Whether the join writes some ranges of the window itself.
bool writesdirect(const window &w) {
    const std::size_t end = w.first + w.blocks.size();
    return std::any_of(w.parts.begin(), w.parts.end(),
                       [end](const listlines &part) { return part.directfrom < end; });
}

// Joins a window whole onto out, writing the ranges that go straight onto
// the output there. Such a range goes back to its thread once a window no
// longer gives it much to write.
void joinstraight(threadedlayout &t, window &w, mmlstream &out) {
    joinblocks(t, w, 0, w.blocks.size(), out);
    const std::size_t end = w.first + w.blocks.size();
    for (std::size_t k = 0; k < w.parts.size(); ++k) {
        const listlines &part = w.parts[k];
        if (part.directfrom >= end) continue;
        t.ranges[k].nextblock = end;
        t.ranges[k].direct = part.directbytes >= t.rangecap;
    }
}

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
std::vector<listrange> listranges(const midiseq &seq, const std::vector<std::int32_t> &live,
                                  std::size_t threads) {
    std::vector<listrange> parts;
    if (live.size() <= fewlists) {
        parts = std::vector<listrange>(live.size());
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
    parts = std::vector<listrange>(ranges);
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

} // namespace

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

void writeallthreaded(mmlstream &out, const midiseq &seq, const measuregrid &grid,
                      const std::vector<std::int32_t> &live, std::int32_t timebase, const settings &run,
                      std::size_t threads, std::size_t windowbytes) {
    std::size_t events = 0;
    for (std::int32_t list : live)
        events += seq.lists[static_cast<std::size_t>(list)].count;
    // More threads than hardware threads, as long as there are few lists:
    // one list each balances better than two lists on some of them.
    threadedlayout t{seq, grid, live, blocksplitter{seq, grid, run, timebase},
                     live.size() <= std::min(2 * threads, fewlists) ? live.size() : threads};
    t.target = std::clamp(events / eventsperwindowbyte, minwindowbytes, mostwindowbytes);
    if (windowbytes > 0) t.target = windowbytes;
    t.blocksperwindow = std::clamp(t.target / (bytesperline * live.size()), std::size_t{1}, firstblocks);
    t.lastblock.assign(seq.lists.size(), SIZE_MAX);
    t.labelled = live;
    t.ranges = listranges(seq, live, threads);
    // (A plan's window of a few bytes, for tests, cuts every window short.)
    t.rangecap = windowbytes > 0
                     ? 2 * t.target / t.ranges.size()
                     : std::max(std::max(windowbudget, 2 * t.target) / t.ranges.size(), leastrangebytes);
    t.cutshort = windowbytes > 0;
    for (listrange &range : t.ranges) {
        // A range of few lists calls each in every block, as the layout on
        // one thread does with few lists, while the lists in all are few
        // enough that a block costs a bounded number of calls.
        const bool everyblock = range.to - range.from <= fewlists && live.size() <= everyblocklists;
        range.group = std::make_unique<listgroup>(
            seq, run,
            std::vector<std::int32_t>(live.begin() + static_cast<std::ptrdiff_t>(range.from),
                                      live.begin() + static_cast<std::ptrdiff_t>(range.to)),
            everyblock, timebase, true);
    }

    // Output past the limit ends the run however it is written, so the
    // pieces in memory end there too instead of running far ahead of it.
    const std::uint64_t room = roomleft(out);
    const std::uint64_t underlimit = roomunderlimit(out);
    window windows[2];
    for (window &w : windows) {
        w.parts = std::vector<listlines>(t.ranges.size());
        w.joined = std::vector<joinedtext>(2 * std::max<std::size_t>(t.workers, 1));
        for (joinedtext &text : w.joined) {
            openmmlstream(text.out, nullptr, 1 << 12);
            text.out.limit = room;
            text.out.outputlimit = underlimit;
        }
        for (listlines &part : w.parts) {
            openmmlstream(part.out, nullptr, 1 << 14);
            part.out.limit = room;
            part.out.outputlimit = underlimit;
            // A block that takes a range past twice its share is written
            // straight onto the output instead.
            part.out.memorycap = 2 * t.rangecap;
            // Room for all a range may hold: its cap and the buffer that is
            // put into the memory past it when a block stops inside. (Pages
            // not written take no memory; a text grown past its room would
            // be copied, and held twice for a while.)
            part.out.memory.reserve(
                std::max(2 * t.target / w.parts.size(), part.out.memorycap + part.out.capacity));
        }
    }
    // (Declared after the windows, so that the writers end before them,
    // however the layout ends.)
    workerpool writers(t.workers + 1);
    t.writers = &writers;
    t.round = [&t] { writeround(t, t.job); };
    splitwindow(t, windows[0], 0, std::min(room, underlimit));
    startround(t, &windows[0], nullptr);
    waitround(t);
    finishwindow(t, windows[0]);
    for (std::size_t current = 0;; current ^= 1) {
        window &w = windows[current];
        window &after = windows[current ^ 1];
        const bool more = t.more;
        if (more) splitwindow(t, after, w.first + w.blocks.size(), roombeyond(out, t, w));
        if (writesdirect(w)) {
            // Ranges whose blocks are written on this thread as the window
            // is joined: before the next window is written, since its lists
            // go on from where they stand then.
            joinstraight(t, w, out);
            if (!more) break;
            startround(t, &after, nullptr);
            waitround(t);
            finishwindow(t, after);
            continue;
        }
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
}

} // namespace mmlscribe
#endif
