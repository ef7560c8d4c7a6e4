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
#include <span>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "gamereader.h"
#include "mmlscribe/convert.h"
#include "mmlscribe/scores.h"
#include "model/gamedialect.h"
#include "read/smf.h"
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
    EXPECT_EQ(gamepitchof(5), 29);
    EXPECT_EQ(gamepitchof(127), 115);
    EXPECT_EQ(gamepitchof(60), 60);
}

// The song is made list by list as the score places each: a channel's
// loudness set in a later track still reaches the notes of an earlier one,
// its program every voice of the channel, a tempo at the start (which /M
// writes into its first track) is kept, and each voice's notes lie together
// in order.
TEST(GameSong, EachVoiceHoldsItsTrackWithTheLoudnessAndProgramOfItsChannel) {
    const bytes conductor = tempo(0, 400000) + endoftrack(0);
    bytes first = ev(0, {0xC0, 40});
    for (unsigned char k = 0; k < 4; ++k)
        first = first + ev(0, {0x90, static_cast<unsigned char>(60 + k), 127}) +
                ev(96, {0x80, static_cast<unsigned char>(60 + k), 0});
    const bytes second = ev(0, {0x90, 20, 100}) + ev(96, {0x80, 20, 0}) + ev(96, {0xB0, 7, 64});
    const bytes third = ev(0, {0xB1, 11, 32}) + ev(0, {0x91, 60, 127}) + ev(0, {0x91, 64, 127}) +
                        ev(48, {0x81, 60, 0}) + ev(0, {0x81, 64, 0});
    const bytes file = header(1, 4, 96) + track(conductor) + track(first + endoftrack(0)) +
                       track(second + endoftrack(0)) + track(third + endoftrack(0));
    const gamesong song = gamesongof(readsmfimage(file), 96, mabinogi::parts);

    ASSERT_EQ(song.voices.size(), 4u);
    ASSERT_EQ(song.notes, 7u);
    ASSERT_EQ(song.voicenotes.size(), song.notes);
    const std::vector<std::size_t> counts = {4, 1, 1, 1};
    const std::vector<std::int32_t> lists = {1, 2, 3, 3}, channels = {0, 0, 1, 1},
                                    programs = {40, 40, -1, -1};
    std::size_t begin = 0;
    for (std::size_t v = 0; v < song.voices.size(); ++v) {
        EXPECT_EQ(song.voices[v].first, begin) << v;
        EXPECT_EQ(notesof(song, v).size(), counts[v]) << v;
        EXPECT_EQ(song.voices[v].list, lists[v]) << v;
        EXPECT_EQ(song.voices[v].channel, channels[v]) << v;
        EXPECT_EQ(song.voices[v].program, programs[v]) << v;
        begin += counts[v];
    }
    // The third track sets the first channel's volume at the third quarter.
    const std::span<const gamenote> melody = notesof(song, 0);
    for (std::size_t k = 0; k < melody.size(); ++k) {
        EXPECT_EQ(melody[k].start, static_cast<std::int64_t>(96 * k));
        EXPECT_EQ(melody[k].end, static_cast<std::int64_t>(96 * (k + 1)));
        EXPECT_EQ(melody[k].pitch, 60 + k);
        EXPECT_EQ(melody[k].volume, gamevolumeof(127, k < 2 ? 127 : 64, 127)) << k;
    }
    EXPECT_EQ(notesof(song, 1)[0].volume, gamevolumeof(100, 127, 127));
    EXPECT_EQ(notesof(song, 1)[0].pitch, gamepitchof(20));
    EXPECT_EQ(song.octavemoved, gamepitchof(20) != 20 ? 1u : 0u);
    for (std::size_t v : {2, 3})
        EXPECT_EQ(notesof(song, v)[0].volume, gamevolumeof(127, 127, 32)) << v;
    ASSERT_EQ(song.tempos.size(), 1u);
    EXPECT_EQ(song.tempos[0].at, 0);
    EXPECT_EQ(song.tempos[0].bpm, 150);
    EXPECT_EQ(song.end, 4 * 96);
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

TEST(GameRoundTrip, EveryNoteAtItsPlaceOnScrollsThatFit) {
    for (int division : {96, 480, 1000})
        for (const std::vector<std::string> &switches : std::vector<std::vector<std::string>>{
                 {"/Gmabinogi"}, {"/Gmabinogi", "/RP"}, {"/Gmabinogi+song", "/RP"}, {"/Gmabinogi", "/RA"}}) {
            const testing::gamecheck c = testing::checkgame(longsong(division, 40), switches);
            EXPECT_EQ(c.faults, "") << division << " " << switches.back();
            EXPECT_EQ(c.found, c.notes) << division << " " << switches.back();
            EXPECT_GT(c.scrolls, 1u) << division << " " << switches.back();
            EXPECT_EQ(c.moved, 2u); // the lowest and the highest note
            EXPECT_EQ(c.temposfound, c.tempos);
            EXPECT_GT(c.tempos, 30u);
        }
}

// Six voices (two scores) of sixteenths without a rest, and a tempo change a
// tick after the start of every quarter: no part can take one where it
// stands, so each moves, in both scores and in every span tried on the way.
TEST(GameSummary, EveryTempoMovedCountsOnceHoweverManyScoresOrAttemptsMoveIt) {
    constexpr int quarters = 400;
    bytes t0;
    for (int k = 0; k < quarters; ++k)
        t0 = t0 + tempo(k == 0 ? 1 : 96, static_cast<std::uint32_t>(400000 + 1000 * (k % 50)));
    bytes song = header(1, 7, 96) + track(t0 + endoftrack(0));
    for (unsigned char ch = 0; ch < 6; ++ch) {
        bytes t;
        for (int n = 0; n < 4 * quarters; ++n) {
            const auto pitch = static_cast<unsigned char>(48 + (n * 7 + ch * 5) % 36);
            t = t + ev(0, {static_cast<unsigned char>(0x90 | ch), pitch, 100}) +
                ev(24, {static_cast<unsigned char>(0x80 | ch), pitch, 0});
        }
        song = song + track(t + endoftrack(0));
    }
    settings run;
    const conversion c = convertwith(song, {"/Gmabinogi"}, run);
    ASSERT_EQ(c.status, 0);
    EXPECT_NE(c.text.find(" 2 scores of "), std::string::npos) << c.text.substr(0, 300);
    EXPECT_EQ(c.text.find(" 1 scroll,"), std::string::npos) << c.text.substr(0, 300);
    EXPECT_NE(c.text.find(std::to_string(quarters) + " tempi moved by a few ticks"), std::string::npos)
        << c.text.substr(0, 600);
}

// Played-in notes just after the bar lines where Practice scrolls split: a
// note that starts a few ticks after its scroll's start, where no rest can
// stand, goes to the start or a 64th after it, whichever is nearer its place
// in the file, not the place it was moved to for fewer characters (which may
// lie two ticks further, over a 128th in all).
TEST(GameRoundTrip, AScrollsFirstNoteStaysWithinA128thOfItsPlace) {
    int faulty = 0;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        std::uint64_t state = seed * 7919 + 1;
        auto draw = [&](int lo, int hi) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return lo + static_cast<int>((state >> 33) % static_cast<std::uint64_t>(hi - lo + 1));
        };
        bytes t;
        std::int32_t last = 0;
        auto note = [&](std::int32_t on, std::int32_t off, int pitch) {
            const auto p = static_cast<unsigned char>(pitch);
            t = t + ev(static_cast<std::uint32_t>(on - last), {0x90, p, 100}) +
                ev(static_cast<std::uint32_t>(off - on), {0x80, p, 0});
            last = off;
        };
        for (std::int32_t bar = 0; bar < 24 * 384; bar += 384) {
            std::int32_t at = std::max(last, bar + draw(1, 5));
            while (at < bar + 384 - 30) {
                const std::int32_t length = draw(10, 40);
                note(at, at + length, draw(60, 80));
                at = last + draw(0, 12);
            }
            // The last note of the bar ends on the bar line or a few ticks before.
            const std::int32_t end = bar + 384 - draw(0, 6);
            if (end - at >= 6) note(at, end, 70);
        }
        const bytes song = header(0, 1, 96) + track(t + endoftrack(0));
        for (const std::vector<std::string> &switches :
             std::vector<std::vector<std::string>>{{"/Gmabinogi", "/RP"}, {"/Gmabinogi+song", "/RP"}}) {
            const testing::gamecheck c = testing::checkgame(song, switches);
            EXPECT_GT(c.scrolls, 3u);
            if (c.faults.empty() || ++faulty > 3) continue;
            ADD_FAILURE() << "seed " << seed << " " << switches.front() << ": " << c.faults.substr(0, 300);
        }
    }
    EXPECT_EQ(faulty, 0);
}

// A tempo change every eighth and twelve tracks, all but one resting through
// the middle of the song: the tempo map stands in every score, whole
// scrolls hold nothing else, and the text of all scores together is many
// times the file's, more than is held as it is while the summary waits.
TEST(GameRoundTrip, EveryScoreCarriesTheTempoMapWhereItRests) {
    constexpr int bars = 64;
    bytes t0;
    for (int k = 0; k < 8 * bars; ++k)
        t0 = t0 + tempo(k == 0 ? 0 : 48, static_cast<std::uint32_t>(300000 + 4001 * ((k * 37) % 101)));
    bytes song = header(1, 13, 96) + track(t0 + endoftrack(0));
    for (unsigned char k = 0; k < 12; ++k) {
        const auto ch = static_cast<unsigned char>(k < 9 ? k : k + 1); // no drums
        bytes t;
        std::uint32_t wait = 0;
        for (int bar = 0; bar < bars; ++bar) {
            if (ch != 1 && bar >= 16 && bar < 48) {
                wait += 384;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const auto pitch = static_cast<unsigned char>(48 + (bar * 5 + k * 7 + ch * 3) % 36);
                t = t + ev(wait, {static_cast<unsigned char>(0x90 | ch), pitch, 100}) +
                    ev(72, {static_cast<unsigned char>(0x80 | ch), pitch, 0});
                wait = 24;
            }
        }
        song = song + track(t + endoftrack(0));
    }
    for (const std::vector<std::string> &switches :
         std::vector<std::vector<std::string>>{{"/Gmabinogi"}, {"/Gmabinogi+song", "/RP"}}) {
        const testing::gamecheck c = testing::checkgame(song, switches);
        EXPECT_EQ(c.faults, "") << switches.back();
        EXPECT_EQ(c.found, c.notes) << switches.back();
        EXPECT_EQ(c.temposfound + c.temposmoved, c.tempos) << switches.back();
        EXPECT_GT(c.tempos, 500u);
        settings run;
        const conversion out = convertwith(song, switches, run);
        ASSERT_EQ(out.status, 0);
        const scorereading read = readscores(out.text, run);
        std::map<std::int32_t, std::map<std::int64_t, std::int32_t>> byscore;
        for (const scrolltempo &t : read.tempos)
            byscore[read.scrolls[t.scroll].score][t.at] = t.bpm;
        ASSERT_GT(byscore.size(), 2u) << switches.back();
        for (const auto &[score, tempos] : byscore)
            EXPECT_EQ(tempos, byscore.begin()->second) << "score " << score << " " << switches.back();
    }
}

TEST(GameRoundTrip, TheDemoAndTheSeeds) {
    const bytes demo = testing::readbytes(std::filesystem::path(MMLSCRIBE_SOURCE_DIR) / "examples/demo.mid");
    const testing::gamecheck c = testing::checkgame(demo, {"/Gmabinogi", "/RP"});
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
