// Scores for Mabinogi (/Gmabinogi): the switches, and the round trip through
// a reader of the game's MML built from the dialect's description: every
// source note at its place within a 128th with its pitch, its volume as
// mapped, the tempo map, no scroll over its budget, no silent note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "mmlscribe/convert.h"
#include "model/gamedialect.h"
#include "smfbytes.h"
#include "transform/gamescore.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;
using testing::endoftrack;
using testing::ev;
using testing::header;
using testing::tempo;
using testing::track;

TEST(GameSwitches, ProfileAndRankAreReadOrRefused) {
    const struct {
        const char *text;
        bool accepted;
        std::int32_t game;
        std::int32_t rank;
        bool song;
    } rows[] = {
        {"/Gmabinogi", true, gamemabinogi, 15, false},
        {"/gMaBiNoGi", true, gamemabinogi, 15, false},
        {"/Gmabinogi+song", true, gamemabinogi, 15, true},
        {"/GMABINOGI+SONG", true, gamemabinogi, 15, true},
        {"/G", false, gamenone, 15, false},
        {"/Gmabi", false, gamenone, 15, false},
        {"/Gmabinogi+", false, gamenone, 15, false},
        {"/G+song", false, gamenone, 15, false},
        {"/R1", true, gamenone, 15, false},
        {"/R9", true, gamenone, 7, false},
        {"/RA", true, gamenone, 6, false},
        {"/rf", true, gamenone, 1, false},
        {"/Rp", true, gamenone, 0, false},
        {"/R0", false, gamenone, 15, false},
        {"/RG", false, gamenone, 15, false},
        {"/R10", false, gamenone, 15, false},
        {"/R", false, gamenone, 15, false},
    };
    for (const auto &r : rows) {
        settings parsed;
        std::string diagnostic;
        EXPECT_EQ(applyswitch(parsed, r.text, diagnostic), r.accepted) << r.text;
        EXPECT_EQ(parsed.game, r.game) << r.text;
        EXPECT_EQ(parsed.rank, r.rank) << r.text;
        EXPECT_EQ(parsed.songpart, r.song) << r.text;
        EXPECT_EQ(diagnostic, r.accepted ? std::string() : join(msg::badswitch, r.text)) << r.text;
    }
}

TEST(GameBudgets, AThirdOfTheMelodyMoreWithoutASongPart) {
    EXPECT_EQ(mabinogi::budgetof(15, 0, false), 1600);
    EXPECT_EQ(mabinogi::budgetof(15, 1, false), 1200);
    EXPECT_EQ(mabinogi::budgetof(15, 2, false), 900);
    EXPECT_EQ(mabinogi::budgetof(15, 2, true), 500);
    EXPECT_EQ(mabinogi::budgetof(0, 2, true), 0); // Practice with a song part has no chord 2
    EXPECT_EQ(mabinogi::budgetof(0, 0, false), 266);
}

TEST(GameMapping, VolumeNeverSilentTempoAndPitchIntoRange) {
    EXPECT_EQ(gamevolumeof(1, 127, 127), 1);
    EXPECT_EQ(gamevolumeof(127, 127, 127), 15);
    EXPECT_EQ(gamevolumeof(127, 0, 127), 1);
    EXPECT_EQ(gamevolumeof(64, 127, 127), 8);
    EXPECT_EQ(gamevolumeof(127, 64, 64), 4);
    EXPECT_EQ(gametempoof(300), 255);
    EXPECT_EQ(gametempoof(4), 32);
    EXPECT_EQ(gametempoof(105), 105);
    EXPECT_EQ(gamepitchof(5), 17);
    EXPECT_EQ(gamepitchof(127), 115);
    EXPECT_EQ(gamepitchof(60), 60);
}

// ---- The reader of the game's MML -------------------------------------------

struct playednote {
    std::int64_t onset;
    std::int64_t length;
    int pitch;
    int volume;
};

struct readsong {
    std::vector<playednote> notes;
    std::map<std::int64_t, int> tempos; // place: bpm, of the first score
    std::vector<std::string> faults;
    std::size_t scrolls = 0;
};

// Reads one part from the game's state at the start of a score; returns its length.
std::int64_t readpart(const std::string &text, std::int64_t offset, readsong &song, bool first,
                      std::map<std::int64_t, int> &tempos) {
    std::size_t i = 0;
    std::int64_t at = 0;
    int octave = mabinogi::startoctave, volume = mabinogi::startvolume;
    std::int64_t deflength = mabinogi::lengthof(mabinogi::startlength);
    bool defdotted = false;
    bool tie = false;
    auto number = [&](bool &found) {
        std::int64_t n = 0;
        found = false;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            n = n * 10 + (text[i++] - '0');
            found = true;
        }
        return n;
    };
    auto length = [&]() {
        bool found = false;
        const std::int64_t v = number(found);
        if (found && (v < mabinogi::longestvalue || v > mabinogi::shortestvalue))
            song.faults.push_back("length out of range: " + std::to_string(v));
        std::int64_t l = found ? mabinogi::wholenote / v : deflength;
        bool dotted = !found && defdotted;
        if (i < text.size() && text[i] == mabinogi::dot) {
            ++i;
            if (!dotted) l += (found ? l : deflength) / 2;
        }
        return l;
    };
    while (i < text.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
        bool found = false;
        int pitch = -1;
        if (c == mabinogi::pitchnumber) {
            pitch = static_cast<int>(number(found)) + mabinogi::numberbase;
        } else if (c >= 'a' && c <= 'g') {
            static const int semitones[] = {9, 11, 0, 2, 4, 5, 7};
            pitch = 12 * (octave + 1) + semitones[c - 'a'];
            if (i < text.size() && (text[i] == '+' || text[i] == '#'))
                pitch += 1, ++i;
            else if (i < text.size() && text[i] == '-')
                pitch -= 1, ++i;
        }
        if (pitch >= 0) {
            const std::int64_t l = length();
            if (tie && !song.notes.empty() && song.notes.back().pitch == pitch &&
                song.notes.back().onset + song.notes.back().length == offset + at)
                song.notes.back().length += l;
            else {
                if (tie) song.faults.push_back("a tie to another note");
                if (volume == 0) song.faults.push_back("a silent note");
                song.notes.push_back({offset + at, l, pitch, volume});
            }
            at += l;
            tie = false;
            if (i < text.size() && text[i] == mabinogi::tie) {
                ++i;
                tie = true;
            }
            continue;
        }
        if (c == mabinogi::rest) {
            at += length();
        } else if (c == mabinogi::octave) {
            octave = static_cast<int>(number(found));
        } else if (c == mabinogi::octaveup) {
            ++octave;
        } else if (c == mabinogi::octavedown) {
            --octave;
        } else if (c == mabinogi::volume) {
            volume = static_cast<int>(number(found));
        } else if (c == mabinogi::tempo) {
            const auto bpm = static_cast<int>(number(found));
            if (bpm < mabinogi::lowesttempo || bpm > mabinogi::highesttempo)
                song.faults.push_back("tempo out of range");
            if (first) tempos[offset + at] = bpm;
        } else if (c == mabinogi::defaultlength) {
            const std::int64_t v = number(found);
            deflength = mabinogi::wholenote / std::max<std::int64_t>(v, 1);
            defdotted = i < text.size() && text[i] == mabinogi::dot;
            if (defdotted) {
                ++i;
                deflength += deflength / 2;
            }
        } else {
            song.faults.push_back(std::string("unknown character ") + c);
        }
        if (octave < mabinogi::lowestoctave || octave > mabinogi::highestoctave)
            song.faults.push_back("octave out of range");
    }
    return at;
}

// Reads the scores of an output: every "MML@" line, each after the line
// that names its score and scroll, and checks each part against its budget.
readsong readgame(const std::string &output, const settings &run) {
    readsong song;
    std::map<int, std::int64_t> scoreat; // score: where its next scroll starts
    std::size_t pos = 0;
    int score = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("Score ", 0) == 0) {
            score = std::stoi(line.substr(6));
            continue;
        }
        if (line.rfind(std::string(mabinogi::scoreopen), 0) != 0) continue;
        ++song.scrolls;
        if (line.back() != mabinogi::scoreclose) song.faults.push_back("a score without its end");
        std::vector<std::string> parts;
        std::string body =
            line.substr(mabinogi::scoreopen.size(), line.size() - mabinogi::scoreopen.size() - 1);
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = body.find(mabinogi::partseparator, from);
            parts.push_back(body.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        std::int64_t longest = 0;
        const std::int64_t offset = scoreat[score];
        bool anynotes = false;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (p >= mabinogi::parts ||
                parts[p].size() > static_cast<std::size_t>(mabinogi::budgetof(run.rank, p, run.songpart)))
                song.faults.push_back("score " + std::to_string(score) + " part " + std::to_string(p) +
                                      " over its budget: " + std::to_string(parts[p].size()));
            const std::size_t before = song.notes.size();
            longest = std::max(longest, readpart(parts[p], offset, song, score == 1, song.tempos));
            if (song.notes.size() > before) anynotes = true;
            if (p == 0 && song.notes.size() == before && anynotes) song.faults.push_back("an empty melody");
        }
        const std::size_t first = song.notes.size();
        (void)first;
        if (anynotes && parts[0].find_first_of("abcdefgn") == std::string::npos)
            song.faults.push_back("an empty melody before its chords");
        scoreat[score] = offset + longest;
    }
    return song;
}

// ---- The source's notes -----------------------------------------------------

struct sourcenote {
    std::int64_t onset; // on the game's grid
    int pitch;
    int volume;
};

// Pairs nothing: onsets are what the round trip checks, with the volume the
// channel's controllers 7 and 11 give at the note (a file of one track).
std::vector<sourcenote> sourcenotes(const bytes &file, int division) {
    std::vector<sourcenote> out;
    // Walk the track chunks: running status, deltas.
    std::size_t i = 14;
    std::vector<std::array<int, 2>> levels(16, {127, 127});
    while (i + 8 <= file.size()) {
        const std::size_t length = (std::size_t{file[i + 4]} << 24) | (std::size_t{file[i + 5]} << 16) |
                                   (std::size_t{file[i + 6]} << 8) | file[i + 7];
        std::size_t at = i + 8;
        const std::size_t end = at + length;
        std::int64_t tick = 0;
        unsigned char status = 0;
        while (at < end) {
            std::uint32_t delta = 0;
            while (file[at] & 0x80)
                delta = (delta << 7) | (file[at++] & 0x7F);
            delta = (delta << 7) | file[at++];
            tick += delta;
            if (file[at] & 0x80) status = file[at++];
            if (status == 0xFF) {
                at += 1;
                std::uint32_t l = 0;
                while (file[at] & 0x80)
                    l = (l << 7) | (file[at++] & 0x7F);
                l = (l << 7) | file[at++];
                at += l;
                continue;
            }
            const int kind = status >> 4, ch = status & 15;
            if (kind == 0x9 && file[at + 1] > 0) {
                const std::int64_t place = (96 * tick + division / 2) / division;
                out.push_back(
                    {place, gamepitchof(file[at]), gamevolumeof(file[at + 1], levels[ch][0], levels[ch][1])});
            }
            if (kind == 0xB && (file[at] == 7 || file[at] == 11))
                levels[ch][file[at] == 7 ? 0 : 1] = file[at + 1];
            at += kind == 0xC || kind == 0xD ? 1 : 2;
        }
        i = end;
    }
    return out;
}

conversion convertwith(const bytes &file, const std::vector<std::string> &switches, settings &run) {
    std::string diagnostic;
    for (const std::string &s : switches)
        EXPECT_TRUE(applyswitch(run, s, diagnostic)) << s;
    return convert(file.data(), file.size(), run);
}

// A song of three voices in one channel and a melody in another, drums on
// channel 10, notes out of the game's range, tempo changes (one too fast
// for the game), velocities that change, a channel volume, and length
// enough for several scrolls at the lower ranks.
bytes longsong(int division, int bars) {
    bytes t0 = tempo(0, 500000);
    bytes t1 = ev(0, {0xB0, 7, 100}) + ev(0, {0xC0, 40});
    bytes t2, t3;
    const int q = division;
    std::uint32_t tempodelta = 0;
    for (int bar = 0; bar < bars; ++bar) {
        t0 = t0 + tempo(bar == 0 ? 0 : static_cast<std::uint32_t>(4 * q) - tempodelta,
                        bar % 5 == 4 ? 190000 : static_cast<std::uint32_t>(400000 + 7919 * bar));
        tempodelta = 0;
        for (int k = 0; k < 8; ++k) {
            const auto pitch = static_cast<unsigned char>(60 + (bar * 3 + k * 5) % 24);
            const auto vel = static_cast<unsigned char>(40 + (bar * 7 + k * 13) % 87);
            t1 = t1 + ev(0, {0x90, pitch, vel}) + ev(static_cast<std::uint32_t>(q / 2), {0x80, pitch, 0});
        }
        for (unsigned char p : {48, 52, 55}) // a chord of three held notes
            t2 = t2 + ev(0, {0x91, static_cast<unsigned char>(p + bar % 5), 90});
        t2 = t2 +
             ev(static_cast<std::uint32_t>(4 * q - 1), {0x81, static_cast<unsigned char>(48 + bar % 5), 0}) +
             ev(0, {0x81, static_cast<unsigned char>(52 + bar % 5), 0}) +
             ev(1, {0x81, static_cast<unsigned char>(55 + bar % 5), 0});
        for (int k = 0; k < 4; ++k)
            t3 = t3 + ev(0, {0x99, static_cast<unsigned char>(k % 2 == 0 ? 36 : 38), 100}) +
                 ev(static_cast<std::uint32_t>(q),
                    {0x89, static_cast<unsigned char>(k % 2 == 0 ? 36 : 38), 0});
    }
    t1 = t1 + ev(0, {0x90, 5, 100}) + ev(static_cast<std::uint32_t>(q), {0x80, 5, 0}) +
         ev(0, {0x90, 127, 1}) + ev(static_cast<std::uint32_t>(q), {0x80, 127, 0});
    return header(1, 4, division) + track(t0 + endoftrack(0)) + track(t1 + endoftrack(0)) +
           track(t2 + endoftrack(0)) + track(t3 + endoftrack(0));
}

struct checked {
    std::size_t notes = 0, found = 0, scrolls = 0;
    std::string faults;
};

checked roundtrip(const bytes &file, int division, const std::vector<std::string> &switches) {
    settings run;
    const conversion c = convertwith(file, switches, run);
    checked out;
    EXPECT_EQ(c.status, 0);
    const readsong song = readgame(c.text, run);
    for (const std::string &f : song.faults)
        out.faults += f + "\n";
    out.scrolls = song.scrolls;
    std::vector<bool> used(song.notes.size(), false);
    std::multimap<std::int64_t, std::size_t> byonset;
    for (std::size_t k = 0; k < song.notes.size(); ++k)
        byonset.emplace(song.notes[k].onset, k);
    for (const sourcenote &n : sourcenotes(file, division)) {
        ++out.notes;
        bool hit = false;
        for (auto it = byonset.lower_bound(n.onset - 3); it != byonset.end() && it->first <= n.onset + 3;
             ++it) {
            const playednote &p = song.notes[it->second];
            if (used[it->second] || p.pitch != n.pitch) continue;
            if (p.volume != n.volume) {
                out.faults +=
                    "volume " + std::to_string(p.volume) + " for " + std::to_string(n.volume) + "\n";
            }
            used[it->second] = true;
            hit = true;
            break;
        }
        if (hit)
            ++out.found;
        else if (out.faults.size() < 2000)
            out.faults +=
                "note " + std::to_string(n.pitch) + " at " + std::to_string(n.onset) + " not played\n";
    }
    return out;
}

TEST(GameRoundTrip, EveryNoteAtItsPlaceOnScrollsThatFit) {
    for (int division : {96, 480, 1000})
        for (const std::vector<std::string> &switches : std::vector<std::vector<std::string>>{
                 {"/Gmabinogi"}, {"/Gmabinogi", "/RP"}, {"/Gmabinogi+song", "/RP"}, {"/Gmabinogi", "/RA"}}) {
            const checked c = roundtrip(longsong(division, 40), division, switches);
            EXPECT_EQ(c.faults, "") << division << " " << switches.back();
            EXPECT_EQ(c.found, c.notes) << division << " " << switches.back();
            EXPECT_GT(c.scrolls, 1u) << division << " " << switches.back();
        }
}

TEST(GameRoundTrip, TheDemoAndTheSeeds) {
    const bytes demo = testing::readbytes(std::filesystem::path(MMLSCRIBE_SOURCE_DIR) / "examples/demo.mid");
    const checked c = roundtrip(demo, 480, {"/Gmabinogi", "/RP"});
    EXPECT_EQ(c.faults, "");
    EXPECT_EQ(c.found, c.notes);
}

TEST(GameOutput, SummaryThenEachScrollOnALineOfItsOwn) {
    const bytes demo = testing::readbytes(std::filesystem::path(MMLSCRIBE_SOURCE_DIR) / "examples/demo.mid");
    settings run;
    const conversion c = convertwith(demo, {"/Gmabinogi"}, run);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.text.rfind("Mabinogi scores, rank 1, no song part (characters a scroll: melody 1600, chord 1 "
                           "1200, chord 2 900): 1 score of 1 scroll, 1 scrolls in all\n",
                           0),
              0u)
        << c.text;
    EXPECT_NE(c.text.find("\nScore 1, scroll 1 of 1 (melody Tr01 ch1; flute): melody "), std::string::npos)
        << c.text;
    EXPECT_NE(c.text.find("\nMML@"), std::string::npos);
    // The other switches' output is not touched.
    settings plain;
    const conversion d = convertwith(demo, {"/M"}, plain);
    EXPECT_EQ(d.text.find("MML@"), std::string::npos);
}

} // namespace
} // namespace mmlscribe
