// Durations as chains of MML note values, and whole note and rest items.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "write/lengths.h"
#include "write/trackline.h"

namespace mmlscribe {
namespace {

std::string lengths(std::int32_t duration, std::int32_t timebase) {
    mmlstream out;
    openmmlstream(out, nullptr, 64);
    writemmltime(out, duration, timebase);
    return mmltext(out);
}

TEST(Lengths, Chains) {
    struct row {
        std::int32_t timebase;
        std::int32_t duration;
        const char *written;
    };
    const row rows[] = {
        {480, 480, "4"},
        {480, 720, "4^8"},
        {480, 1440, "2^4"},
        {480, 2400, "1^4"},
        {480, 5760, "1^1^1"},
        {480, 1919, "2^4^8^16^32^64^128"},
        {480, 100, "32^64"},
        {480, 29, "128"},
        {480, 15, "128"},
        {480, 14, ""},
        {480, 0, ""},
        {480, -5, ""},
        {96, 96, "4"},
        {96, 36, "16^32"},
        {96, 3, "128"},
        {96, 2, ""},
        {96, 93, "8^16^32^64^128"},
        {100, 150, "4^8"},
        {100, 37, "16^32"},
        {24, 1, "64"},
        {24, 2, "64^64"},
        {24, 5, "32^64^64"},
        {24, 96, "1"},
        {24, 0, ""},
        {1, 1, "4"},
        {1, 3, "2^4"},
        {1, 4, "1"},
        {1, 9, "1^1^4"},
        {31, 1, "64"}, // 124 ticks a whole note: the piece of 64 is one tick
        {31, 4, "32^64"},
        {32, 1, "128"},
        {63, 1, "128"},
        {64, 1, ""},
        // Whole notes beyond the 32-bit range must neither overflow nor loop.
        {536870912, 536870912, "4"},
        {536870912, INT32_MAX, "2^4^8^16^32^64^128"},
        {INT32_MAX, INT32_MAX, "4"},
        {INT32_MAX, 67108862, ""},
        {INT32_MAX, 67108863, "128"},
        {1, INT32_MIN, ""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(lengths(r.duration, r.timebase), r.written)
            << "timebase " << r.timebase << " duration " << r.duration;
    }
}

// The chain as its definition reads: start from note value 1, double it while
// its piece is longer than what is left, write it, take it off, stop below the
// smallest unit. The writer takes shortcuts (a table for timebases that are
// multiples of 32); the text must be the same for every timebase and duration.
std::string greedy(std::int32_t duration, std::int32_t timebase) {
    std::int64_t unit = timebase / 32 == 0 ? 1 : timebase / 32;
    std::int64_t whole = std::int64_t{4} * timebase;
    std::string text;
    std::int64_t n = 1, rest = duration;
    if (rest < unit) return text;
    for (;;) {
        while (whole / n > rest)
            n *= 2;
        text += (text.empty() ? "" : "^") + std::to_string(n);
        rest -= whole / n;
        if (rest < unit) return text;
    }
}

TEST(Lengths, ChainsAreTheGreedySplitForEveryTimebase) {
    std::vector<std::int32_t> timebases;
    for (std::int32_t t = 1; t <= 130; ++t)
        timebases.push_back(t);
    for (std::int32_t t :
         {160, 192, 240, 360, 384, 479, 480, 481, 960, 1000, 1024, 1920, 7680, 65535, 131070}) {
        timebases.push_back(t);
    }
    for (std::int32_t timebase : timebases) {
        std::int32_t whole = 4 * timebase;
        std::int32_t step = whole / 1000 + 1; // every duration for small timebases, a sample for large ones
        for (std::int32_t duration = -1; duration <= 2 * whole + 1; duration += step) {
            ASSERT_EQ(lengths(duration, timebase), greedy(duration, timebase))
                << "timebase " << timebase << " duration " << duration;
        }
        for (std::int32_t duration : {whole - 1, whole, whole + 1, 2 * whole - 1}) {
            ASSERT_EQ(lengths(duration, timebase), greedy(duration, timebase))
                << "timebase " << timebase << " duration " << duration;
        }
    }
}

struct item {
    unsigned char note;
    std::int32_t duration;
    std::int32_t timebase;
    std::int32_t listindex;
    int flag;
    const char *written;
    int flagafter;
};

// The item on a line that is open unless flag is set (the label still to
// come); flag is set again after it while the line is still not open.
std::string written(const item &i, int &flag) {
    mmlstream out;
    openmmlstream(out, nullptr);
    trackline line{static_cast<std::uint32_t>(i.listindex), flag == 0};
    writemmlnote(out, i.note, i.duration, i.timebase, line);
    flag = line.open ? 0 : 1;
    return mmltext(out);
}

TEST(Lengths, NoteAndRestItems) {
    const item items[] = {
        {60, 480, 480, 3, 1, "Tr03 o4c4", 0},
        {62, 240, 480, 3, 0, " o4d8", 0},
        {128, 96, 96, 0, 0, " r4", 0},
        {128, 96, 96, 5, 1, "Tr05 r4", 0},
        {255, 144, 96, 0, 0, " r4^8", 0}, // every byte with its top bit set is a rest
        {mmlrest, 384, 96, 100, 1, "Tr100 r1", 0},
        {0, 48, 96, 15, 1, "Tr15 o-1c8", 0},
        {127, 3, 96, 0, 0, " o9g128", 0},
        {60, 0, 96, 0, 1, "", 1},
        {60, -1, 96, 0, 1, "", 1},
        {128, 0, 96, 0, 1, "", 1},
    };
    for (const item &i : items) {
        int flag = i.flag;
        EXPECT_EQ(written(i, flag), i.written) << "note " << int{i.note} << " duration " << i.duration;
        EXPECT_EQ(flag, i.flagafter);
    }
}

// A note shorter than the smallest unit still sounds for the smallest unit;
// a rest that short leaves no trace, not even the line label.
TEST(Lengths, ItemsBelowTheSmallestUnit) {
    const item items[] = {
        {60, 1, 480, 0, 1, "Tr00 o4c128", 0},
        {60, 14, 480, 0, 0, " o4c128", 0},
        {64, 2, 96, 2, 1, "Tr02 o4e128", 0},
        {60, 1, 64, 0, 0, " o4c128", 0},
        {60, 67108862, INT32_MAX, 0, 0, " o4c128", 0},
        {128, 14, 480, 0, 1, "", 1},
        {128, 1, 480, 0, 0, "", 0},
        {200, 2, 96, 0, 1, "", 1}, // a damaged note byte is a rest, and follows the rest rule
        {128, 15, 480, 0, 1, "Tr00 r128", 0},
    };
    for (const item &i : items) {
        int flag = i.flag;
        EXPECT_EQ(written(i, flag), i.written) << "note " << int{i.note} << " duration " << i.duration;
        EXPECT_EQ(flag, i.flagafter);
    }
}

// The grid of 128th notes: the nearest grid point, halves up, also for the
// negative ticks of a damaged file and far beyond the 32-bit range of units.
TEST(Lengths, GridPoints) {
    struct row {
        std::int32_t tick;
        std::int32_t timebase;
        std::int64_t units;
    };
    const row rows[] = {
        {0, 96, 0},
        {3, 96, 1},
        {4, 96, 1},
        {5, 96, 2},
        {1, 64, 1},
        {3, 64, 2},
        {480, 480, 32},
        {7, 480, 0},
        {8, 480, 1},
        {37, 100, 12},
        {1, 1, 32},
        {-1, 64, 0},
        {-3, 64, -1},
        {-2, 96, -1},
        {-1, 96, 0},
        {INT32_MAX, 1, std::int64_t{INT32_MAX} * 32},
        {INT32_MIN, 1, std::int64_t{INT32_MIN} * 32},
        {INT32_MAX, INT32_MAX, 32},
        {1, INT32_MAX, 0},
        // Either side of the largest tick taken in 32 bits, with the largest
        // timebase too, where the numerator of the 32-bit form comes closest
        // to its limit.
        {(1 << 25) - 1, 96, 11184810},
        {1 << 25, 96, 11184811},
        {(1 << 25) - 1, INT32_MAX, 0},
        {(1 << 25) - 1, 3, 357913931},
        {1 << 25, 3, 357913941},
    };
    for (const row &r : rows)
        EXPECT_EQ(gridof(r.tick, r.timebase), r.units) << r.tick << " at timebase " << r.timebase;
}

// The fast forms of the grid (32-bit divisions, and the reciprocals of
// gridscale) against the plain division, over timebases of every size (the
// common ones, odd ones, the largest) and ticks of the whole range, either
// side of the limits of the fast forms.
TEST(Lengths, GridPointsAgreeWithTheDivision) {
    const std::int32_t timebases[] = {
        1,   2,   3,    7,     24,    96,      100,       120,           192,      384,
        480, 960, 1000, 32767, 65535, 1 << 20, 123456789, INT32_MAX - 1, INT32_MAX};
    std::uint32_t seed = 12345;
    for (int k = 0; k < 200000; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const std::int32_t timebase = timebases[seed % std::size(timebases)];
        seed = seed * 1664525u + 1013904223u;
        const auto tick = static_cast<std::int32_t>(seed >> (k % 7));
        const std::int64_t numerator = std::int64_t{64} * tick + timebase;
        const std::int64_t denominator = std::int64_t{2} * timebase;
        std::int64_t expected = numerator / denominator;
        if (numerator % denominator != 0 && numerator < 0) --expected;
        ASSERT_EQ(gridof(tick, timebase), expected) << tick << " at timebase " << timebase;
        ASSERT_EQ(gridscale(timebase).of(tick), expected) << tick << " at timebase " << timebase;
        for (const std::int32_t edge : {(1 << 25) - 1, 1 << 25, (1 << 25) - timebase % 1000, 0, 1, INT32_MAX,
                                        INT32_MAX - timebase % 977}) {
            const std::int64_t units = (std::int64_t{64} * edge + timebase) / (std::int64_t{2} * timebase);
            ASSERT_EQ(gridof(edge, timebase), units) << edge << " at timebase " << timebase;
            ASSERT_EQ(gridscale(timebase).of(edge), units) << edge << " at timebase " << timebase;
        }
    }
}

// Grid items: whole notes, then the binary digits of what is left, adding up
// to the units exactly; a note of no length is one 128th, such a rest nothing.
TEST(Lengths, GridItems) {
    struct row {
        unsigned char note;
        std::int64_t units;
        int flag;
        const char *written;
    };
    const row rows[] = {
        {60, 32, 1, "Tr07 o4c4"},
        {60, 7, 0, " o4c32^64^128"},
        {60, 1, 0, " o4c128"},
        {60, 127, 0, " o4c2^4^8^16^32^64^128"},
        {60, 128, 0, " o4c1"},
        {60, 384 + 48, 0, " o4c1^1^1^4^8"},
        {60, 256, 0, " o4c1^1"},
        {60, 0, 1, "Tr07 o4c128"},
        {60, -5, 0, " o4c128"},
        {mmlrest, 96, 0, " r2^4"},
        {mmlrest, 129, 1, "Tr07 r1^128"},
        {mmlrest, 0, 1, ""},
        {mmlrest, -3, 0, ""},
    };
    for (const row &r : rows) {
        mmlstream out;
        openmmlstream(out, nullptr, 64);
        trackline line{7, r.flag == 0};
        writemmlgridnote(out, r.note, r.units, line);
        EXPECT_EQ(mmltext(out), r.written) << "note " << int{r.note} << " units " << r.units;
        EXPECT_EQ(line.open, r.written[0] != '\0' || r.flag == 0);
    }
}

} // namespace
} // namespace mmlscribe
