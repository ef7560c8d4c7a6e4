// The all-tracks layout skips lists that would write nothing in a block; its
// output must equal that of the plain loop that calls every list in every block.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "layout/blockloop.h"
#include "layout/layout.h"
#include "read/smf.h"
#include "smfbytes.h"
#include "time/mtime.h"
#include "write/mmlstream.h"
#include "write/track.h"

namespace mmlscribe {
namespace {

// Every list in every block, as the layout is defined, each block ended by
// the layout's own writeblockend.
std::string plainallseq(const midiseq &seq, std::int32_t timebase, const settings &run) {
    mmlstream out;
    openmmlstream(out, nullptr);
    auto notes = newmmlnotecursor(seq.listcount);
    if (seq.endtick <= 0) return mmltext(out);
    measuregrid grid = newmeasuregrid(seq);
    blocksplitter splits{seq, grid, run, timebase};
    tempolabels labels;
    std::vector<std::size_t> lastblock(seq.lists.size(), SIZE_MAX);
    for (std::int32_t i = 0; i < seq.listcount; ++i)
        labels.lists.push_back(i);
    std::size_t finishedcount = 0;
    std::size_t block = 0;
    blocksplit split;
    do {
        split = splits.next();
        for (std::int32_t i = 0; i < seq.listcount; ++i) {
            const auto list = static_cast<std::size_t>(i);
            writetrack(out, seq, *notes, run, timebase, split.splittick, i, split.cutflag);
            if (lastblock[list] == SIZE_MAX && finished(seq, *notes, list)) {
                lastblock[list] = block;
                ++finishedcount;
            }
        }
        writeblockend(out, seq, grid, split, [&]() -> const tempolabels & {
            labelsat(labels, block, lastblock, finishedcount);
            return labels;
        });
        ++block;
    } while (split.splittick < seq.endtick);
    return mmltext(out);
}

testing::bytes randomfile(std::mt19937 &random, int tracks, int division) {
    using namespace testing;
    auto pick = [&](std::initializer_list<std::uint32_t> values) {
        return *(values.begin() + std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random));
    };
    bytes master;
    for (int k = 0; k < 4; ++k) {
        std::uint32_t delta = pick({0, 1, 3, 20, 200});
        switch (random() % 3) {
        case 0:
            master = master + tempo(delta, pick({400000, 500000, 600000}));
            break;
        case 1:
            master = master + meta(delta, 0x58, {static_cast<unsigned char>(pick({2, 3, 4, 7})), 2, 24, 8});
            break;
        default:
            master = master + meta(delta, 0x01, text("x"));
            break;
        }
    }
    bytes file = header(1, tracks, division) + track(master);
    for (int t = 1; t < tracks; ++t) {
        bytes events;
        for (int k = random() % 6; k > 0; --k) {
            std::uint32_t delta = pick({0, 1, 2, 5, 40, 300, 3000});
            auto note = static_cast<unsigned char>(60 + random() % 4);
            switch (random() % 4) {
            case 0:
            case 1:
                events = events + ev(delta, {0x90, note, 100});
                break;
            case 2:
                events = events + ev(delta, {0x80, note, 0});
                break;
            default:
                events = events + ev(delta, {0xB0, 7, 100});
                break;
            }
        }
        file = file + track(events);
    }
    return file;
}

TEST(LayoutAllTracks, SkippingIdleListsWritesWhatCallingEveryListWould) {
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        // Up to a hundred and some lists every list is called in every
        // block; the skipping starts above.
        const int tracks = round % 4 < 2 ? std::uniform_int_distribution<int>(2, 40)(random)
                                         : std::uniform_int_distribution<int>(129, 180)(random);
        const int division = std::uniform_int_distribution<int>(1, 8)(random);
        const std::int32_t timebase = division * std::uniform_int_distribution<int>(1, 200)(random);
        const std::int32_t splitevery = std::uniform_int_distribution<int>(0, 3)(random);
        const std::int32_t splitoffset = std::uniform_int_distribution<int>(0, 4)(random);
        testing::bytes file = randomfile(random, tracks, division);
        auto seq = readsmfimage(file);
        mmlstream out;
        openmmlstream(out, nullptr);
        settings run;
        run.splitevery = splitevery;
        run.splitoffset = splitoffset;
        run.grid = round % 2 == 1; // on the grid, a rest is due at other blocks
        writeallseq(out, *seq, timebase, run);
        std::string fast = mmltext(out);
        EXPECT_EQ(fast, plainallseq(*seq, timebase, run))
            << "round " << round << ", " << tracks << " tracks, timebase " << timebase
            << (run.grid ? " /Q" : "");
    }
}

} // namespace
} // namespace mmlscribe
