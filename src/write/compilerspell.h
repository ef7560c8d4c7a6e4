// MML for a compiler (/M): the notes, rests and commands of one track, in
// the fewest characters the dialect (compilermml) allows. Lengths are its
// note values with dots, a note's tied, a rest's as rests one after the
// other; the default length changes wherever that is shorter; the octave
// moves a step up or down where that is shorter than setting it; the
// velocity is set before a note whose velocity differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/dialect.h"
#include "transform/compilerscore.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The characters of a length of 384ths (above 0) as a note's ("4^16") with
// compilermml.notevalues[defaultindex] as the default length, which goes
// without its number; a rest of the length takes one more ("r" for every
// piece, where the note has "^" between them).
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
