// The library's reader of the game's scores (readscores): what each piece of
// the dialect plays, how scrolls and scores join into a song, and what it
// reports of a text the game would not take, without ever failing on one.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mmlscribe/convert.h"
#include "mmlscribe/scores.h"

namespace mmlscribe {
namespace {

// Every note of a reading as "onset+length:pitch/volume", one after another.
std::string notesof(const scorereading &r) {
    std::string out;
    for (const scrollnote &n : r.notes) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n.onset) + "+" + std::to_string(n.length) + ":" + std::to_string(n.pitch) +
               "/" + std::to_string(n.volume);
    }
    return out;
}

std::string faultsof(const scorereading &r) {
    std::string out;
    for (const std::string &f : r.faults)
        out += f + "\n";
    return out;
}

// One scroll of one part at a time: lengths on 96 ticks to the quarter,
// dots, dotted default lengths, ties, octaves, n, volume.
TEST(ScoreReader, EachPieceOfTheDialectPlaysAsTheGamePlaysIt) {
    const struct {
        const char *melody;
        const char *notes;
    } rows[] = {
        {"c", "0+96:60/8"}, // o4, l4, v8 where a part starts
        {"c1c2c3c64", "0+384:60/8 384+192:60/8 576+128:60/8 704+6:60/8"},
        {"c5c7", "0+76:60/8 76+54:60/8"},                 // the remainder dropped
        {"c4.c8.", "0+144:60/8 144+72:60/8"},             // one dot adds half
        {"l8.cc.c4", "0+72:60/8 72+72:60/8 144+96:60/8"}, // a dotted default is not dotted again
        {"l16c&c8&c", "0+96:60/8"},                       // ties join the same note
        {"c&d", "0+96:60/8 96+96:62/8"},                  // ...and no other
        {"o1co8b>c<<c", "0+96:24/8 96+96:119/8 192+96:120/8 288+96:96/8"},
        {"c+d#e-", "0+96:61/8 96+96:63/8 192+96:63/8"},
        {"n0n48n96l8n60.", "0+96:12/8 96+96:60/8 192+96:108/8 288+72:72/8"}, // n lasts the default length
        {"v15cv1dr2e", "0+96:60/15 96+96:62/1 384+96:64/1"},
        {"C4D", "0+96:60/8 96+96:62/8"}, // letters in either case
    };
    for (const auto &row : rows) {
        const scorereading r = readscores(std::string("MML@") + row.melody + ",,;", settings{});
        EXPECT_EQ(notesof(r), row.notes) << row.melody;
        ASSERT_EQ(r.scrolls.size(), 1u);
        EXPECT_EQ(r.scrolls[0].characters, (std::vector<std::size_t>{std::string(row.melody).size(), 0, 0}));
    }
}

// What the game would not take, or what a score of ours never holds, is
// named; the reading goes on past it.
TEST(ScoreReader, WhatTheGameWouldNotTakeIsNamed) {
    const struct {
        const char *text;
        const char *fault;
    } rows[] = {
        {"MML@c0,,;", "length 0 out of range"},   {"MML@c65,,;", "length 65 out of range"},
        {"MML@c4..,,;", "more than one dot"},     {"MML@o9c,,;", "o9 out of range"},
        {"MML@o8>c,,;", "octave 9 out of range"}, {"MML@o1<c,,;", "octave 0 out of range"},
        {"MML@v16c,,;", "v16 out of range"},      {"MML@v0c,,;", "a note at v0"},
        {"MML@t31c,,;", "t31 out of range"},      {"MML@t256c,,;", "t256 out of range"},
        {"MML@n97,,;", "n97 out of range"},       {"MML@n,,;", "n without its number"},
        {"MML@lc,,;", "l without its number"},    {"MML@c&d,,;", "a tie to another note"},
        {"MML@c x,,;", "\" \" is no command"},    {"MML@r,c,;", "notes without a melody"},
        {"MML@c,,", "no \";\" at its end"},       {"MML@c,,,,;", "more than 3 parts"},
        {"MML@c,,,c;", "more than 3 parts"},
    };
    for (const auto &row : rows) {
        const scorereading r = readscores(row.text, settings{});
        EXPECT_NE(faultsof(r).find(row.fault), std::string::npos) << row.text << "\n" << faultsof(r);
    }
    // A song part is a fourth part where the score has one.
    settings song;
    song.songpart = true;
    EXPECT_EQ(faultsof(readscores("MML@c,,,c;", song)), "");
    EXPECT_EQ(faultsof(readscores("MML@c,c,c;", settings{})), "");
}

// Each part is held to the budget of the rank: the melody of rank 1 without a
// song part holds 1600 characters, chord 2 of Practice with a song part none.
TEST(ScoreReader, EachPartAgainstTheBudgetOfItsRank) {
    std::string melody;
    for (int i = 0; i < 400; ++i)
        melody += "c16&";
    melody.pop_back();
    ASSERT_EQ(melody.size(), 1599u);
    EXPECT_EQ(faultsof(readscores("MML@" + melody + "c,,;", settings{})), "");
    EXPECT_NE(
        faultsof(readscores("MML@" + melody + "cc,,;", settings{})).find("part 1: over its budget: 1601"),
        std::string::npos);
    settings practice;
    practice.rank = 0;
    practice.songpart = true;
    EXPECT_NE(faultsof(readscores("MML@c,c,c;", practice)).find("part 3: over its budget: 1"),
              std::string::npos);
}

// Scrolls of one score play one after the other, each from the game's own
// state, each as long as its longest part; the scrolls of another score
// play at the same time from the start. Every scroll starts at t120 until
// it sets its own tempo, in whichever part.
TEST(ScoreReader, ScrollsFollowOneAnotherAndScoresSoundTogether) {
    const std::string text = "Summary line\n"
                             "Score 1, scroll 1 of 2 (melody Tr01 ch1; lute): ...\n"
                             "MML@o5l8cv12d,c2,t90r1;\n"
                             "Score 1, scroll 2 of 2 (melody Tr01 ch1; lute): ...\n"
                             "MML@c,t100r2t150,;\r\n"
                             "Score 2, scroll 1 of 2 (melody Tr02 ch2; flute): ...\n"
                             "MML@e,,;\n"
                             "Score 2, scroll 2 of 2 (melody Tr02 ch2; flute): ...\n"
                             "MML@e,,;\n";
    const scorereading r = readscores(text, settings{});
    EXPECT_EQ(faultsof(r), "");
    EXPECT_EQ(notesof(r), "0+48:72/8 48+48:74/12 0+192:60/8 384+96:60/8 0+96:64/8 96+96:64/8");
    ASSERT_EQ(r.scrolls.size(), 4u);
    const std::int64_t places[][3] = {{1, 0, 384}, {1, 384, 576}, {2, 0, 96}, {2, 96, 192}};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(r.scrolls[k].score, places[k][0]) << k;
        EXPECT_EQ(r.scrolls[k].start, places[k][1]) << k;
        EXPECT_EQ(r.scrolls[k].end, places[k][2]) << k;
        EXPECT_EQ(r.scrolls[k].line, 2 * k + 2) << k;
    }
    EXPECT_EQ(r.notes[3].scroll, 1u);
    EXPECT_EQ(r.notes[2].part, 1u);
    std::string tempos;
    for (const scrolltempo &t : r.tempos)
        tempos += std::to_string(t.scroll) + "@" + std::to_string(t.at) + "=" + std::to_string(t.bpm) + " ";
    EXPECT_EQ(tempos, "0@0=120 0@0=90 1@384=120 1@384=100 1@576=150 2@0=120 3@96=120 ");
    EXPECT_EQ(r.characters, std::string("MML@o5l8cv12d,c2,t90r1;MML@c,t100r2t150,;MML@e,,;MML@e,,;").size());
}

// Whatever the text, the reader ends and reports: random bytes and random
// pieces of the dialect, long numbers, endless octaves up.
TEST(ScoreReader, AnyTextIsReadToItsEnd) {
    std::mt19937 random(31);
    const std::string pieces[] = {"MML@",
                                  ",",
                                  ";",
                                  "\n",
                                  "Score ",
                                  "c",
                                  "n",
                                  "&",
                                  ".",
                                  "l",
                                  "o",
                                  "<",
                                  ">",
                                  "v",
                                  "t",
                                  "r",
                                  "99999999999999999999",
                                  "0",
                                  "64",
                                  "+",
                                  "-",
                                  "#",
                                  "\r",
                                  "x"};
    for (int round = 0; round < 2000; ++round) {
        std::string text = "MML@";
        const int count = static_cast<int>(random() % 200);
        for (int k = 0; k < count; ++k)
            text += round % 2 == 0 ? pieces[random() % std::size(pieces)]
                                   : std::string(1, static_cast<char>(random() % 256));
        const scorereading r = readscores(text, settings{});
        for (const scrollnote &n : r.notes) {
            EXPECT_GE(n.pitch, 0);
            EXPECT_LE(n.pitch, 127);
            EXPECT_GE(n.length, 0);
        }
    }
    const scorereading up = readscores("MML@" + std::string(100000, '<') + "c,,;", settings{});
    EXPECT_TRUE(up.notes.empty());
    EXPECT_NE(faultsof(up).find("a note out of range"), std::string::npos);
}

} // namespace
} // namespace mmlscribe
