// MML for a compiler (/M): the spelling of lengths, and whole conversions of
// small files whose every character is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mmlscribe/convert.h"
#include "model/dialect.h"
#include "smfbytes.h"
#include "transform/compilerscore.h"
#include "write/compilerspell.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;

// The note values of the compiler's MML, longest first.
constexpr const auto &notevalues = compilermml.notevalues;
constexpr std::size_t notevaluecount = compilermml.notevaluecount;

// The index of a default length as "l" takes it ("8", "8.").
std::size_t defaultof(const std::string &text) {
    for (std::size_t d = 0; d < defaultlengthcount(); ++d)
        if (defaultlengthtext(d) == text) return d;
    ADD_FAILURE() << "no default l" << text;
    return 0;
}

// The 384ths of a default length's text.
std::int64_t defaultunits(const std::string &text) {
    std::int64_t value = 384 / std::stoi(text), sum = value;
    for (std::size_t k = text.find('.'); k < text.size(); ++k)
        sum += value >>= 1;
    return sum;
}

TEST(CompilerLengths, TheDefaultsAreTheNoteValuesThenTheDottedOnesOfNewLengths) {
    // A dotted value whose length a plain one has (l3. is l2) is no default.
    std::vector<std::string> texts;
    for (std::size_t d = 0; d < defaultlengthcount(); ++d)
        texts.push_back(defaultlengthtext(d));
    EXPECT_EQ(texts, (std::vector<std::string>{"1",  "2",  "3",  "4",  "6",   "8",   "12",  "16",
                                               "24", "32", "48", "64", "96",  "128", "192", "384",
                                               "1.", "2.", "4.", "8.", "16.", "32.", "64."}));
    for (std::size_t d = 0; d < notevaluecount; ++d)
        EXPECT_EQ(defaultof(std::to_string(notevalues[d])), d);
}

TEST(CompilerLengths, FewestCharactersForEachDefault) {
    struct testcase {
        std::int64_t length; // 384ths
        const char *defaultvalue;
        const char *text;
    };
    const testcase cases[] = {
        {96, "4", ""},                  // the default goes without its number
        {96, "8", "4"},                 //
        {144, "4", "."},                // a dot on the default
        {144, "8", "4."},               //
        {32, "4", "12"},                // an eighth-note triplet
        {64, "4", "6"},                 // a quarter-note triplet
        {120, "4", "^16"},              // the default, then a tie
        {1, "4", "384"},                // the finest unit
        {3, "4", "128"},                //
        {95, "4", "6^16^96.."},         // 64 + 24 + 7
        {384, "1", ""},                 //
        {384 * 6 + 96, "1", "^^^.^.."}, // beyond the table: whole notes first
        {384 * 6 + 96, "4", "1^1^1^1.^1.."},
        {72, "8.", ""},   // a dotted default goes without its number and its dot
        {144, "8.", "^"}, // and ties to itself
        {48, "8.", "8"},  // its own value undotted takes the number
        {84, "8.", "8.."},
        {36, "8.", "16."},
        {576, "1.", ""},
        {384, "1.", "1"},
        {384 * 6 + 96, "1.", "^^^^4"}, // dotted whole notes first beyond the table, without their number
    };
    for (const testcase &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " with l" + c.defaultvalue);
        const std::size_t d = defaultof(c.defaultvalue);
        const std::string text = lengthtext(c.length, d);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(lengthcost(c.length, d), static_cast<std::int64_t>(text.size()));
    }
}

TEST(CompilerLengths, EveryLengthAddsUpAndIsNoLongerThanTheGreedySpelling) {
    // Every length from 1 to past the table, under every default: the pieces
    // add up to the length, and the text is no longer than the greedy one
    // (the longest note value that fits, again and again, without dots).
    for (std::size_t d = 0; d < defaultlengthcount(); ++d)
        for (std::int64_t length = 1; length <= 384 * 5; ++length) {
            const std::string text = lengthtext(length, d);
            std::int64_t greedy = -1;
            for (std::int64_t rest = length; rest > 0;)
                for (std::int32_t n : notevalues)
                    if (384 / n <= rest) {
                        greedy += 1 + static_cast<std::int64_t>(std::to_string(n).size());
                        rest -= 384 / n;
                        break;
                    }
            std::int64_t sum = 0;
            for (std::size_t i = 0; i <= text.size();) {
                std::size_t end = text.find('^', i);
                if (end == std::string::npos) end = text.size();
                const std::string piece = text.substr(i, end - i);
                const std::size_t dots = std::min(piece.find('.'), piece.size());
                if (dots == 0 && defaultlengthtext(d).find('.') != std::string::npos) {
                    // Under a dotted default a piece without a number is the
                    // default and takes no dots.
                    ASSERT_EQ(piece, "") << text;
                    sum += defaultunits(defaultlengthtext(d));
                    i = end + 1;
                    continue;
                }
                std::int64_t value = 384 / (dots == 0 ? notevalues[d] : std::stoi(piece.substr(0, dots)));
                sum += value;
                for (std::size_t k = dots; k < piece.size(); ++k)
                    sum += value >>= 1;
                i = end + 1;
            }
            ASSERT_EQ(sum, length) << text << " with default " << defaultlengthtext(d);
            ASSERT_LE(static_cast<std::int64_t>(text.size()), greedy) << text;
        }
}

TEST(CompilerLengths, LengthsUpToFourWholeNotesTakeSixteenCharactersAtMost) {
    // The writer sums the characters of these lengths per default in the
    // bytes of a word, which holds only while each is this short.
    for (std::size_t d = 0; d < defaultlengthcount(); ++d)
        for (std::int64_t length = 1; length <= 384 * 4; ++length)
            ASSERT_LE(lengthcost(length, d), 16) << length << " with default " << defaultlengthtext(d);
}

// ---- The moves of the notes, against a search of every way ------------------

// The weights of the moves, each length asked of the library once.
struct moveweights {
    const scoretrack &track;
    std::int64_t unit;
    std::map<std::pair<std::int64_t, bool>, std::int64_t> known;
    std::int64_t operator()(std::int64_t length, bool rest) {
        auto [at, added] = known.try_emplace({length, rest}, 0);
        if (added) at->second = moveweight(track, unit, length, rest);
        return at->second;
    }
};

// What the notes of track weigh when they stand as in moved, the rules of a
// move checked on the way: each start moved by earliest to latest units and
// each length changed by shortest to longest, a note starting no earlier
// than the note before it ended or than the commands before it, and ending
// no later than the command after it; -1 where moved breaks one. A command
// stands before a note when its place is no later than the note's unmoved
// start. The rests from the last note's end on, and from the start of the
// track to the first commands, do not count.
std::int64_t weighmoved(const scoretrack &track, const std::vector<scorenote> &moved, std::int64_t unit,
                        moveweights &weigh) {
    const std::vector<scorecommand> &commands = track.commands;
    std::int64_t total = 0, lastend = 0, fixedat = 0;
    bool fixed = true; // no note since the start or the last commands
    std::size_t c = 0;
    for (std::size_t j = 0; j < moved.size(); ++j) {
        const scorenote &n = track.notes[j], &m = moved[j];
        const std::int64_t shift = m.start - n.start;
        const std::int64_t change = (m.end - m.start) - (n.end - n.start);
        if (shift % unit != 0 || shift / unit < n.earliest || shift / unit > n.latest) return -1;
        if (change % unit != 0 || change / unit < n.shortest || change / unit > n.longest) return -1;
        if (c < commands.size() && commands[c].at <= n.start) {
            if (!fixed) {
                if (lastend > commands[c].at) return -1;
                total += weigh(commands[c].at - lastend, true);
            }
            while (c < commands.size() && commands[c].at <= n.start)
                fixedat = commands[c++].at;
            fixed = true;
        }
        const std::int64_t from = fixed ? fixedat : lastend;
        if (m.start < from) return -1;
        if (c < commands.size() && m.end > commands[c].at) return -1;
        total += weigh(m.start - from, true) + weigh(m.end - m.start, false);
        fixed = false;
        lastend = m.end;
    }
    return total;
}

// The fewest characters of every way to move the notes, or -1 when there is none.
std::int64_t fewestmoved(const scoretrack &track, std::int64_t unit, moveweights &weigh) {
    std::vector<scorenote> moved = track.notes;
    std::int64_t fewest = -1;
    auto tryfrom = [&](auto &self, std::size_t j) -> void {
        if (j == moved.size()) {
            const std::int64_t w = weighmoved(track, moved, unit, weigh);
            if (w >= 0 && (fewest < 0 || w < fewest)) fewest = w;
            return;
        }
        const scorenote &n = track.notes[j];
        for (std::int64_t s = n.earliest; s <= n.latest; ++s)
            for (std::int64_t l = n.shortest; l <= n.longest; ++l) {
                moved[j].start = n.start + s * unit;
                moved[j].end = n.end + (s + l) * unit;
                self(self, j + 1);
            }
    };
    tryfrom(tryfrom, 0);
    return fewest;
}

// A small deterministic generator, the same on every platform.
struct lcg {
    std::uint64_t state;
    std::int64_t range(std::int64_t low, std::int64_t high) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(high - low + 1));
    }
};

// A track of a few notes on the grid of 384ths or of 128ths, of lengths
// near the common note values, that may move as the score lets them, with
// commands before, between and after them; now and then a note that starts
// before the one before it ends, as the wrapped ticks of a damaged file give.
struct movecase {
    scoretrack track;
    std::int64_t unit;
};

movecase newmovecase(lcg &random) {
    scoretrack t;
    const std::int64_t unit = random.range(0, 1) == 0 ? 1 : 3;
    const std::int64_t bases[] = {12, 24, 32, 48, 64, 72, 96, 144, 192, 288, 384};
    const std::int64_t count = random.range(1, 4);
    std::int64_t at = unit * random.range(0, 3);
    for (std::int64_t i = 0; i < count; ++i) {
        if (random.range(0, 3) == 0) t.commands.push_back({at, 1, commandkind::program, 0});
        if (random.range(0, 19) == 0) at -= unit; // damaged
        const std::int64_t base = bases[random.range(0, std::size(bases) - 1)];
        const std::int64_t length = std::max(unit, (base / unit + random.range(-3, 3)) * unit);
        scorenote n{at, at + length, 60, 100};
        if (random.range(0, 3) != 0) {
            n.earliest = static_cast<std::int8_t>(-random.range(0, 1));
            n.latest = static_cast<std::int8_t>(random.range(0, 1));
            n.shortest = static_cast<std::int8_t>(-std::min(random.range(0, 3), length / unit - 1));
            n.longest = static_cast<std::int8_t>(random.range(0, 3));
        }
        t.notes.push_back(n);
        at = n.end + unit * (random.range(0, 2) == 0 ? random.range(0, 40) : random.range(0, 2));
        if (random.range(0, 4) == 0)
            t.commands.push_back({n.end + unit * random.range(0, 2), 2, commandkind::tempo, 0});
    }
    // In order, as the score gives them; none before the track's start.
    std::stable_sort(t.commands.begin(), t.commands.end(),
                     [](const scorecommand &a, const scorecommand &b) { return a.at < b.at; });
    for (scorecommand &c : t.commands)
        c.at = std::max<std::int64_t>(c.at, 0);
    return {t, unit};
}

TEST(CompilerMoves, TheNotesMoveToTheFewestCharactersOfAnyWay) {
    lcg random{2027};
    spellwork work;
    int moved = 0, kept = 0;
    for (int i = 0; i < 3000; ++i) {
        const movecase made = newmovecase(random);
        const scoretrack &track = made.track;
        const std::int64_t unit = made.unit;
        SCOPED_TRACE("case " + std::to_string(i));
        moveweights weigh{track, unit, {}};
        // The search stops at the first note that starts before the last
        // ended, or whose commands do: the damaged files' wrapped ticks.
        bool damaged = false, movable = false;
        std::int64_t lastend = 0;
        std::size_t c = 0;
        for (const scorenote &n : track.notes) {
            if (c < track.commands.size() && track.commands[c].at <= n.start &&
                track.commands[c].at < lastend)
                damaged = true;
            while (c < track.commands.size() && track.commands[c].at <= n.start)
                ++c;
            damaged = damaged || n.start < lastend;
            movable = movable || n.earliest != 0 || n.latest != 0 || n.shortest != 0 || n.longest != 0;
            lastend = n.end;
        }
        const std::int64_t fewest = movable && !damaged ? fewestmoved(track, unit, weigh) : -1;
        scoretrack result = track;
        const bool took = movescorenotes(result, unit, work);
        ASSERT_EQ(took, fewest >= 0) << "movable " << movable << ", damaged " << damaged;
        if (!took) {
            for (std::size_t j = 0; j < track.notes.size(); ++j) {
                EXPECT_EQ(result.notes[j].start, track.notes[j].start);
                EXPECT_EQ(result.notes[j].end, track.notes[j].end);
            }
            ++kept;
            continue;
        }
        EXPECT_EQ(weighmoved(track, result.notes, unit, weigh), fewest);
        ++moved;
    }
    // Both outcomes came up often enough to mean something.
    EXPECT_GT(moved, 1000);
    EXPECT_GT(kept, 300);
}

// What /M writes for a file, with the extra switches.
std::string compiled(const bytes &file, bool grid = false, std::int32_t gridnotes = 0) {
    settings run;
    run.compiler = true;
    run.grid = grid;
    run.gridnotes = gridnotes;
    conversion c = convert(file.data(), file.size(), run);
    EXPECT_EQ(c.status, 0) << c.diagnostics;
    return c.text;
}

TEST(CompilerOutput, TripletsAtDivision480AreTwelfthsAndSixths) {
    using namespace testing;
    bytes t;
    for (unsigned char k = 0; k < 3; ++k)
        t = t + ev(0, {0x90, static_cast<unsigned char>(60 + 2 * k), 100}) +
            ev(160, {0x80, static_cast<unsigned char>(60 + 2 * k), 0});
    for (unsigned char k = 0; k < 3; ++k)
        t = t + ev(0, {0x90, static_cast<unsigned char>(72 - k), 100}) +
            ev(320, {0x80, static_cast<unsigned char>(72 - k), 0});
    const bytes file = header(0, 1, 480) + track(t + endoftrack(0));
    EXPECT_EQ(compiled(file), "C1q8l12o4cdel6<c>ba+\n");
    // On the 128th grid a triplet is 11, 10 and 11 128ths, so that nothing
    // drifts. The grid of twelfths holds them exactly.
    EXPECT_EQ(compiled(file, true), "C1q8l32o4c^..d^.e^..<c8^^128>b8^.a+8^.\n");
    EXPECT_EQ(compiled(file, true, 64), "C1q8l32o4c^.d^^e^.<c8^.>b8^a+8^.\n");
    EXPECT_EQ(compiled(file, true, 12), "C1q8l12o4cdel6<c>ba+\n");
}

TEST(CompilerOutput, VoicesVelocitiesOctavesCommandsAndDrums) {
    using namespace testing;
    // A chord with program, volume and expression (the expression while all
    // three notes sound, so it takes a track of its own), octave moves of two
    // and four, pan, a velocity of 1, channel pressure, a drum note of one
    // tick on channel 10, a pitch bend and system exclusive (left out).
    const bytes t = ev(0, {0xC0, 5}) + ev(0, {0xB0, 7, 100}) + ev(0, {0x90, 60, 100}) +
                    ev(0, {0x90, 64, 80}) + ev(0, {0x90, 67, 80}) + ev(240, {0xB0, 11, 90}) +
                    ev(240, {0x80, 60, 0}) + ev(0, {0x80, 64, 0}) + ev(0, {0x80, 67, 0}) +
                    ev(0, {0x90, 36, 110}) + ev(480, {0x80, 36, 0}) + ev(0, {0xB0, 10, 0}) +
                    ev(0, {0x90, 84, 1}) + ev(240, {0x80, 84, 0}) + ev(0, {0xE0, 0, 64}) + ev(0, {0xD0, 30}) +
                    ev(0, {0x99, 36, 127}) + ev(1, {0x89, 36, 0}) + ev(0, {0xF0, 2, 1, 0xF7}) + endoftrack(0);
    const bytes file = header(0, 1, 480) + track(t);
    EXPECT_EQ(compiled(file), "/* left out: 1 pitch bend, 1 system exclusive */\n"
                              "C1q8@5v100o4cu110>>cp-64u1o6c8D30;\n"
                              "C1q8u80o4e;\n"
                              "C1q8u80o4g;\n"
                              "C1r8E90;\n"
                              "C10q8rr.u127o2c384\n");
    // A note of 0 units on the grid lasts one unit.
    EXPECT_NE(compiled(file, true).find("C10q8rr.u127o2c128\n"), std::string::npos);
}

// Chords of two notes, a quarter each, one after the other on channel 1 (or
// channel 10 for drums): each note as (pitch, velocity), in file order.
bytes chords(const std::vector<std::vector<std::pair<int, int>>> &steps, unsigned char channel = 0) {
    using namespace testing;
    bytes t;
    for (const auto &chord : steps) {
        for (const auto &[pitch, velocity] : chord)
            t = t + ev(0, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(pitch),
                           static_cast<unsigned char>(velocity)});
        for (std::size_t k = 0; k < chord.size(); ++k)
            t = t + ev(k == 0 ? 240 : 0, {static_cast<unsigned char>(0x80 | channel),
                                          static_cast<unsigned char>(chord[k].first), 0});
    }
    return header(0, 1, 480) + track(t + endoftrack(0));
}

// A note goes to the free voice where it adds the fewest characters, not to
// the lowest free voice, as the voice split gives it: the one that has its
// velocity, then the one in its octave, and where every free voice needs a
// velocity, the one whose velocity comes again last.
TEST(CompilerOutput, ANoteGoesToTheFreeVoiceWhereItAddsFewestCharacters) {
    struct testcase {
        const char *what;
        bytes file;
        const char *text;
    };
    const testcase cases[] = {
        {"the voice of its velocity", chords({{{60, 100}, {64, 80}}, {{67, 80}, {72, 100}}}),
         "C1q8o4c8<c8;\n"
         "C1q8u80o4e8g8\n"},
        {"the voice of its octave", chords({{{48, 100}, {72, 100}}, {{74, 100}, {50, 100}}}),
         "C1q8o3c8d8;\n"
         "C1q8o5c8d8\n"},
        // The off-beat's 60 overwrites the 80 rather than the 100, which
        // the next beat plays first.
        {"the velocity that comes again last",
         chords(
             {{{36, 100}, {42, 80}}, {{42, 60}}, {{38, 100}, {42, 80}}, {{42, 60}}, {{36, 100}, {42, 80}}}),
         "C1q8l8o2crdrc;\n"
         "C1q8l8u80o2f+u60f+u80f+u60f+u80f+\n"},
    };
    for (const testcase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compiled(c.file), c.text);
    }
    // The voice split keeps its own choice, the lowest free voice.
    settings run;
    run.voices = run.grid = true;
    EXPECT_EQ(convert(cases[0].file.data(), cases[0].file.size(), run).text, "/*Tr16: voice 1 of Tr00*/\n"
                                                                             "Tr00 o4c8 o4g8\n"
                                                                             "Tr16 o4e8 o5c8\n"
                                                                             "/*TrackEnd*/\n"
                                                                             "\n"
                                                                             "/*1:02:000*/\n");
}

TEST(CompilerOutput, TempoTrackNamesChannelsOfOneTrackAndWhatIsLeftOut) {
    using namespace testing;
    // Track 0: a name that holds "*/", tempo changes at 0 and at a half note,
    // a marker. Track 1: a name, notes on channel 1 with running status
    // (a note-off as a note-on of velocity 0), a note on channel 2, a
    // channel-mode controller and polyphonic pressure.
    const bytes t0 = meta(0, 0x03, text("So*/")) + tempo(0, 500000) + tempo(960, 600000) +
                     meta(0, 0x06, text("A")) + endoftrack(0);
    const bytes t1 = meta(0, 0x03, text("Pno")) + ev(0, {0x90, 60, 100}) + ev(480, {60, 0}) +
                     ev(0, {62, 100}) + ev(0, {0x91, 50, 100}) + ev(480, {0x80, 62, 0}) +
                     ev(0, {0x81, 50, 0}) + ev(0, {0xB0, 121, 0}) + ev(0, {0xA0, 60, 10}) + endoftrack(0);
    const bytes file = header(1, 2, 480) + track(t0) + track(t1);
    EXPECT_EQ(compiled(file), "/* left out: 1 polyphonic pressure, 1 channel mode message, 1 meta event */\n"
                              "/*So* /*/t120r2t100;\n"
                              "/*Pno*/C1q8o4cd;\n"
                              "/*Pno*/C2q8ro3d\n");
    // Tempo at the start only: in the first track, before its notes.
    const bytes once = header(1, 2, 480) + track(tempo(0, 400000) + endoftrack(0)) +
                       track(ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) + endoftrack(0));
    EXPECT_EQ(compiled(once), "C1q8t150o4c\n");
}

TEST(CompilerOutput, CommandsStandBetweenTheNotesOfTheirVoice) {
    using namespace testing;
    // Two voices; a program change where voice 0 holds a note and voice 1
    // starts one goes to voice 1, before its note; a controller in the rest
    // of voice 0 splits that rest; one at the end of voice 0's note follows it.
    const bytes t = ev(0, {0x90, 60, 100}) + ev(240, {0xC0, 9}) + ev(0, {0x90, 64, 100}) +
                    ev(240, {0x80, 60, 0}) + ev(0, {0xB0, 1, 20}) + ev(240, {0xB0, 1, 30}) +
                    ev(240, {0x80, 64, 0}) + endoftrack(0);
    const bytes file = header(0, 1, 480) + track(t);
    EXPECT_EQ(compiled(file), "C1q8o4cB1,20r8B1,30;\nC1q8r8@9o4e.\n");
}

TEST(CompilerOutput, NotesMoveByAUnitWhereThatSpellsShorter) {
    using namespace testing;
    // At division 96 a tick is a 384th. A note a tick late and two short, and
    // one a tick short, are written on the beat and whole (within half a
    // 128th of the onset, a 128th of the length); of the third, four ticks
    // after the second and two short, the rest before it and its length
    // move by a tick each. On a grid coarser than the 128th nothing moves:
    // the third starts on the 64th that its onset rounds to.
    const bytes t = ev(1, {0x90, 60, 100}) + ev(94, {0x80, 60, 0}) + ev(1, {0x90, 62, 100}) +
                    ev(95, {0x80, 62, 0}) + ev(4, {0x90, 64, 100}) + ev(92, {0x80, 64, 0}) + endoftrack(0);
    const bytes file = header(0, 1, 96) + track(t);
    EXPECT_EQ(compiled(file), "C1q8o4cdr96e8...\n");
    EXPECT_EQ(compiled(file, true, 64), "C1q8o4cdr64e8...\n");
}

TEST(CompilerOutput, TheExampleOfTheReadme) {
    using namespace testing;
    const int q = 480;
    const bytes t0 =
        meta(0, 0x03, text("Waltz")) + tempo(0, 500000) + meta(0, 0x58, {3, 2, 24, 8}) + endoftrack(0);
    bytes melody = meta(0, 0x03, text("Violin")) + ev(0, {0xC0, 40}) + ev(0, {0xB0, 7, 100});
    const struct {
        unsigned char pitch, velocity;
        std::uint32_t length;
    } notes[] = {{76, 96, q},     {79, 80, q / 2}, {77, 80, q / 2}, {76, 80, q},
                 {74, 96, 2 * q}, {72, 80, q / 3}, {74, 80, q / 3}, {76, 80, q / 3}};
    for (const auto &n : notes)
        melody = melody + ev(0, {0x90, n.pitch, n.velocity}) + ev(n.length, {0x80, n.pitch, 0});
    const bytes chords = ev(0, {0xC1, 0}) + ev(0, {0x91, 48, 70}) + ev(0, {0x91, 52, 60}) +
                         ev(0, {0x91, 55, 60}) + ev(3 * q, {0x81, 48, 0}) + ev(0, {0x81, 52, 0}) +
                         ev(0, {0x81, 55, 0}) + ev(0, {0x91, 43, 70}) + ev(0, {0x91, 50, 60}) +
                         ev(0, {0x91, 53, 60}) + ev(0, {0xE1, 0, 70}) + ev(3 * q, {0x81, 43, 0}) +
                         ev(0, {0x81, 50, 0}) + ev(0, {0x81, 53, 0});
    const bytes file =
        header(1, 3, q) + track(t0) + track(melody + endoftrack(0)) + track(chords + endoftrack(0));
    EXPECT_EQ(compiled(file), "/* left out: 1 pitch bend, 1 meta event */\n"
                              "/*Waltz*//*Violin*/C1q8t120@40v100u96o5eu80g8f8el12u96d2u80cde;\n"
                              "C2q8@0l2.u70o3c>g;\n"
                              "C2q8l2.u60o3ed;\n"
                              "C2q8l2.u60o3gf\n");
}

TEST(CompilerOutput, EmptyFileAndLongNotes) {
    using namespace testing;
    EXPECT_EQ(compiled(header(0, 1, 96) + track(endoftrack(0))), "");
    // Nine whole notes and a quarter: six dotted whole notes with "l1.",
    // each a tie alone, and a note that nothing ends lasts to the end of
    // the song.
    const bytes t =
        ev(0, {0x90, 60, 100}) + ev(96 * 37, {0x80, 60, 0}) + ev(0, {0x90, 62, 100}) + endoftrack(96);
    EXPECT_EQ(compiled(header(0, 1, 96) + track(t)), "C1q8l1.o4c^^^^^^4d4\n");
}

TEST(CompilerSwitches, BadInputGetsTheDiagnosticsItGetsWithoutM) {
    using namespace testing;
    const bytes note = ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0});
    const bytes longdelta = header(0, 1, 96) + track(bytes{0x80, 0x80, 0x80, 0x00, 0x90, 60, 100} +
                                                     ev(96, {0x80, 60, 0}) + endoftrack(0));
    const bytes inputs[] = {
        header(0, 1, 96) + text("MTrk") + be(100, 4) + bytes{0x00, 0x90},  // a track cut short
        header(0, 1, 96),                                                  // a track missing
        bytes{'M', 'T', 'h', 'd'},                                         // a header cut short
        header(0, 1, 96) + track(bytes{0x00, 0x3C, 0x64} + endoftrack(0)), // no running status
        longdelta,                                                         // a warning, then it converts
        header(0, 1, 0) + track(note + endoftrack(0)),                     // no usable timebase
    };
    for (const bytes &file : inputs) {
        settings plain, m;
        m.compiler = true;
        const conversion a = convert(file.data(), file.size(), plain);
        const conversion b = convert(file.data(), file.size(), m);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.diagnostics, a.diagnostics);
        if (a.status != 0) EXPECT_EQ(b.text, "");
    }
}

TEST(CompilerSwitches, TheGridNumberNeedsMAndOtherSwitchesChangeNothingUnderIt) {
    using namespace testing;
    const bytes demo =
        readbytes(std::filesystem::path(__FILE__).parent_path().parent_path() / "examples/demo.mid");
    const bytes chords =
        header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + ev(0, {0x90, 64, 100}) + ev(40, {0x80, 60, 0}) +
                                 ev(50, {0x80, 64, 0}) + endoftrack(0));
    for (const bytes *file : {&demo, &chords}) {
        auto text = [&](settings run) {
            conversion c = convert(file->data(), file->size(), run);
            EXPECT_EQ(c.status, 0);
            return c.text;
        };
        // Without /M a grid number leaves the 128th grid of /Q as it is.
        settings q;
        q.grid = true;
        for (bool voices : {false, true}) {
            q.voices = voices;
            const std::string plain = text(q);
            for (std::int32_t n : {1, 64, 384}) {
                settings numbered = q;
                numbered.gridnotes = n;
                EXPECT_EQ(text(numbered), plain);
            }
        }
        // Under /M, /P, /S, /O and /V change nothing; /T does.
        settings m;
        m.compiler = true;
        settings all = m;
        all.pertrack = all.voices = true;
        all.splitevery = 3;
        all.splitoffset = 2;
        EXPECT_EQ(text(all), text(m));
        settings slower = m;
        slower.tnum = 1;
        slower.tden = 2;
        EXPECT_NE(text(slower), text(m));
    }
}

TEST(CompilerSwitches, AGridNumberIsANoteValueOfTheDialect) {
    // /Q<n> takes exactly the note values that /M spells, and /Q alone the
    // grid of 128ths; digits past the number's range make no switch either.
    for (std::int64_t n = 0; n <= 1000; ++n) {
        settings run;
        std::string diagnostic;
        const bool taken = applyswitch(run, "/Q" + std::to_string(n), diagnostic);
        EXPECT_EQ(taken, isnotevalue(compilermml, n)) << n;
        if (taken) EXPECT_EQ(gridunitof(run.grid, run.gridnotes), compilermml.wholenote / n) << n;
    }
    settings run;
    std::string diagnostic;
    EXPECT_FALSE(applyswitch(run, "/Q38400000000000000000000", diagnostic));
    EXPECT_TRUE(applyswitch(run, "/Q", diagnostic));
    EXPECT_EQ(gridunitof(run.grid, run.gridnotes), compilermml.wholenote / 128);
}

} // namespace
} // namespace mmlscribe
