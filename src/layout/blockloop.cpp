#include "layout/blockloop.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "layout/grouplines.h"
#include "model/midi.h"
#include "write/render.h"
#include "write/trackline.h"

namespace mmlscribe {

using midi::metatempo;

// lastblock gives the block after which each list is finished (SIZE_MAX
// while it is not known to be), finishedcount how many lists are finished
// by the end of block.
const std::string &labelsat(tempolabels &labels, std::size_t block, const std::vector<std::size_t> &lastblock,
                            std::size_t finishedcount) {
    if (labels.madefor != finishedcount) {
        std::size_t kept = 0;
        for (std::int32_t list : labels.lists)
            if (lastblock[static_cast<std::size_t>(list)] > block) labels.lists[kept++] = list;
        labels.lists.resize(kept);
        labels.text.clear();
        for (std::int32_t list : labels.lists) {
            char label[16];
            labels.text.append(label, writelabelat(label, static_cast<std::uint32_t>(list)));
        }
        labels.madefor = finishedcount;
    }
    return labels.text;
}

// One master event as its line, after the caller has written the labels of a
// tempo line. A tempo line carries the label of every list still to come;
// with no list left it is its labels alone, an empty line.
void writemasterline(mmlstream &out, const midievent &event, bool labelled) {
    if (event.metatype != metatempo || labelled) {
        if (event.metatype == metatempo) put(out, ' ');
        writemidimetaevent(out, event);
    }
    put(out, '\n');
}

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

// The block loop of one group of lists writing straight onto out: the
// interleaved layout on one thread (every live list), or one section of the
// per-track layout (one list, stopping after the block in which it ends).
// lastblock is the caller's, SIZE_MAX for every list of the group.
void writeblocks(mmlstream &out, const midiseq &seq, const measuregrid &grid, listgroup &group,
                 blocksplitter &splits, std::vector<std::int32_t> lists, std::vector<std::size_t> &lastblock,
                 bool section) {
    std::size_t finishedcount = 0;
    tempolabels labels;
    labels.lists = std::move(lists);
    std::size_t block = 0;
    blocksplit split;
    do {
        split = splits.next();
        group.writeblock(out, split, [&](std::int32_t list) {
            lastblock[static_cast<std::size_t>(list)] = block;
            ++finishedcount;
        });
        writeblockend(out, seq, grid, split, [&]() -> const tempolabels & {
            labelsat(labels, block, lastblock, finishedcount);
            return labels;
        });
        if (section && group.done()) break;
        ++block;
    } while (split.splittick < seq.endtick);
}

} // namespace mmlscribe
