// Measure grid, positions and split points: the tables of known results, and
// the fast grid functions against a plain measure-by-measure reference.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "time/mtime.h"

namespace mmlscribe {
namespace {

constexpr std::int32_t ts = 0x58;
constexpr std::int32_t tempo = 0x51;
constexpr std::int32_t text = 0x01;

// A sequence with a master list built by hand. The data bytes live here, as
// the file image does for a sequence that was read.
struct testseq {
    std::unique_ptr<midiseq> seq = newmidiseq(1);
    std::deque<std::vector<unsigned char>> bytes;

    testseq(std::int32_t division, std::int32_t endtick) {
        seq->division = division;
        seq->endtick = endtick;
    }
    testseq &add(std::int32_t tick, std::int32_t metatype, std::vector<unsigned char> data) {
        bytes.push_back(std::move(data));
        const std::vector<unsigned char> &stored = bytes.back();
        auto length = static_cast<std::int32_t>(stored.size());
        appendevent(*seq, -1, midievent{7, metatype, tick, length, length > 0 ? stored.data() : nullptr});
        return *this;
    }
    testseq &sig(std::int32_t tick, unsigned char numerator, unsigned char exponent) {
        return add(tick, ts, {numerator, exponent, 24, 8});
    }
};

// The reference: the grid walk and the split search exactly as their rules
// are written, restarting at the first master event and stepping measure by
// measure, with the same guards (invalid time signatures passed over, 64-bit
// target and candidates, no result past endtick or at or before the start).
namespace literal {

struct gridstate {
    std::int64_t length;
    std::int64_t beatlength;
    std::int64_t gridstart = 0;
    std::int64_t before = 0;
    std::size_t stop; // index of the first master event after the walk
};

bool meterof(const midievent &e, std::int32_t division, std::int64_t &length, std::int64_t &beatlength) {
    if (e.metatype != 0x58 || e.length < 2) return false;
    if (e.data[1] > 30) return false;
    std::int64_t den = std::int64_t{1} << e.data[1];
    std::int64_t l = 4 * std::int64_t{division} * e.data[0] / den;
    std::int64_t b = 4 * std::int64_t{division} / den;
    if (l == 0 || b == 0) return false;
    length = l;
    beatlength = b;
    return true;
}

gridstate walk(const midiseq &seq, std::int32_t t) {
    gridstate g{4 * std::int64_t{seq.division} * 4 / 4, 4 * std::int64_t{seq.division} / 4, 0, 0, 0};
    std::size_t n = 0;
    for (; n < seq.master.count && seq.master.records[n].tick <= t; ++n) {
        std::int64_t l, b;
        const midievent e = eventof(seq.image, seq.master.records[n]);
        if (!meterof(e, seq.division, l, b)) continue;
        std::int64_t d = e.tick - g.gridstart;
        g.before += d / g.length;
        if (d % g.length != 0) g.before += 1;
        g.gridstart = e.tick;
        g.length = l;
        g.beatlength = b;
    }
    g.stop = n;
    return g;
}

void smfmeasure(const midiseq &seq, std::int32_t t, std::int64_t &measure, std::int32_t &beat,
                std::int32_t &beattick) {
    gridstate g = walk(seq, t);
    std::int64_t d = t - g.gridstart;
    measure = g.before + d / g.length + 1;
    beat = static_cast<std::int32_t>((d % g.length) / g.beatlength + 1);
    beattick = static_cast<std::int32_t>(d % g.beatlength);
}

std::int32_t nextsplitmeasure(const midiseq &seq, std::int32_t t, std::int32_t splitevery,
                              std::int32_t splitoffset) {
    if (splitevery <= 0 || t >= seq.endtick) return seq.endtick;
    gridstate g = walk(seq, t);
    std::int64_t q = (t - g.gridstart) / g.length;
    std::int64_t m = g.before + q;
    std::int64_t s = g.gridstart + q * g.length;
    std::int64_t target;
    if (m < splitoffset)
        target = splitoffset;
    else
        target = (m / splitevery + 1) * splitevery + (splitoffset % splitevery);
    std::int64_t candidate = s + g.length;
    std::int64_t k = m;
    if (candidate > seq.endtick) return seq.endtick;
    std::size_t n = g.stop;
    for (;;) {
        for (; n < seq.master.count && seq.master.records[n].tick <= candidate; ++n) {
            std::int64_t l, b;
            const midievent e = eventof(seq.image, seq.master.records[n]);
            if (!meterof(e, seq.division, l, b)) continue;
            g.length = l;
            candidate = e.tick;
        }
        k += 1;
        if (k >= target) break;
        candidate += g.length;
        if (candidate > seq.endtick) return seq.endtick;
    }
    if (candidate <= t) return seq.endtick;
    return static_cast<std::int32_t>(candidate);
}

std::int32_t nextsplit(const midiseq &seq, std::size_t master, std::int32_t t, std::int32_t splitevery,
                       std::int32_t splitoffset) {
    std::int32_t r = nextsplitmeasure(seq, t, splitevery, splitoffset);
    if (master < seq.master.count && seq.master.records[master].tick < r)
        return seq.master.records[master].tick;
    return r;
}

} // namespace literal

// The block marker's text for a position.
std::string marker(const measuregrid &grid, std::int32_t tick) {
    std::int64_t m;
    std::int32_t b, t;
    smfmeasure(grid, tick, m, b, t);
    char text[64];
    std::snprintf(text, sizeof text, "/*%lld:%02d:%03d*/", static_cast<long long>(m), b, t);
    return text;
}

// -- Measure position ------------------------------------------------------

struct sigat {
    std::int32_t tick;
    unsigned char numerator, exponent;
};

TEST(MtimePosition, MarkersOfKnownGrids) {
    struct row {
        std::int32_t division;
        std::vector<sigat> sigs;
        std::int32_t tick;
        const char *expected;
    };
    const std::vector<row> rows = {
        {480, {}, 0, "/*1:01:000*/"},
        {480, {}, 479, "/*1:01:479*/"},
        {480, {}, 480, "/*1:02:000*/"},
        {480, {}, 1919, "/*1:04:479*/"},
        {480, {}, 1920, "/*2:01:000*/"},
        {480, {{0, 4, 2}, {3840, 3, 2}}, 3839, "/*2:04:479*/"},
        {480, {{0, 4, 2}, {3840, 3, 2}}, 3840, "/*3:01:000*/"},
        {480, {{0, 4, 2}, {3840, 3, 2}}, 4800, "/*3:03:000*/"},
        {480, {{0, 4, 2}, {3840, 3, 2}}, 5280, "/*4:01:000*/"},
        // A time signature inside the second measure ends it; it counts whole.
        {480, {{0, 4, 2}, {2400, 3, 2}}, 2399, "/*2:01:479*/"},
        {480, {{0, 4, 2}, {2400, 3, 2}}, 2400, "/*3:01:000*/"},
        {480, {{0, 4, 2}, {2400, 3, 2}}, 3839, "/*3:03:479*/"},
        {480, {{0, 4, 2}, {2400, 3, 2}}, 3840, "/*4:01:000*/"},
        {480, {{960, 3, 2}}, 959, "/*1:02:479*/"},
        {480, {{960, 3, 2}}, 960, "/*2:01:000*/"},
        {480, {{960, 3, 2}}, 2400, "/*3:01:000*/"},
        {480, {{0, 6, 3}}, 1000, "/*1:05:040*/"},
        {480, {{0, 6, 3}}, 1440, "/*2:01:000*/"},
        // Measure 31, beat 6: the tick within the beat is 31 mod 6, not 0.
        {100, {{0, 5, 6}}, 30, "/*1:06:000*/"},
        {100, {{0, 5, 6}}, 31, "/*2:01:001*/"},
        {1920, {{0, 4, 2}}, 7679, "/*1:04:1919*/"},
        // Several at one tick: the last one is in force, no measure is added.
        {480, {{1920, 2, 2}, {1920, 7, 3}, {1920, 3, 2}}, 3359, "/*2:03:479*/"},
        {480, {{1920, 2, 2}, {1920, 7, 3}, {1920, 3, 2}}, 3360, "/*3:01:000*/"},
    };
    for (const row &r : rows) {
        testseq s(r.division, 100000);
        for (const sigat &g : r.sigs)
            s.sig(g.tick, g.numerator, g.exponent);
        EXPECT_EQ(marker(newmeasuregrid(*s.seq), r.tick), r.expected)
            << "division " << r.division << " tick " << r.tick;
    }
}

TEST(MtimePosition, PassesOverShortAndInvalidTimeSignatures) {
    // Each of these at 960 is passed over; the 3/4 at 1920 is taken, so 3360
    // starts measure 3.
    const std::vector<std::vector<unsigned char>> passed = {
        {},        // no data bytes
        {3},       // one data byte
        {3, 31},   // denominator beyond the 32-bit range
        {3, 255},  //
        {0, 2},    // numerator 0: measure length 0
        {1, 12},   // 4 x 480 x 1 / 4096 = 0: measure length 0
        {255, 11}, // beat length 4 x 480 / 2048 = 0
    };
    for (const auto &data : passed) {
        testseq s(480, 100000);
        s.add(960, ts, data).sig(1920, 3, 2);
        measuregrid grid = newmeasuregrid(*s.seq);
        EXPECT_EQ(marker(grid, 1919), "/*1:04:479*/") << data.size();
        EXPECT_EQ(marker(grid, 3360), "/*3:01:000*/") << data.size();
        EXPECT_EQ(nextsplitmeasure(grid, 1920, 1, 0), 3360);
        EXPECT_EQ(nextsplitmeasure(grid, 3360, 1, 0), 4800);
    }
    // The largest denominator taken is 2^30. With division 2^29 a 3/2^30
    // measure is 6 ticks of 2-tick beats; 3/2^31 would be 3 ticks, but its
    // denominator leaves the 32-bit range, so it is passed over.
    testseq big(1 << 29, 100000);
    big.sig(0, 3, 30).sig(100, 3, 31);
    measuregrid grid = newmeasuregrid(*big.seq);
    EXPECT_EQ(marker(grid, 5), "/*1:03:001*/");
    EXPECT_EQ(marker(grid, 6), "/*2:01:000*/");
    EXPECT_EQ(marker(grid, 101), "/*17:03:001*/");
}

TEST(MtimePosition, EmptyMasterListAndOtherEventsKeepFourFour) {
    testseq none(480, 100000);
    EXPECT_EQ(marker(newmeasuregrid(*none.seq), 1920 * 5 + 480 * 2 + 7), "/*6:03:007*/");
    testseq others(480, 100000);
    others.add(0, tempo, {7, 0xA1, 0x20}).add(100, text, {'a'}).add(1920, 0x2F, {});
    EXPECT_EQ(marker(newmeasuregrid(*others.seq), 3840), "/*3:01:000*/");
}

TEST(MtimePosition, MeasureNumberBeyondThirtyTwoBits) {
    // Division 1 and 1/4: a measure of one tick, so the last tick of the
    // range lies in measure 2^31.
    testseq s(1, INT32_MAX);
    s.sig(0, 1, 2);
    measuregrid grid = newmeasuregrid(*s.seq);
    std::int64_t m;
    std::int32_t b, t;
    smfmeasure(grid, INT32_MAX, m, b, t);
    EXPECT_EQ(m, std::int64_t{INT32_MAX} + 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(nextsplitmeasure(grid, INT32_MAX - 1, 1, 0), INT32_MAX);
}

TEST(MtimePosition, DivisionZeroHasNoMeasures) {
    testseq s(0, 5000);
    s.sig(0, 4, 2).add(100, tempo, {7, 0xA1, 0x20});
    measuregrid grid = newmeasuregrid(*s.seq);
    EXPECT_EQ(marker(grid, 0), "/*1:01:000*/");
    EXPECT_EQ(marker(grid, 4321), "/*1:01:4321*/");
    EXPECT_EQ(nextsplitmeasure(grid, 0, 1, 0), 5000);
    EXPECT_EQ(marker(measuregrid{}, 12), "/*1:01:012*/");
    EXPECT_EQ(nextsplitmeasure(measuregrid{}, 0, 1, 0), 0);
}

// -- Split points ------------------------------------------------------------

struct splitrow {
    std::vector<sigat> sigs;
    std::int32_t endtick;
    std::int32_t splitevery, splitoffset;
    std::int32_t from;
    std::int32_t expected;
};

void checksplits(const std::vector<splitrow> &rows) {
    for (const splitrow &r : rows) {
        testseq s(480, r.endtick);
        for (const sigat &g : r.sigs)
            s.sig(g.tick, g.numerator, g.exponent);
        measuregrid grid = newmeasuregrid(*s.seq);
        EXPECT_EQ(nextsplitmeasure(grid, r.from, r.splitevery, r.splitoffset), r.expected)
            << "every " << r.splitevery << " offset " << r.splitoffset << " from " << r.from;
        EXPECT_EQ(literal::nextsplitmeasure(*s.seq, r.from, r.splitevery, r.splitoffset), r.expected)
            << "reference, every " << r.splitevery << " offset " << r.splitoffset << " from " << r.from;
    }
}

TEST(MtimeSplit, MeasureSplitsOfKnownGrids) {
    const std::vector<sigat> none;
    const std::vector<sigat> at3840 = {{0, 4, 2}, {3840, 3, 2}};
    const std::vector<sigat> at2400 = {{0, 4, 2}, {2400, 3, 2}};
    checksplits({
        {none, 100000, 1, 0, 0, 1920},
        {none, 100000, 1, 0, 100, 1920},
        {none, 100000, 1, 0, 1920, 3840},
        {none, 100000, 2, 1, 0, 1920},
        {none, 100000, 2, 1, 1920, 5760},
        {none, 100000, 2, 1, 5760, 9600},
        {none, 100000, 3, 5, 0, 9600},
        {none, 100000, 3, 5, 3840, 9600},
        {none, 100000, 3, 5, 9600, 15360},
        {none, 100000, 3, 5, 15360, 21120},
        {none, 100000, 4, 2, 0, 3840},
        {none, 100000, 4, 2, 3840, 11520},
        // Measure index 4 and 5 give target 10: the next grid measure (6) is passed over.
        {none, 100000, 4, 2, 7780, 19200},
        {none, 100000, 4, 2, 9600, 19200},
        {none, 100000, 4, 2, 11520, 19200},
        {at3840, 100000, 1, 0, 0, 1920},
        {at3840, 100000, 1, 0, 1920, 3840},
        {at3840, 100000, 1, 0, 3840, 5280},
        {at3840, 100000, 1, 0, 4000, 5280},
        {at3840, 100000, 1, 0, 5280, 6720},
        // The candidate 3840 moves back to the time signature at 2400.
        {at2400, 100000, 1, 0, 1920, 2400},
        {at2400, 100000, 1, 0, 2400, 3840},
        {at2400, 100000, 2, 0, 0, 2400},
        // endtick as soon as a candidate passes it, before the 3/4 at 2400 is looked at.
        {none, 3000, 1, 0, 1920, 3000},
        {at2400, 3000, 1, 0, 1920, 3000},
        {none, 100000, 0, 0, 0, 100000},
        {none, 100000, -3, 0, 0, 100000},
        {none, 100000, 1, 0, 100000, 100000},
        {none, 100000, 1, 0, 100001, 100000},
        // Several at one tick: each moves the candidate, the last one's meter counts.
        {{{1920, 2, 2}, {1920, 7, 3}, {1920, 3, 2}}, 100000, 1, 0, 0, 1920},
        {{{1920, 2, 2}, {1920, 7, 3}, {1920, 3, 2}}, 100000, 1, 0, 1920, 3360},
        {{{1920, 2, 2}, {1920, 7, 3}, {1920, 3, 2}}, 100000, 2, 0, 0, 3360},
        // A time signature at the start tick is already in force.
        {{{1000, 3, 2}}, 100000, 1, 0, 1000, 2440},
        {{{1000, 3, 2}}, 100000, 1, 0, 999, 1000},
    });
}

TEST(MtimeSplit, ShortTimeSignatureIsPassedOver) {
    testseq s(480, 100000);
    s.add(960, ts, {3}).sig(1920, 3, 2);
    measuregrid grid = newmeasuregrid(*s.seq);
    EXPECT_EQ(nextsplitmeasure(grid, 1920, 1, 0), 3360);
    EXPECT_EQ(nextsplitmeasure(grid, 3360, 1, 0), 4800);
}

TEST(MtimeSplit, HugeSwitchValuesAndTicksStayInRange) {
    struct row {
        std::int32_t endtick, splitevery, splitoffset, from, expected;
    };
    const row rows[] = {
        // Targets far past the last measure: endtick, never a wrapped tick.
        {100000, INT32_MAX, 0, 0, 100000},
        {100000, 1, INT32_MAX, 0, 100000},
        {100000, INT32_MAX, INT32_MAX, 50000, 100000},
        {INT32_MAX, INT32_MAX, INT32_MAX, 0, INT32_MAX},
        {INT32_MAX, 1000000, 0, 5, 1920000000},
        {INT32_MAX, 1000000, 0, INT32_MAX - 5, INT32_MAX},
        // Candidates past the top of the 32-bit range.
        {INT32_MAX, 1, 0, INT32_MAX - 10, INT32_MAX},
        {INT32_MAX, 1, 0, 1920 * 1118481 - 1, 1920 * 1118481},
        // Negative offsets (not from the command line) still move forward.
        {100000, 4, -1, 1920 * 5, 1920 * 7},
        {100000, 4, -3, 1920 * 5, 1920 * 6},
        {100000, 4, INT32_MIN, 0, 1920 * 4},
        {100000, 7, -100, 1920 * 3, 1920 * 5},
    };
    for (const row &r : rows) {
        testseq s(480, r.endtick);
        measuregrid grid = newmeasuregrid(*s.seq);
        EXPECT_EQ(nextsplitmeasure(grid, r.from, r.splitevery, r.splitoffset), r.expected)
            << r.splitevery << " " << r.splitoffset << " " << r.from;
    }
}

TEST(MtimeSplit, DecreasingTicksGiveEndtickWhenTheSearchGoesBack) {
    // Damaged ticks: a text event at 10000 holds the search back until a
    // candidate reaches it; the 3/4 behind it, at 100, then moves the
    // candidate back to 100.
    testseq s(480, 20000);
    s.sig(0, 4, 2).add(10000, text, {'x'}).sig(100, 3, 2);
    measuregrid grid = newmeasuregrid(*s.seq);
    EXPECT_EQ(literal::nextsplitmeasure(*s.seq, 50, 6, 0), 100);
    EXPECT_EQ(nextsplitmeasure(grid, 50, 6, 0), 100);
    // From 5000 the same search lands on 100, not above its start.
    EXPECT_EQ(nextsplitmeasure(grid, 5000, 6, 0), 20000);
    EXPECT_EQ(literal::nextsplitmeasure(*s.seq, 5000, 6, 0), 20000);
    // The walk up to 9999 stops at the text event, so 4/4 holds; from
    // 10000 on the 3/4 at 100 is in force.
    EXPECT_EQ(marker(grid, 9999), "/*6:01:399*/");
    EXPECT_EQ(marker(grid, 10000), "/*8:03:300*/");
}

TEST(MtimeSplit, NextSplitTakesAnEarlierMasterEvent) {
    struct row {
        std::int32_t eventtick; // -1: no master event
        std::int32_t expected;
    };
    for (row r : {row{2880, 2880}, row{3840, 3840}, row{4000, 3840}, row{-1, 3840}}) {
        testseq s(480, 100000);
        if (r.eventtick >= 0) s.add(r.eventtick, text, {'a'});
        EXPECT_EQ(nextsplit(newmeasuregrid(*s.seq), *s.seq, 0, 1920, 1, 0), r.expected) << r.eventtick;
    }
    // A master event at tick 0 makes the first block end at 0.
    testseq s(480, 100000);
    s.add(0, tempo, {7, 0xA1, 0x20});
    EXPECT_EQ(nextsplit(newmeasuregrid(*s.seq), *s.seq, 0, 0, 1, 0), 0);
}

TEST(MtimeSplit, NextSplitNoteFindsTempoAtOrBeforeTick) {
    testseq s(480, 5000);
    s.sig(0, 4, 2).add(100, text, {'a'}).add(200, tempo, {7, 0xA1, 0x20}).add(300, tempo, {6, 0x1A, 0x80});
    for (std::int32_t tick : {0, 100, 199})
        EXPECT_EQ(nextsplitnote(*s.seq, 0, tick), 5000) << tick;
    for (std::int32_t tick : {200, 250, 300, 4000})
        EXPECT_EQ(nextsplitnote(*s.seq, 0, tick), 200) << tick;
    // Only the events from the given master position on count.
    EXPECT_EQ(nextsplitnote(*s.seq, 3, 4000), 300);
    EXPECT_EQ(nextsplitnote(*s.seq, s.seq->master.count, 4000), 5000);
}

// -- Against the reference on random grids -----------------------------------

struct randommap {
    testseq s;
    std::vector<std::int32_t> ticks; // ticks of the master events
};

randommap makerandommap(std::mt19937 &rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const std::int32_t divisions[] = {1, 2, 3, 5, 24, 96, 100, 120, 480, 1000};
    std::int32_t division = divisions[pick(10)];
    bool damaged = pick(5) == 0;
    randommap map{testseq(division, 0), {}};
    int count = pick(14);
    std::int32_t tick = pick(3) == 0 ? 0 : pick(4 * division * 3);
    std::int32_t largest = 0;
    for (int i = 0; i < count; ++i) {
        if (damaged) {
            tick = pick(4) == 0 ? -pick(3000) : pick(30000);
        } else if (pick(3) != 0) {
            switch (pick(4)) {
            case 0:
                tick += pick(8) + 1;
                break;
            case 1:
                tick += pick(4 * division) + 1;
                break;
            case 2:
                tick += 4 * division * (pick(3) + 1);
                break;
            default:
                tick += pick(6000) + 1;
                break;
            }
        }
        largest = std::max(largest, tick);
        switch (pick(10)) {
        case 0:
            map.s.add(tick, ts, pick(2) == 0 ? std::vector<unsigned char>{} : std::vector<unsigned char>{3});
            break;
        case 1: { // invalid: exponent out of range, numerator 0, or a length of 0
            static const unsigned char bad[][2] = {{3, 31}, {3, 255}, {0, 2}, {1, 20}, {200, 30}};
            const unsigned char *b = bad[pick(5)];
            map.s.add(tick, ts, {b[0], b[1]});
            break;
        }
        case 2:
            map.s.add(tick, tempo, {7, 0xA1, 0x20});
            break;
        case 3:
            map.s.add(tick, text, {'t'});
            break;
        default: {
            auto numerator = static_cast<unsigned char>(pick(8) == 0 ? pick(256) : pick(12) + 1);
            auto exponent = static_cast<unsigned char>(pick(7));
            map.s.add(tick, ts, {numerator, exponent});
            break;
        }
        }
        map.ticks.push_back(tick);
    }
    std::int32_t endtick = largest + (pick(2) == 0 ? 0 : pick(12000));
    if (pick(8) == 0) endtick = pick(largest + 1);
    map.s.seq->endtick = endtick;
    return map;
}

TEST(MtimeRandom, FastGridMatchesTheReference) {
    std::mt19937 rng(20240605);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const std::int32_t everies[] = {-3, 0, 1, 1, 2, 3, 4, 5, 7, 16, 1000, INT32_MAX};
    static const std::int32_t offsets[] = {0, 0, 1, 2, 5, 13, INT32_MAX, -1, -7, INT32_MIN};
    for (int round = 0; round < 3000; ++round) {
        randommap map = makerandommap(rng);
        const midiseq &seq = *map.s.seq;
        measuregrid grid = newmeasuregrid(seq);
        std::vector<std::int32_t> ticks = {0, seq.endtick, seq.endtick - 1, -1};
        for (std::int32_t t : map.ticks) {
            ticks.push_back(t);
            ticks.push_back(t - 1);
            ticks.push_back(t + 1);
        }
        for (int i = 0; i < 6; ++i)
            ticks.push_back(pick(seq.endtick + 200) - 100);
        for (std::int32_t t : ticks) {
            std::int64_t m1, m2;
            std::int32_t b1, b2, bt1, bt2;
            smfmeasure(grid, t, m1, b1, bt1);
            literal::smfmeasure(seq, t, m2, b2, bt2);
            ASSERT_EQ(m1, m2) << "round " << round << " tick " << t;
            ASSERT_EQ(b1, b2) << "round " << round << " tick " << t;
            ASSERT_EQ(bt1, bt2) << "round " << round << " tick " << t;
            for (int j = 0; j < 3; ++j) {
                std::int32_t every = pick(3) == 0 ? pick(50) + 1 : everies[pick(12)];
                std::int32_t offset = pick(3) == 0 ? pick(40) : offsets[pick(10)];
                std::int32_t fast = nextsplitmeasure(grid, t, every, offset);
                ASSERT_EQ(fast, literal::nextsplitmeasure(seq, t, every, offset))
                    << "round " << round << " tick " << t << " every " << every << " offset " << offset;
                ASSERT_LE(fast, seq.endtick);
                if (fast != seq.endtick) {
                    ASSERT_GT(fast, t);
                }
            }
        }
    }
}

// The block loop as the layouts run it: split, then the master events up to
// the split are written. It must end at endtick on every map, damaged or not.
TEST(MtimeRandom, BlockLoopAlwaysEnds) {
    std::mt19937 rng(777);
    for (int round = 0; round < 2000; ++round) {
        randommap map = makerandommap(rng);
        midiseq &seq = *map.s.seq;
        if (seq.endtick <= 0) continue;
        measuregrid grid = newmeasuregrid(seq);
        std::int32_t every = static_cast<std::int32_t>(rng() % 5);
        std::int32_t offset = static_cast<std::int32_t>(rng() % 4);
        std::size_t master = 0;
        std::int32_t previous = 0;
        std::int64_t blocks = 0;
        for (;;) {
            std::int32_t split = nextsplit(grid, seq, master, previous, every, offset);
            ASSERT_EQ(split, literal::nextsplit(seq, master, previous, every, offset));
            ASSERT_LE(split, seq.endtick);
            if (blocks > 0) {
                ASSERT_GT(split, previous) << "round " << round;
            }
            while (master < seq.master.count && seq.master.records[master].tick <= split)
                ++master;
            previous = split;
            ++blocks;
            ASSERT_LE(blocks, std::int64_t{seq.endtick} + 3000) << "round " << round;
            if (split >= seq.endtick) break;
        }
    }
}

// Cost per call on a grid of 100,000 time signatures, against the reference.
// Run with --gtest_also_run_disabled_tests --gtest_filter=MtimeBench.*
TEST(MtimeBench, DISABLED_CostPerCall) {
    testseq s(480, 0);
    std::int32_t tick = 0;
    const unsigned char meters[][2] = {{4, 2}, {3, 2}, {5, 3}, {7, 3}};
    for (int i = 0; i < 100000; ++i) {
        s.sig(tick, meters[i % 4][0], meters[i % 4][1]);
        s.add(tick + 240, tempo, {7, 0xA1, 0x20});
        tick += 1920 * (1 + i % 3) - (i % 5 == 0 ? 100 : 0); // some inside a measure
    }
    s.seq->endtick = tick + 1920;
    const midiseq &seq = *s.seq;
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    measuregrid grid = newmeasuregrid(seq);
    double buildms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    std::printf("grid of %zu segments built in %.2f ms\n", grid.segments.size() - 1, buildms);

    // The start ticks of a whole pass as the layout asks for them: every
    // measure split for splitevery 1, otherwise a master event every 2000 ticks.
    for (std::int32_t every : {1, 1000, 1000000}) {
        std::vector<std::int32_t> starts;
        for (std::int32_t t = 0; t < seq.endtick;) {
            starts.push_back(t);
            t = every == 1 ? nextsplitmeasure(grid, t, every, 0) : t + 2000;
        }
        std::int64_t sum = 0;
        start = clock::now();
        for (std::int32_t t : starts)
            sum += nextsplitmeasure(grid, t, every, 0);
        double splitns =
            std::chrono::duration<double, std::nano>(clock::now() - start).count() / starts.size();
        start = clock::now();
        for (std::int32_t t : starts) {
            std::int64_t m;
            std::int32_t b, bt;
            smfmeasure(grid, t, m, b, bt);
            sum += m + b + bt;
        }
        double measurens =
            std::chrono::duration<double, std::nano>(clock::now() - start).count() / starts.size();
        // The reference on a sample of the same starts, spread over the piece.
        const std::size_t samples = 100;
        double literalsplitns = 0, literalmeasurens = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            std::int32_t t = starts[starts.size() * i / samples];
            std::int32_t fast = nextsplitmeasure(grid, t, every, 0);
            auto before = clock::now();
            std::int32_t slow = literal::nextsplitmeasure(seq, t, every, 0);
            auto middle = clock::now();
            std::int64_t m;
            std::int32_t b, bt;
            literal::smfmeasure(seq, t, m, b, bt);
            auto after = clock::now();
            EXPECT_EQ(fast, slow);
            sum += m + b + bt;
            literalsplitns += std::chrono::duration<double, std::nano>(middle - before).count() / samples;
            literalmeasurens += std::chrono::duration<double, std::nano>(after - middle).count() / samples;
        }
        std::printf(
            "splitevery %d, %zu starts: nextsplitmeasure %.0f ns (reference %.0f ns), smfmeasure %.0f ns"
            " (reference %.0f ns) [%lld]\n",
            every, starts.size(), splitns, literalsplitns, measurens, literalmeasurens,
            static_cast<long long>(sum));
    }
}

} // namespace
} // namespace mmlscribe
