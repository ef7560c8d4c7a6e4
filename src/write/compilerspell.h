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
// default length defaultindex (see defaultlengthtext), which goes without
// its number; a rest of the length takes one more ("r" for every
// piece, where the note has "^" between them).
std::int64_t lengthcost(std::int64_t length, std::size_t defaultindex);

// The text of that length as a note's: the pieces joined by "^".
std::string lengthtext(std::int64_t length, std::size_t defaultindex);

// The default lengths the writer sets, as "l" takes them ("8", "8."): the
// note values at their own index, then the dotted ones.
std::size_t defaultlengthcount();
std::string defaultlengthtext(std::size_t defaultindex);

// How the moves of the notes reach a place of a note's end: the move of its
// start (startmove - 1 grid units) and the place of the end of the note
// before.
struct endorigin {
    std::uint8_t startmove : 2;
    std::uint8_t endbefore : 4;
};

// What the writer keeps from track to track.
struct spellwork {
    std::vector<std::int64_t> items;    // per length item: twice its length, plus one for a rest
    std::vector<std::uint8_t> defaults; // per length item: the default set before it, or keepdefault
    std::vector<std::uint32_t> switched;
    std::vector<std::uint8_t> bestbefore;
    std::vector<endorigin> movedfrom;    // per note and place of its end
    std::vector<std::uint8_t> endbefore; // per note followed by a command: its end
    std::vector<bool> fixedbefore;       // per note: whether a command (or the start) stands before it

    std::size_t column = 0; // characters on the current line
};

// The moves of the notes alone, as writetrackbody makes them before it
// spells a track whose notes may move: each note where the notes and rests
// spell in the fewest characters, as moveweight weighs them. False, with the
// notes as they were, where no note may move or no way through is found.
bool movescorenotes(scoretrack &track, std::int64_t unit, spellwork &work);

// What those moves weigh a note of length by (a rest's with rest; a rest of
// 0 weighs nothing), in a track whose lengths, unmoved, are those of track.
std::int64_t moveweight(const scoretrack &track, std::int64_t unit, std::int64_t length, bool rest);

// The body of one track: every note, rest and command after the track's
// header. unit is the grid in 384ths; a note is at least that long. The
// notes that may move are moved where they spell shortest.
void writetrackbody(mmlstream &out, scoretrack &track, std::int64_t unit, spellwork &work);

} // namespace mmlscribe
