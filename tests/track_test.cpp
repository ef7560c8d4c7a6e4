// The track writer: one channel list per block as one monophonic MML line,
// with its state carried from block to block.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "write/track.h"

namespace mmlscribe {
namespace {

using bytes = std::vector<unsigned char>;

// Feeds hand-made event lists to writetrack and compares the exact MML text that comes back. A
// table row holds one list's events and a series of writer calls; runcases loads the events into a
// track, calls start() once and makes the calls in order, so the position, sounding note and
// written tick that one call leaves in the cursor shape the next. Lengths are checked both in
// ticks, the default, and on the grid. In the expected texts at timebase 96 a whole note is 384
// ticks, a quarter 96 and a 128th 3.
struct ev {
    std::int32_t kind;
    // The type byte for a meta event (kind 7), -1 for the other kinds made by the helpers below.
    std::int32_t metatype;
    std::int32_t tick;
    bytes data;
};

// The kinds follow the upper half of the MIDI status byte less 8: note-off 0x8 gives 0, note-on
// 0x9 gives 1, controller 0xB gives 3, program 0xC gives 4 and meta 0xF gives 7. Notes are not
// limited to 127 here, which lets a row build a damaged note byte such as 200.
ev on(int note, int tick) { return {1, -1, tick, {static_cast<unsigned char>(note), 100}}; }
ev off(int note, int tick) { return {0, -1, tick, {static_cast<unsigned char>(note), 0}}; }
ev cc(int controller, int value, int tick) {
    return {3, -1, tick, {static_cast<unsigned char>(controller), static_cast<unsigned char>(value)}};
}
ev pc(int program, int tick) { return {4, -1, tick, {static_cast<unsigned char>(program)}}; }
ev meta(int type, bytes data, int tick) { return {7, type, tick, std::move(data)}; }

// A sequence under construction, then under writing: events are appended
// first, then start() makes a fresh note cursor, every list's position on its
// first event, as the layouts do.
struct track {
    std::unique_ptr<midiseq> seq;
    std::deque<bytes> data; // event data lives here, as it lives in the file image
    // Null until start() runs, so write() must not be called before it.
    std::unique_ptr<mmlnotecursor> notes;
    settings run;

    explicit track(std::int32_t listcount) : seq(newmidiseq(listcount)) {}

    void add(std::int32_t list, const ev &e) {
        // A deque's push_back leaves its existing elements in place, so the data pointers handed
        // to earlier events stay valid as more are added.
        data.push_back(e.data);
        const bytes &block = data.back();
        // An event without data, such as the end of a track, goes in with length 0 and a null
        // pointer.
        appendevent(*seq, list,
                    midievent{e.kind, e.metatype, e.tick, static_cast<std::int32_t>(block.size()),
                              block.empty() ? nullptr : block.data()});
    }

    void start(const settings &with = {}) {
        // Replaces the whole cursor: called between two blocks, it would lose the note and written
        // tick that the second block has to continue from.
        notes = newmmlnotecursor(seq->listcount);
        run = with;
    }

    // One writetrack call; its complete text. Checks that the list's position
    // is left on the first event after the split tick, or null.
    std::string write(std::int32_t list, std::int32_t splittick, bool cutflag, std::int32_t timebase = 96) {
        mmlstream out;
        openmmlstream(out, nullptr, 64); // small buffer: lines cross flushes
        writetrack(out, *seq, *notes, run, timebase, splittick, list, cutflag);
        const eventlist &events = seq->lists[static_cast<std::size_t>(list)];
        std::size_t expected = 0;
        // Stops at the first event past the split instead of counting the events within it, so
        // list order decides even where ticks decrease. An event at the split tick is already
        // passed; with none left, the result is the event count.
        while (expected < events.count && events.records[expected].tick <= splittick)
            ++expected;
        EXPECT_EQ(notes->position[static_cast<std::size_t>(list)], expected)
            << "position after split " << splittick;
        return mmltext(out);
    }
};

struct call {
    // The block's last tick, itself included; the calls of a row give rising ticks.
    std::int32_t splittick;
    // True writes a sounding note up to the split and leaves its remainder to later calls; false
    // holds the note back until the block in which it ends.
    bool cutflag;
    std::string written;
};

struct trackcase {
    const char *name;
    std::vector<ev> events;
    std::vector<call> calls;
    std::int32_t timebase = 96;
    // The one list that gets events, and the number in the "Tr" label. The track is built with one
    // list more than this index, and the lists before it stay empty. A row that sets it has to
    // spell out the timebase first, as the fields are filled in order.
    std::int32_t listindex = 0;
};

void runcases(const std::vector<trackcase> &cases, const settings &run = {}) {
    for (const trackcase &c : cases) {
        SCOPED_TRACE(c.name);
        track t(c.listindex + 1);
        for (const ev &e : c.events)
            t.add(c.listindex, e);
        t.start(run);
        for (const call &k : c.calls) {
            EXPECT_EQ(t.write(c.listindex, k.splittick, k.cutflag, c.timebase), k.written)
                << "split " << k.splittick << " cut " << k.cutflag;
        }
    }
}

// One note sounds at a time: a new note-on ends the note before it, and of notes at the same tick
// the last stays. A note-off counts only if it has the sounding note's number and a later tick
// than its note-on. That is why the repeated note with its note-on first still gives two quarters:
// the note-off at 96 falls on the new note's own tick and is passed over.
TEST(Track, NotesRestsAndEvents) {
    // A note is written once its end is known, so an event inside it comes out before it. Lengths
    // are split greedily from the longest value and a remainder under 3 ticks is dropped: the
    // overlap's first note lasts 94 ticks, 48+24+12+6+3 = 93, so 8^16^32^64^128. Rests run to the
    // split only while events remain: 384 - 96 = 288 is r2^4, then 720 - 384 = 336 is r2^4^8.
    runcases({
        {"ends within the block", {on(60, 0), off(60, 96)}, {{384, false, "Tr00 o4c4\n"}}},
        {"timebase 480", {on(60, 0), off(60, 480)}, {{1920, false, "Tr00 o4c4\n"}}, 480},
        {"rest up to the split, none after the last event",
         {on(60, 0), off(60, 96), pc(5, 720)},
         {{384, false, "Tr00 o4c4 r2^4\n"}, {768, false, "Tr00 r2^4^8 /*PC5*/\n"}}},
        {"event in silence",
         {cc(7, 100, 48), on(60, 96), off(60, 192)},
         {{384, false, "Tr00 r8 /*CC7 100*/ r8 o4c4\n"}}},
        {"event during a note",
         {on(60, 0), cc(7, 100, 48), off(60, 96)},
         {{384, false, "Tr00 /*CC7 100*/ o4c4\n"}}},
        {"event at the note's tick",
         {cc(7, 100, 0), on(60, 0), off(60, 192)},
         {{384, false, "Tr00 /*CC7 100*/ o4c2\n"}}},
        {"chord", {on(60, 0), on(64, 0), off(60, 96), off(64, 96)}, {{384, false, "Tr00 o4e4\n"}}},
        {"chord, note-offs swapped",
         {on(60, 0), on(64, 0), off(64, 96), off(60, 96)},
         {{384, false, "Tr00 o4e4\n"}}},
        {"overlap",
         {on(60, 0), on(64, 94), off(60, 96), off(64, 192)},
         {{384, false, "Tr00 o4c8^16^32^64^128 o4e4\n"}}},
        {"short gap",
         {on(60, 0), off(60, 90), on(62, 96), off(62, 192)},
         {{384, false, "Tr00 o4c8^16^32^64 r64 o4d4\n"}}},
        {"repeated note",
         {on(60, 0), off(60, 96), on(60, 96), off(60, 192)},
         {{384, false, "Tr00 o4c4 o4c4\n"}}},
        {"repeated note, note-on first",
         {on(60, 0), on(60, 96), off(60, 96), off(60, 192)},
         {{384, false, "Tr00 o4c4 o4c4\n"}}},
        {"note-off of another note", {on(60, 0), off(62, 96), off(60, 192)}, {{384, false, "Tr00 o4c2\n"}}},
        {"zero-length note",
         {on(60, 96), off(60, 96), on(62, 192), off(62, 288)},
         {{384, false, "Tr00 r4 o4c4 o4d4\n"}}},
        {"zero-length note last in the list", {on(60, 96), off(60, 96)}, {{384, false, "Tr00 r4\n"}}},
        {"note-off with nothing sounding", {cc(7, 1, 0), off(60, 96)}, {{384, false, "Tr00 /*CC7 1*/ r4\n"}}},
        {"damaged note byte is a rest", {on(200, 0), off(200, 96)}, {{384, false, "Tr00 r4\n"}}},
    });
}

// A block without items gives an empty string, with no label and no line end. A note that no later
// note-on or note-off ends is not written at all, not even at a cut, and no rest is written in its
// place.
TEST(Track, Splits) {
    // A 480-tick note cut at 384 gives 384 and 96 ticks, c1 and c4. Cut at 96 instead, it gives
    // c4, then nothing at the plain split at 384, then the other 384 ticks as c1. In the far-ahead
    // silence the last rest is 1000 - 768 = 232 ticks: 192+24+12+3 = 231, hence r2^16^32^128.
    runcases({
        {"note across a plain split",
         {on(60, 0), off(60, 480)},
         {{384, false, ""}, {768, false, "Tr00 o4c1^4\n"}}},
        {"note across a cut",
         {on(60, 0), off(60, 480)},
         {{384, true, "Tr00 o4c1\n"}, {768, false, "Tr00 o4c4\n"}}},
        {"cut, then a plain split",
         {on(60, 0), off(60, 480)},
         {{96, 1, "Tr00 o4c4\n"}, {384, false, ""}, {768, false, "Tr00 o4c1\n"}}},
        {"events at the split tick belong to the block",
         {on(60, 0), off(60, 384), on(62, 384), off(62, 480)},
         {{384, false, "Tr00 o4c1\n"}, {768, false, "Tr00 o4d4\n"}}},
        {"split tick 0 with a cut",
         {on(60, 0), off(60, 96), pc(5, 400)},
         {{0, true, ""}, {384, false, "Tr00 o4c4 r2^4\n"}, {768, false, "Tr00 r32^128 /*PC5*/\n"}}},
        {"split tick 0 with an event at 0",
         {pc(5, 0), pc(6, 96)},
         {{0, true, "Tr00 /*PC5*/\n"}, {384, false, "Tr00 r4 /*PC6*/\n"}}},
        {"silence with the next event far ahead",
         {pc(5, 0), pc(6, 1000)},
         {{0, true, "Tr00 /*PC5*/\n"},
          {384, false, "Tr00 r1\n"},
          {768, false, "Tr00 r1\n"},
          {1152, false, "Tr00 r2^16^32^128 /*PC6*/\n"}}},
        {"a note-on never ended", {on(60, 0)}, {{384, false, ""}, {768, true, ""}}},
        {"a note-on never ended, events after it",
         {on(60, 0), pc(5, 500)},
         {{384, false, ""}, {768, true, "Tr00 /*PC5*/\n"}, {1152, true, ""}}},
        {"finished list",
         {on(60, 0), off(60, 96)},
         {{384, false, "Tr00 o4c4\n"}, {768, true, ""}, {1152, false, ""}}},
        {"empty list", {}, {{0, true, ""}, {384, false, ""}}},
    });
}

TEST(Track, LabelsAndMetaEvents) {
    // The tempo bytes 0x07A120 are 500000 microseconds a quarter, hence t120. The label pads the
    // list number to at least two digits and lets it grow to three.
    runcases({
        {"meta events of a later track",
         {meta(0x51, {0x07, 0xA1, 0x20}, 0), on(60, 0), off(60, 96), meta(0x2F, {}, 96)},
         {{384, false, "Tr01 t120 o4c4 /*TrackEnd*/\n"}},
         96,
         1},
        {"a tempo event in the list neither splits nor cuts",
         {on(60, 0), meta(0x51, {0x07, 0xA1, 0x20}, 48), off(60, 96)},
         {{384, false, "Tr02 t120 o4c4\n"}},
         96,
         2},
        {"list 12", {on(60, 0), off(60, 96)}, {{384, false, "Tr12 o4c4\n"}}, 96, 12},
        {"list 100", {on(60, 0), off(60, 96)}, {{384, false, "Tr100 o4c4\n"}}, 96, 100},
        {"list 12, a rest first", {pc(1, 96)}, {{384, false, "Tr12 r4 /*PC1*/\n"}}, 96, 12},
    });
}

// A notice of rights inside a track line is a "#MAKER " line of its own: the
// line so far ends before it, and the next item opens a new labelled line.
TEST(Track, NoticeOfRightsStandsOnItsOwnLine) {
    const bytes me{'M', 'e'}, you{'Y', 'o', 'u'};
    // A notice during a note comes out before the note, like other events. With no line open yet,
    // it needs no line end before it, and after the last item no empty labelled line follows.
    runcases({
        {"during a note, and after the last item",
         {on(60, 0), meta(0x02, me, 48), off(60, 96), cc(7, 1, 96), meta(0x02, you, 96)},
         {{384, false, "#MAKER Me*/\nTr01 o4c4 /*CC7 1*/\n#MAKER You*/\n"}},
         96,
         1},
        {"between items, and two in a row",
         {pc(5, 0), meta(0x02, me, 0), meta(0x02, you, 0), pc(6, 0), on(60, 0), off(60, 96)},
         {{384, false, "Tr01 /*PC5*/\n#MAKER Me*/\n#MAKER You*/\nTr01 /*PC6*/ o4c4\n"}},
         96,
         1},
        {"before a rest, and in a later block",
         {meta(0x02, me, 0), pc(5, 96), meta(0x02, you, 400), pc(6, 500)},
         {{384, false, "#MAKER Me*/\nTr01 r4 /*PC5*/ r2^4\n"},
          {768, false, "Tr01 r32^128\n#MAKER You*/\nTr01 r4^128 /*PC6*/\n"}},
         96,
         1},
    });
}

// Below the smallest unit (15 ticks at timebase 480) a note is written with
// the note value 128, and a rest is left out; the written tick moves on in
// either case.
TEST(Track, ItemsBelowTheSmallestUnit) {
    // In the third row the 10-tick rest is left out but counted as written, so the next rest is
    // 1920 - 10 = 1910 ticks, 1905 in note values from r2 down to r128. Were the 10 ticks still
    // owed, it would be r1.
    runcases({
        {"short note, short gap",
         {on(60, 0), off(60, 10), on(62, 20), off(62, 500)},
         {{1920, false, "Tr00 o4c128 o4d4\n"}},
         480},
        {"short rest before an event",
         {cc(7, 100, 10), on(60, 10), off(60, 490)},
         {{1920, false, "Tr00 /*CC7 100*/ o4c4\n"}},
         480},
        {"a short rest alone writes no line",
         {pc(5, 0), pc(6, 2000)},
         {{0, true, "Tr00 /*PC5*/\n"},
          {10, false, ""},
          {1920, false, "Tr00 r2^4^8^16^32^64^128\n"},
          {3840, false, "Tr00 r32^128 /*PC6*/\n"}},
         480},
        {"the short end of a cut note",
         {on(60, 0), off(60, 1930)},
         {{1920, true, "Tr00 o4c1\n"}, {3840, false, "Tr00 o4c128\n"}},
         480},
    });
}

// Each list keeps its own state from block to block, and the calls for one
// list do not change what another writes: written block by block for all
// lists, or all blocks of one list first, the lines are the same.
TEST(Track, StateCarriesFromBlockToBlockAndListsStayApart) {
    const std::vector<ev> lists[3] = {
        {on(60, 0), off(60, 480), on(62, 500), off(62, 600), pc(5, 800)},
        {pc(9, 100), on(64, 200), off(64, 900)},
        {},
    };
    // Only the split ticks and cut flags are used here; the texts to compare with stand in the
    // table below.
    const call splits[] = {{384, false, ""}, {768, true, ""}, {1152, false, ""}, {1536, true, ""}};
    // List 1's note runs from 200 to 900. The plain split at 384 holds it back, the cut at 768
    // writes 568 ticks (384+96+48+24+12+3 = 567), and the block after it the remaining 132 as
    // 96+24+12.
    const std::string expected[3][4] = {
        {"", "Tr00 o4c1^4 r32^64 o4d4^128 r4^8^16\n", "Tr00 r16^64 /*PC5*/\n", ""},
        {"Tr01 r4^128 /*PC9*/ r4^128\n", "Tr01 o4e1^4^8^16^32^128\n", "Tr01 o4e4^16^32\n", ""},
        {"", "", "", ""},
    };
    // Writing uses up the cursor, so each order of calls needs a newly built track. start() comes
    // after the events of all three lists are in.
    auto build = [&lists] {
        auto t = std::make_unique<track>(3);
        for (std::int32_t i = 0; i < 3; ++i) {
            for (const ev &e : lists[i])
                t->add(i, e);
        }
        t->start();
        return t;
    };

    auto interleaved = build();
    for (int b = 0; b < 4; ++b) {
        for (std::int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(interleaved->write(i, splits[b].splittick, splits[b].cutflag), expected[i][b])
                << "list " << i << " block " << b;
        }
    }
    auto pertrack = build();
    // Lists run backwards here, so list 0 is written after the others have reached their ends;
    // state leaking between lists would show in its lines.
    for (std::int32_t i = 2; i >= 0; --i) {
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(pertrack->write(i, splits[b].splittick, splits[b].cutflag), expected[i][b])
                << "list " << i << " block " << b;
        }
    }
}

settings withgrid() {
    settings run;
    run.grid = true;
    return run;
}

// On the grid (/Q, 3 ticks a 128th at timebase 96) each item runs from the
// written position to the grid point of its end, so lengths that the ticks
// cannot express do not drift; a note takes at least one 128th and pushes
// the next item, and the next rest takes the push back.
TEST(Track, GridLengths) {
    // A tick's grid point is tick × 32 / timebase, halves up. Ticks 4, 8 and 12 fall on 1, 3 and
    // 4, so the notes take 1, 2 and 1 units. In the fast hits two notes fill units 0 to 2 although
    // the second ends on point 1; the event at tick 12, point 4, then gets a rest of 2 units, r64.
    // The minimum of one unit does not apply to the remainder of a note already partly written:
    // cut at 96 and ended at 97, both point 32, it adds nothing.
    runcases(
        {
            {"no drift",
             {on(60, 0), off(60, 4), on(62, 4), off(62, 8), on(64, 8), off(64, 12)},
             {{384, false, "Tr00 o4c128 o4d64 o4e128\n"}}},
            {"fast hits push, the rest takes it back",
             {on(60, 0), off(60, 1), on(62, 1), off(62, 2), pc(5, 12), pc(6, 15)},
             {{384, false, "Tr00 o4c128 o4d128 r64 /*PC5*/ r128 /*PC6*/\n"}}},
            {"a rest eaten by the push writes nothing",
             {on(60, 0), off(60, 1), on(62, 1), off(62, 2), pc(5, 6)},
             {{384, false, "Tr00 o4c128 o4d128 /*PC5*/\n"}}},
            {"halves up: tick 1 is one 128th at timebase 64",
             {pc(5, 1), on(60, 1), off(60, 3)},
             {{256, false, "Tr00 r128 /*PC5*/ o4c128\n"}},
             64},
            {"whole notes and the rest of the units",
             {on(60, 0), off(60, 1173)},
             {{1536, false, "Tr00 o4c1^1^1^32^64^128\n"}}},
            {"a cut note's halves add up on the grid",
             {on(60, 0), off(60, 480)},
             {{100, true, "Tr00 o4c4^128\n"}, {768, false, "Tr00 o4c2^4^8^16^32^64^128\n"}}},
            {"the rest of a cut note on the grid point of the cut writes nothing",
             {on(60, 0), off(60, 97), on(62, 97), off(62, 192)},
             {{96, true, "Tr00 o4c4\n"}, {384, false, "Tr00 o4d4\n"}}},
            {"so does the rest of a note cut twice",
             {on(60, 0), off(60, 97), on(62, 97), off(62, 192)},
             {{48, true, "Tr00 o4c8\n"}, {96, true, "Tr00 o4c8\n"}, {384, false, "Tr00 o4d4\n"}}},
            {"a cut on the grid point of the note's onset carries it over whole",
             {on(60, 95), off(60, 192)},
             {{96, true, "Tr00 r4\n"}, {384, false, "Tr00 o4c4\n"}}},
            {"a note within one grid point across a cut is one 128th",
             {on(60, 95), off(60, 97), on(62, 192), off(62, 288)},
             {{96, true, "Tr00 r4\n"}, {384, false, "Tr00 o4c128 r8^16^32^64^128 o4d4\n"}}},
            {"silence up to a split",
             {pc(5, 0), pc(6, 500)},
             {{100, false, "Tr00 /*PC5*/ r4^128\n"},
              {200, false, "Tr00 r4^64\n"},
              {768, false, "Tr00 r2^4^32 /*PC6*/\n"}}},
            {"a note-off at its note-on's tick is still ignored",
             {on(60, 0), off(60, 0), on(62, 96), off(62, 192)},
             {{384, false, "Tr00 o4c4 o4d4\n"}}},
            {"decreasing ticks of a damaged file",
             {on(60, 96), off(60, 192), on(62, 10), off(62, 20), pc(5, 0)},
             {{384, false, "Tr00 r4 o4c4 o4d128 /*PC5*/\n"}}},
        },
        withgrid());
}

// The written tick has to start at 0 for silence before a list's first event to come out as a
// rest, and no note may count as sounding before the first note-on.
TEST(Track, NewCursorStartsSilentAtTickZero) {
    auto notes = newmmlnotecursor(3);
    // Asserted, not just expected, because the loop indexes both vectors up to 3.
    ASSERT_EQ(notes->lastnote.size(), 3u);
    ASSERT_EQ(notes->writtento.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notes->lastnote[i].kind, nokind);
        EXPECT_EQ(notes->writtento[i], 0);
    }
    // A sequence without lists is allowed and gives a cursor with empty state.
    EXPECT_TRUE(newmmlnotecursor(0)->lastnote.empty());
    EXPECT_TRUE(newmmlnotecursor(0)->writtento.empty());
}

} // namespace
} // namespace mmlscribe
