// MML for a compiler (/M): the notes, rests and commands of one track, in
// the fewest characters the syntax allows. Lengths are note values that
// divide 384, with dots, a note's tied with "^", a rest's as rests one after
// the other; "l" changes the default length wherever that is shorter; the
// octave moves with "<" (up) and ">" (down) where that is shorter than "o";
// "u" sets the velocity before a note whose velocity differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transform/compilerscore.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The note values, longest first: note value notevalues[i] lasts 384 /
// notevalues[i] 384ths. The default length of a track is the quarter.
inline constexpr std::int32_t notevalues[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 384};
inline constexpr std::size_t notevaluecount = sizeof notevalues / sizeof notevalues[0];
inline constexpr std::size_t quarterindex = 3;

// The characters of a length of 384ths (above 0) as a note's ("4^16") with
// notevalues[defaultindex] as the default length, which goes without its
// number; a rest of the length takes one more ("r" for every piece, where
// the note has "^" between them).
std::int64_t lengthcost(std::int64_t length, std::size_t defaultindex);

// The text of that length as a note's: the pieces joined by "^".
std::string lengthtext(std::int64_t length, std::size_t defaultindex);

// What the writer keeps from track to track.
struct spellwork {
    std::vector<std::int64_t> items;    // per length item: twice its length, plus one for a rest
    std::vector<std::uint8_t> defaults; // per length item: the default set before it, or keepdefault
    std::vector<std::uint16_t> switched;
    std::vector<std::uint8_t> bestbefore;
    std::vector<std::uint8_t> movedfrom; // per note and place of its end: its start, and the end before
    std::vector<std::uint8_t> endbefore; // per note followed by a command: its end
    std::vector<bool> fixedbefore;       // per note: whether a command (or the start) stands before it

    std::size_t column = 0; // characters on the current line
};

// The body of one track: every note, rest and command after the track's
// header. unit is the grid in 384ths; a note is at least that long. The
// notes that may move are moved where they spell shortest.
void writetrackbody(mmlstream &out, scoretrack &track, std::int64_t unit, spellwork &work);

} // namespace mmlscribe
