// The MML of Mabinogi's Compose skill, as data: what a score holds, the
// lengths and their ties, the ranges of every command and the budgets of
// the ranks. The writer of the game's scores and every reader of them (the
// tests', the page's) are built from this one description.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mmlscribe::mabinogi {

// A score is "MML@" melody "," chord 1 "," chord 2 ";".
inline constexpr std::string_view scoreopen = "MML@";
inline constexpr char partseparator = ',';
inline constexpr char scoreclose = ';';
inline constexpr std::size_t parts = 3;

// The time base: 96 ticks per quarter, so a length n lasts 384 / n ticks,
// the remainder dropped. Lengths 1 to 64; a dot adds half of a length that
// divides 384, and only one dot counts.
inline constexpr std::int64_t wholenote = 384;
inline constexpr std::int32_t longestvalue = 1;
inline constexpr std::int32_t shortestvalue = 64;
inline constexpr std::int64_t shortestlength = wholenote / shortestvalue; // no note or rest is shorter
inline constexpr char dot = '.';
inline constexpr char tie = '&';  // between two notes of the same pitch: "c4&c16"
inline constexpr char rest = 'r'; // every piece of a rest is a rest of its own: "r4r16"
inline constexpr char defaultlength = 'l';
inline constexpr std::int32_t startlength = 4; // the default length where a part starts

inline constexpr std::int64_t lengthof(std::int32_t value) { return wholenote / value; }
inline constexpr bool dottable(std::int32_t value) {
    return wholenote % value == 0 && lengthof(value) % 2 == 0;
}

// Notes: a name in the current octave ("o4c" is MIDI note 60), or "n" and a
// number from o0c ("n48" is o4c), which leaves the octave as it was and
// takes no length of its own: it lasts the default length.
inline constexpr std::array<std::string_view, 12> notenames = {"c",  "c+", "d",  "d+", "e",  "f",
                                                               "f+", "g",  "g+", "a",  "a+", "b"};
inline constexpr char octave = 'o';
inline constexpr char octaveup = '>';
inline constexpr char octavedown = '<';
inline constexpr std::int32_t lowestoctave = 1, highestoctave = 8, startoctave = 4;
inline constexpr char pitchnumber = 'n';
inline constexpr std::int32_t lowestnumber = 0, highestnumber = 96;
inline constexpr std::int32_t numberbase = 12; // MIDI note of n0
// The MIDI notes a score can hold: the octaves that the names reach, so
// that every note can be written with its length.
inline constexpr std::int32_t lowestpitch = 12 * (lowestoctave + 1);
inline constexpr std::int32_t highestpitch = 12 * (highestoctave + 1) + 11;
inline constexpr std::int32_t octaveofpitch(std::int32_t pitch) { return pitch / 12 - 1; }

// Volume in each part, tempo for the whole score.
inline constexpr char volume = 'v';
inline constexpr std::int32_t lowestvolume = 0, highestvolume = 15, startvolume = 8;
inline constexpr char tempo = 't';
inline constexpr std::int32_t lowesttempo = 32, highesttempo = 255, starttempo = 120;

// Characters per part (melody, chord 1, chord 2) at each Compose rank:
// Practice, then F to A, then 9 to 1.
inline constexpr std::array<std::array<std::int32_t, parts>, 16> budgets = {{
    {200, 100, 0},
    {400, 200, 100},
    {500, 200, 100},
    {600, 250, 150},
    {650, 250, 200},
    {700, 300, 200},
    {750, 300, 200},
    {800, 350, 200},
    {850, 400, 200},
    {900, 400, 200},
    {950, 450, 200},
    {1000, 500, 250},
    {1050, 550, 300},
    {1100, 600, 350},
    {1150, 700, 400},
    {1200, 800, 500},
}};
inline constexpr std::array<std::string_view, 16> ranknames = {"Practice", "F", "E", "D", "C", "B", "A", "9",
                                                               "8",        "7", "6", "5", "4", "3", "2", "1"};

// The budget of a part at a rank: a score without a song part holds a third
// of the melody's budget more in each part.
inline constexpr std::int32_t budgetof(std::int32_t rank, std::size_t part, bool songpart) {
    const auto &row = budgets[static_cast<std::size_t>(rank)];
    return row[part] + (songpart ? 0 : row[0] / 3);
}

} // namespace mmlscribe::mabinogi
