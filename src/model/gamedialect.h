// The MML of Mabinogi's Compose skill, as data: what a score holds, the
// lengths and their ties, the ranges of every command and the budgets of
// the ranks. The writer of the game's scores and every reader of them (the
// library's, the page's) are built from this one description: the dialect
// mabinogimml, and the game's own rules beside it in namespace mabinogi.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "model/dialect.h"

namespace mmlscribe {

// A part of a score: notes, rests, "l", "o", "v" and "t". The time base is 96
// ticks per quarter, so a length n lasts 384 / n ticks; lengths are 1 to 64,
// those that divide 384 exact and the others with the remainder dropped; one
// dot at most, on a length that divides 384 into an even number of ticks.
// Ties restate the note ("c4&c16"); every piece of a rest is a rest of its
// own ("r4r16"). A note by number ("n48" is o4c) lasts the default length.
// "o4c" is MIDI note 60; ">" is an octave up. The parts of a score are
// separated by ",".
inline constexpr dialect mabinogimml{
    .name = "mabinogi",
    .wholenote = 384,
    .notevalues = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64},
    .notevaluecount = 12,
    .mostdots = 1,
    .dot = ".",
    .tie = "&",
    .rest = "r",
    .defaultlength = {"l", {1, 64}},
    .startlength = 4,
    .defaultdots = 1,
    .truncatedvalues = {1, 64},
    .tierestates = true,
    .notenames = {"c", "c+", "d", "d+", "e", "f", "f+", "g", "g+", "a", "a+", "b"},
    .octave = {"o", {1, 8}},
    .octaveup = ">",
    .octavedown = "<",
    .octavesteps = 1,
    .middlecoctave = 4,
    .startoctave = 4,
    .pitchnumber = {"n", {0, 96}},
    .numberbase = 12,
    .velocity = {"v", {0, 15}},
    .startvelocity = 8,
    .tempo = {"t", {32, 255}},
    .starttempo = 120,
    .trackseparator = ",",
};

} // namespace mmlscribe

namespace mmlscribe::mabinogi {

inline constexpr const dialect &mml = mabinogimml;

// A score is "MML@" melody "," chord 1 "," chord 2 ";".
inline constexpr std::string_view scoreopen = "MML@";
inline constexpr char partseparator = mml.trackseparator[0];
inline constexpr char scoreclose = ';';
inline constexpr std::size_t parts = 3;

// The time base: 96 ticks per quarter, so a length n lasts 384 / n ticks,
// the remainder dropped. Lengths 1 to 64; a dot adds half of a length that
// divides 384, and only one dot counts.
inline constexpr std::int64_t wholenote = mml.wholenote;
inline constexpr auto longestvalue = static_cast<std::int32_t>(mml.truncatedvalues.low);
inline constexpr auto shortestvalue = static_cast<std::int32_t>(mml.truncatedvalues.high);
inline constexpr std::int64_t shortestlength = wholenote / shortestvalue; // no note or rest is shorter
inline constexpr char dot = mml.dot[0];
inline constexpr char tie = mml.tie[0];   // between two notes of the same pitch: "c4&c16"
inline constexpr char rest = mml.rest[0]; // every piece of a rest is a rest of its own: "r4r16"
inline constexpr char defaultlength = mml.defaultlength.letters[0];
inline constexpr std::int32_t startlength = mml.startlength; // the default length where a part starts

inline constexpr std::int64_t lengthof(std::int32_t value) { return wholenote / value; }
inline constexpr bool dottable(std::int32_t value) {
    return wholenote % value == 0 && lengthof(value) % 2 == 0;
}

// Notes: a name in the current octave ("o4c" is MIDI note 60), or "n" and a
// number from o0c ("n48" is o4c), which leaves the octave as it was and
// takes no length of its own: it lasts the default length.
inline constexpr std::array<std::string_view, 12> notenames = mml.notenames;
inline constexpr char octave = mml.octave.letters[0];
inline constexpr char octaveup = mml.octaveup[0];
inline constexpr char octavedown = mml.octavedown[0];
inline constexpr auto lowestoctave = static_cast<std::int32_t>(mml.octave.values.low);
inline constexpr auto highestoctave = static_cast<std::int32_t>(mml.octave.values.high);
inline constexpr std::int32_t startoctave = mml.startoctave;
inline constexpr char pitchnumber = mml.pitchnumber.letters[0];
inline constexpr auto lowestnumber = static_cast<std::int32_t>(mml.pitchnumber.values.low);
inline constexpr auto highestnumber = static_cast<std::int32_t>(mml.pitchnumber.values.high);
inline constexpr std::int32_t numberbase = mml.numberbase; // MIDI note of n0
// The MIDI notes a score can hold: the octaves that the names reach, so
// that every note can be written with its length.
inline constexpr std::int32_t lowestpitch = 12 * (lowestoctave + 1);
inline constexpr std::int32_t highestpitch = 12 * (highestoctave + 1) + 11;
inline constexpr std::int32_t octaveofpitch(std::int32_t pitch) { return pitch / 12 - 1; }

// Volume in each part, tempo for the whole score.
inline constexpr char volume = mml.velocity.letters[0];
inline constexpr auto lowestvolume = static_cast<std::int32_t>(mml.velocity.values.low);
inline constexpr auto highestvolume = static_cast<std::int32_t>(mml.velocity.values.high);
inline constexpr std::int32_t startvolume = mml.startvelocity;
inline constexpr char tempo = mml.tempo.letters[0];
inline constexpr auto lowesttempo = static_cast<std::int32_t>(mml.tempo.values.low);
inline constexpr auto highesttempo = static_cast<std::int32_t>(mml.tempo.values.high);
inline constexpr std::int32_t starttempo = mml.starttempo;

// The note values are the lengths that divide the whole note; the octave
// of middle C holds MIDI note 60; the start octave is that of middle C.
static_assert(mml.middlecoctave == octaveofpitch(60) && startoctave == mml.middlecoctave);
static_assert(notenames.size() == pitchclasses);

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
