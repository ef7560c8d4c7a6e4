// The spelling of MML from a dialect's description: the notes, rests and
// commands of a track of the compiler's MML (/M, compilermml) or of a part
// of the game's scores (/Gmabinogi, mabinogimml), in the fewest characters
// the dialect allows. Lengths are its values with dots, a note's tied (the
// tie restating the note where the dialect's does), a rest's as rests one
// after the other; the default length changes wherever that is shorter;
// the octave moves a step up or down where that is shorter than setting
// it; the velocity is set before a note whose velocity differs; a note is
// written by number where the dialect has them and that is shorter.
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
    std::vector<std::int64_t> items;    // per length item: its length above flag bits (a rest's the lowest)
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

// An item of a part written from a plan (a scroll's part in the game's
// scores): a rest, a note or a tempo change, in order, each length in
// units. A tied note continues into the next note of the part, of the same
// pitch, with the tempo changes between them.
enum class partkind : std::uint8_t { rest, note, tempo };
struct partitem {
    partkind kind = partkind::rest;
    bool tied = false;
    std::uint8_t pitch = 0;
    std::uint8_t volume = 0;
    std::int64_t length = 0; // a tempo's value
};

// Appends the text of a part in the game's dialect (mabinogimml) from the
// state where a part starts; returns its characters. Every length is one
// that its pieces spell (0 nowhere, none shorter than the shortest value).
std::size_t writegamepart(const std::vector<partitem> &items, spellwork &work, std::string &out);

// The characters of a note's length in the game's dialect, its tie
// restating a name of one letter ("4&c16" less the first name), under the
// default length where a part starts.
std::int64_t gamenotelength(std::int64_t length);

} // namespace mmlscribe
