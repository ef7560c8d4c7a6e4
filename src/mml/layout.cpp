#include "mml/layout.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "diag/diag.h"
#include "mml/lengths.h"
#include "mml/render.h"
#include "mml/track.h"
#include "mml/voices.h"
#include "mtime/mtime.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t settempo = 0x51;
constexpr std::int32_t noteon = 1; // the kind of a note-on event

// Up to this many live lists (16 MIDI channels, or tracks) the all-tracks
// layout calls each in every block.
constexpr std::size_t fewlists = 16;

void writelabel(mmlstream &out, std::int32_t list) {
    put(out, "Tr");
    putint(out, list, 2);
}

// Notes sounding across the split are cut there when a tempo change lies at
// the split tick (or the split is the end), so the tempo command can stand
// between the two halves.
std::int32_t cutflagat(const midiseq &seq, std::int32_t splittick) {
    return nextsplitnote(seq, splittick) == splittick ? -1 : 0;
}

// writemaster with the labels of a tempo line taken from the lists in live
// (ascending) rather than from a scan of every list, so that finished lists
// cost nothing. Lists of live that have finished since are dropped from it
// here, once each, when a tempo line needs the labels.
void writemasterlive(mmlstream &out, midiseq &seq, std::int32_t splittick, std::vector<std::int32_t> &live) {
    const eventrecord *const records = seq.master.records;
    while (seq.mastercursor < seq.master.count && records[seq.mastercursor].tick <= splittick) {
        const midievent event = eventof(seq.image, records[seq.mastercursor]);
        if (event.metatype == settempo) {
            // A tempo line carries the label of every list still to come.
            std::size_t kept = 0;
            for (std::int32_t list : live)
                if (!finished(seq, static_cast<std::size_t>(list))) live[kept++] = list;
            live.resize(kept);
            for (std::int32_t list : live)
                writelabel(out, list);
            if (!live.empty()) {
                put(out, ' ');
                writemidimetaevent(out, event);
            }
        } else {
            writemidimetaevent(out, event);
        }
        put(out, '\n');
        ++seq.mastercursor;
    }
}

void resetcursor(midiseq &seq, std::int32_t list) { seq.cursors[static_cast<std::size_t>(list)] = 0; }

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
    writemasterlive(out, seq, splittick, live);
}

void writeallseq(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run) {
    const std::int32_t splitevery = run.splitevery;
    const std::int32_t splitoffset = run.splitoffset;
    // Voice lists follow the file's lists, so the lines of a block and the
    // labels of a tempo line stand in ascending order of their labels.
    if (run.voices && seq.endtick > 0) writevoicenames(out, splitvoices(seq, timebase, run));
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

    std::int32_t previous = 0;
    std::int32_t splittick;
    if (live.size() <= fewlists) {
        // Few lists: calling every live list in every block costs less than
        // the bookkeeping below, and the cost per block stays bounded.
        do {
            splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
            const std::int32_t cutflag = cutflagat(seq, splittick);
            std::size_t kept = 0;
            for (std::int32_t list : live) {
                writetrack(out, seq, *notes, timebase, splittick, list, cutflag);
                if (!finished(seq, static_cast<std::size_t>(list))) live[kept++] = list;
            }
            live.resize(kept);
            writemasterlive(out, seq, splittick, live);
            writemarker(out, grid, splittick);
            previous = splittick;
        } while (splittick < seq.endtick);
        return;
    }

    // A list whose next event lies after the split tick writes nothing in a
    // block, unless it is silent and the block is long enough for a rest, or
    // it holds a sounding note that the block cuts (cutflag -1). So a list is
    // called only in those blocks and in those where it has events; in any
    // other its call would change no more than the tick up to which a silent
    // list is written, which then equals the previous split tick, and is set
    // so just before its next call. A block thus costs what it writes and the
    // events it takes, however many lists wait across it.
    std::priority_queue<std::pair<std::int32_t, std::int32_t>,
                        std::vector<std::pair<std::int32_t, std::int32_t>>,
                        std::greater<>>
        byevent;                          // (tick of the next event, list) of every live list
    std::vector<std::int32_t> waiting[2]; // the live lists, silent [0] and with a note sounding [1]
    std::vector<std::size_t> slot(static_cast<std::size_t>(seq.listcount));
    std::vector<unsigned char> sounding(slot.size(), 0); // 0 silent, 1 sounding, 2 finished
    for (std::int32_t list : live) {
        byevent.emplace(seq.lists[static_cast<std::size_t>(list)].records[0].tick, list);
        slot[static_cast<std::size_t>(list)] = waiting[0].size();
        waiting[0].push_back(list);
    }
    const std::int32_t unit = smallestunit(timebase);
    std::vector<std::int32_t> calls;

    do {
        splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
        std::int32_t cutflag = cutflagat(seq, splittick);
        calls.clear();
        while (!byevent.empty() && byevent.top().first <= splittick) {
            calls.push_back(byevent.top().second);
            byevent.pop();
        }
        // On the grid a rest is due once the block reaches a further grid point.
        const bool restdue = run.grid ? gridof(splittick, timebase) > gridof(previous, timebase)
                                      : std::int64_t{splittick} - previous >= unit;
        if (restdue) calls.insert(calls.end(), waiting[0].begin(), waiting[0].end());
        if (cutflag != 0) calls.insert(calls.end(), waiting[1].begin(), waiting[1].end());
        std::sort(calls.begin(), calls.end());
        calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
        for (std::int32_t list : calls) {
            const auto i = static_cast<std::size_t>(list);
            const std::size_t before = seq.cursors[i];
            if (sounding[i] == 0) notes->writtento[i] = previous;
            writetrack(out, seq, *notes, timebase, splittick, list, cutflag);
            const unsigned char now = finished(seq, i) ? 2 : notes->lastnote[i].kind == noteon ? 1 : 0;
            if (now != sounding[i]) {
                // Move the list from its waiting set to the other (or out).
                std::vector<std::int32_t> &from = waiting[sounding[i]];
                from[slot[i]] = from.back();
                slot[static_cast<std::size_t>(from.back())] = slot[i];
                from.pop_back();
                if (now < 2) {
                    slot[i] = waiting[now].size();
                    waiting[now].push_back(list);
                }
                sounding[i] = now;
            }
            // A list that took events waits for its next one.
            if (now < 2 && seq.cursors[i] != before)
                byevent.emplace(seq.lists[i].records[seq.cursors[i]].tick, list);
        }
        writemasterlive(out, seq, splittick, live);
        writemarker(out, grid, splittick);
        previous = splittick;
    } while (splittick < seq.endtick);
}

void writetrackseq(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run) {
    const std::int32_t splitevery = run.splitevery;
    const std::int32_t splitoffset = run.splitoffset;
    // The sections in order: each list, and with voices right after it the
    // sections of its further voices.
    std::vector<std::int32_t> sections;
    if (run.voices && seq.endtick > 0) {
        const voicemap voices = splitvoices(seq, timebase, run);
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
        std::int32_t previous = 0;
        std::int32_t splittick;
        do {
            splittick = nextsplit(grid, seq, previous, splitevery, splitoffset);
            std::int32_t cutflag = cutflagat(seq, splittick);
            writetrack(out, seq, *notes, timebase, splittick, i, cutflag);
            const bool done = finished(seq, static_cast<std::size_t>(i));
            if (done) live.clear();
            writemasterlive(out, seq, splittick, live);
            writemarker(out, grid, splittick);
            if (done) break;
            previous = splittick;
        } while (splittick < seq.endtick);
        put(out, "\n\n");
    }
}

void writemml(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run) {
    if (run.pertrack)
        writetrackseq(out, seq, timebase, run);
    else
        writeallseq(out, seq, timebase, run);
}

} // namespace mmlscribe
