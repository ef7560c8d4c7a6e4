// The block loop's own parts, shared by the layouts on one thread and on
// many: the blocks of the file in order, and what ends each block (its
// master events, the labels of its tempo lines, its marker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmlscribe/convert.h"
#include "model/midi.h"
#include "model/model.h"
#include "time/mtime.h"
#include "write/mmlstream.h"
#include "write/track.h"

namespace mmlscribe {

// One block: its split tick and what follows from it, worked out from the
// master list and the measure grid alone, so that it may be worked out ahead
// of the writing.
struct blocksplit {
    std::int32_t previous; // the split tick before it, 0 for the first block
    std::int32_t splittick;
    // Whether notes sounding across the split are cut there: when a tempo
    // change lies at the split tick (or the split is the end), so that the
    // tempo command can stand between the two halves.
    bool cutflag;
    std::int64_t splitgrid;  // the split's grid point with the grid
    std::size_t masterbegin; // the master position before the block's master events
    std::size_t masterend;   // and after them
};

// The blocks of the file in order: the next measure split, or the next
// master event when that comes first.
struct blocksplitter {
    const midiseq &seq;
    const measuregrid &grid;
    const settings &run;
    std::int32_t timebase;
    std::size_t master = 0; // the first master event of the next block
    std::int32_t previous = 0;

    blocksplit next() {
        const std::int32_t splittick =
            nextsplit(grid, seq, master, previous, run.splitevery, run.splitoffset);
        const bool cutflag = nextsplitnote(seq, master, splittick) == splittick;
        std::size_t end = master;
        while (end < seq.master.count && seq.master.records[end].tick <= splittick)
            ++end;
        const blocksplit split{previous, splittick, cutflag, splitgridof(run, splittick, timebase),
                               master,   end};
        master = end;
        previous = splittick;
        return split;
    }
};

// The labels of a tempo line: the lists whose last block lies after the
// line's block, kept for the lines after it and made again only when a list
// has finished since. The lists finished are dropped from lists only then,
// so a block with master events costs what its lines write, however many
// lists wait across it.
struct tempolabels {
    std::vector<std::int32_t> lists; // ascending; may still hold lists finished since text was made
    std::size_t madefor = SIZE_MAX;  // the number of finished lists text was made for
    std::string text;
};

// lastblock gives the block after which each list is finished (SIZE_MAX
// while it is not known to be), finishedcount how many lists are finished
// by the end of block.
const std::string &labelsat(tempolabels &labels, std::size_t block, const std::vector<std::size_t> &lastblock,
                            std::size_t finishedcount);

// One master event as its line, after the caller has written the labels of a
// tempo line. A tempo line carries the label of every list still to come;
// with no list left it is its labels alone, an empty line.
void writemasterline(mmlstream &out, const midievent &event, bool labelled);

class listgroup;

// The block loop of one group of lists writing straight onto out: the
// interleaved layout on one thread (every live list), or one section of the
// per-track layout (one list, stopping after the block in which it ends).
// lastblock is the caller's, SIZE_MAX for every list of the group.
void writeblocks(mmlstream &out, const midiseq &seq, const measuregrid &grid, listgroup &group,
                 blocksplitter &splits, std::vector<std::int32_t> lists, std::vector<std::size_t> &lastblock,
                 bool section);

// The comment that closes a block: the measure position at which the next
// block begins, on a line of its own after an empty line.
void writemarker(mmlstream &out, const measuregrid &grid, std::int32_t splittick);

// What follows the lists' lines of a block: its master events, a tempo line
// labelled with labelsof() (a tempolabels whose text it has made), then the
// block marker.
template <typename labeller>
void writeblockend(mmlstream &out, const midiseq &seq, const measuregrid &grid, const blocksplit &split,
                   labeller &&labelsof) {
    for (std::size_t m = split.masterbegin; m < split.masterend; ++m) {
        const midievent event = eventof(seq.image, seq.master.records[m]);
        bool labelled = true;
        if (event.metatype == midi::metatempo) {
            const tempolabels &labels = labelsof();
            put(out, labels.text);
            labelled = !labels.lists.empty();
        }
        writemasterline(out, event, labelled);
    }
    writemarker(out, grid, split.splittick);
}

} // namespace mmlscribe
