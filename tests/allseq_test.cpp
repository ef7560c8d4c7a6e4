// The all-tracks layout skips lists that would write nothing in a block; its
// output must equal that of the plain loop that calls every list in every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "layout/blockloop.h"
#include "layout/grouplines.h"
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
        // The distribution includes both ends, hence size() - 1; an empty list would wrap that to
        // a huge index.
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
            // The 2 is the exponent of the denominator, so the picks give 2/4, 3/4, 4/4 and 7/4
            // and the measures differ in length.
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
        // Draws 0 to 5 events, so some tracks hold no note at all.
        for (int k = random() % 6; k > 0; --k) {
            // A delta of 0 puts events on one tick, while 3000 is at least 375 quarter notes at
            // divisions up to 8, a gap in which a list can stay idle over many blocks.
            std::uint32_t delta = pick({0, 1, 2, 5, 40, 300, 3000});
            // With only four pitches, a note-off drawn at random sometimes ends the sounding note
            // and sometimes names another, which writelistblock ignores.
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
    // The remainder by 4 pairs both track ranges with both grid settings: 0 is few tracks without
    // grid, 1 few with it, 2 many without, 3 many with, 75 rounds each.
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

// A range of lists on threads takes back a block too large to hold and
// writes it again elsewhere; with many lists it keeps what the lists before
// the one that threw wrote, and goes on from that list. Stopped at any byte
// of the block (or not at all), taken back or gone on with, a group writes
// that block and those after it as a group that never stopped would: with
// lists that end in the block and lists that go on, each list called in
// every block or only where due.
TEST(LayoutAllTracks, ABlockTakenBackIsWrittenAgainAsBefore) {
    std::mt19937 random(4321);
    int takenback = 0, wenton = 0;
    for (int round = 0; round < 24; ++round) {
        const int tracks = round % 2 == 0 ? std::uniform_int_distribution<int>(2, 12)(random)
                                          : std::uniform_int_distribution<int>(129, 140)(random);
        const int division = std::uniform_int_distribution<int>(1, 8)(random);
        const std::int32_t timebase = division * std::uniform_int_distribution<int>(1, 200)(random);
        testing::bytes file = randomfile(random, tracks, division);
        auto seq = readsmfimage(file);
        settings run;
        run.grid = round % 4 >= 2;
        std::vector<std::int32_t> lists;
        for (std::int32_t i = 0; i < seq->listcount; ++i)
            if (seq->lists[static_cast<std::size_t>(i)].count > 0) lists.push_back(i);
        if (seq->endtick <= 0 || lists.empty()) continue;
        const measuregrid grid = newmeasuregrid(*seq);
        std::vector<blocksplit> blocks;
        blocksplitter splits{*seq, grid, run, timebase};
        do {
            blocks.push_back(splits.next());
        } while (blocks.back().splittick < seq->endtick);
        for (const bool everyblock : {true, false}) {
            // Every block and the lists it ends, with block back taken back
            // after it stopped at cap bytes.
            auto writeall = [&](std::size_t back, std::size_t cap) {
                listgroup group(*seq, run, lists, everyblock, timebase, true);
                mmlstream out;
                openmmlstream(out, nullptr);
                for (std::size_t b = 0; b < blocks.size() && !group.done(); ++b) {
                    if (b == back) {
                        mmlstream held;
                        openmmlstream(held, nullptr, minroom);
                        held.memorycap = cap;
                        bool stopped = false;
                        try {
                            group.writeblock(held, blocks[b], [&](std::int32_t list) { putint(held, list); });
                        } catch (const memoryfull &) {
                            stopped = true;
                        }
                        if (stopped && group.stoppedinside()) {
                            // What it holds, then the rest of the block.
                            ++wenton;
                            droptextafter(held, group.keptmemory, group.keptbuffer);
                            held.memorycap = SIZE_MAX;
                            put(out, mmltext(held));
                            group.writeblock(out, blocks[b], [&](std::int32_t list) { putint(out, list); });
                            put(out, '|');
                            continue;
                        }
                        takenback += stopped ? 1 : 0;
                        group.undoblock();
                    }
                    group.writeblock(out, blocks[b], [&](std::int32_t list) { putint(out, list); });
                    put(out, '|');
                }
                return mmltext(out);
            };
            const std::string once = writeall(SIZE_MAX, 0);
            // Eight blocks spread over the file, and the last.
            for (std::size_t j = 0; j <= 8; ++j) {
                const std::size_t back = j < 8 ? blocks.size() * j / 8 : blocks.size() - 1;
                for (const std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{70},
                                              std::size_t{150}, std::size_t{400}, SIZE_MAX})
                    ASSERT_EQ(writeall(back, cap), once)
                        << "round " << round << ", block " << back << ", cap " << cap
                        << (everyblock ? "" : ", lists where due");
            }
        }
    }
    EXPECT_GT(takenback, 100);
    EXPECT_GT(wenton, 100);
}

} // namespace
} // namespace mmlscribe
