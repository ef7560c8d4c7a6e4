// The parts of the game's scores as the spelling engine writes them from
// the game's dialect: the pieces it has beyond /M's (lengths that drop a
// remainder, a tie that restates the note, notes by number, a tie across a
// tempo change), and every part read back by the library's reader of the
// game's scores as it was planned.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mmlscribe/scores.h"
#include "model/gamedialect.h"
#include "write/gamespell.h"

namespace mmlscribe {
namespace {

partnote noteat(std::int64_t start, std::int64_t end, std::uint8_t pitch, std::uint8_t volume = 8,
                bool tied = false) {
    return partnote{start, end, pitch, volume, tied};
}

std::string spelled(const partplan &part) {
    std::string text;
    const std::size_t characters = spellgamepart(part, text);
    EXPECT_EQ(characters, text.size());
    return text;
}

TEST(GameSpelling, ThePiecesOfTheGamesDialect) {
    struct testcase {
        const char *what;
        partplan part;
        const char *text;
    };
    const testcase cases[] = {
        {"a quarter at the start: nothing but its name", {0, 96, {noteat(0, 96, 60)}, {}}, "c"},
        {"a tie restates the note", {0, 120, {noteat(0, 120, 60)}, {}}, "c&c16"},
        {"a rest of 7 ticks drops the remainder of 384 / 49", {0, 103, {noteat(7, 103, 60)}, {}}, "r49c"},
        {"sixty-fourths under l64, 6 ticks each",
         {0,
          36,
          {noteat(0, 6, 60), noteat(6, 12, 62), noteat(12, 18, 64), noteat(18, 24, 65), noteat(24, 30, 67),
           noteat(30, 36, 69)},
          {}},
         "l64cdefga"},
        {"a dotted default",
         {0, 576, {noteat(0, 144, 60), noteat(144, 288, 62), noteat(288, 432, 64), noteat(432, 576, 65)}, {}},
         "l4.cdef"},
        {"a note far from the octave by number, which leaves the octave as it was",
         {0, 288, {noteat(0, 96, 60), noteat(96, 192, 96), noteat(192, 288, 62)}, {}},
         "cn84d"},
        {"a note tied across a tempo change",
         {0, 192, {noteat(0, 96, 60, 8, true), noteat(96, 192, 60)}, {{96, 150}}},
         "c&t150c"},
        {"volume and octave before the note", {0, 96, {noteat(0, 96, 72, 12)}, {}}, "v12>c"},
        {"seven whole notes past the table: dotted whole ones under l1.",
         {0, 7 * 384, {noteat(0, 7 * 384, 60)}, {}},
         "l1.c&c&c1&c&c"},
    };
    for (const testcase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spelled(c.part), c.text);
    }
}

// The notes of a part as the reader plays them: onset+length:pitch/volume,
// and the tempi.
std::string playedof(const std::string &melody) {
    const scorereading r = readscores("MML@" + melody + ",,;", settings{});
    std::string out;
    for (const scrollnote &n : r.notes)
        out += std::to_string(n.onset) + "+" + std::to_string(n.length) + ":" + std::to_string(n.pitch) +
               "/" + std::to_string(n.volume) + " ";
    for (const scrolltempo &t : r.tempos)
        if (t.at != 0 || t.bpm != mabinogi::starttempo)
            out += "t" + std::to_string(t.at) + "=" + std::to_string(t.bpm) + " ";
    for (const std::string &f : r.faults)
        out += "FAULT " + f + " ";
    return out;
}

// The notes of a plan as the reader gives them: a tie across a tempo change
// joins two notes of the plan, which the reader gives apart at the change.
std::string plannedof(const partplan &part) {
    std::string out;
    for (const partnote &n : part.notes)
        out += std::to_string(n.start) + "+" + std::to_string(n.end - n.start) + ":" +
               std::to_string(n.pitch) + "/" + std::to_string(n.volume) + " ";
    for (const parttempo &t : part.tempos)
        out += "t" + std::to_string(t.at) + "=" + std::to_string(t.bpm) + " ";
    return out;
}

TEST(GameSpelling, RandomPartsPlayAsPlanned) {
    std::uint64_t state = 12345;
    auto next = [&](std::uint64_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % below;
    };
    // Lengths of every kind: the grid's, the played-in ones of a few ticks
    // off, the shortest, and long ones past four whole notes.
    const std::int64_t lengths[] = {6,  7,  8,  10,  11,  13,  16,  23,  24,  32,   36,  48,
                                    72, 95, 96, 100, 144, 192, 288, 384, 576, 2000, 3000};
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        partplan part;
        std::int64_t at = 0;
        const std::uint64_t count = 1 + next(30);
        std::uint8_t pitch = 60;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (next(3) == 0) at += lengths[next(std::size(lengths) - 2)]; // a rest before it
            if (next(4) != 0) pitch = static_cast<std::uint8_t>(24 + next(96));
            const std::int64_t length = lengths[next(std::size(lengths))];
            const auto volume = static_cast<std::uint8_t>(1 + next(15));
            const bool tied = i + 1 < count && next(6) == 0;
            part.notes.push_back(noteat(at, at + length, pitch, volume, tied));
            at += length;
            if (tied) {
                part.tempos.push_back({at, static_cast<std::int32_t>(32 + next(224))});
                const std::int64_t more = lengths[next(std::size(lengths))];
                part.notes.push_back(noteat(at, at + more, pitch, volume));
                at += more;
                ++i;
            }
        }
        part.to = at + (next(2) == 0 ? 0 : 96);
        const std::string text = spelled(part);
        EXPECT_EQ(playedof(text), plannedof(part)) << text;
    }
}

} // namespace
} // namespace mmlscribe
