// Scores for a game (/Gmabinogi): the text of one part of one scroll in the
// game's MML, as the spelling engine (write/compilerspell.h) writes it from
// the game's dialect: here is what the game's parts hold, a tempo change in
// a part and a note tied across it, and the rests the dialect can spell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/gamedialect.h"

namespace mmlscribe {

// A note of a part, in the game's ticks. tied: the next note of the part
// continues it (a tempo change stands between the two).
struct partnote {
    std::int64_t start;
    std::int64_t end;
    std::uint8_t pitch;
    std::uint8_t volume;
    bool tied = false;
    std::int8_t moved = 0; // ticks its start lies after its place in the file (before if negative)
};

struct parttempo {
    std::int64_t at;
    std::int32_t bpm;
};

// One part of a scroll: its notes in order, each at least the shortest
// length, with gaps between them that are 0 or a length the dialect spells;
// the tempo changes that stand in it, each at a place where no note sounds
// across; and where it ends (rests up to there), or from for no rests
// after the last item.
struct partplan {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<partnote> notes;
    std::vector<parttempo> tempos;
};

// Whether a rest of this many ticks can be written (0 or at least the
// shortest length).
inline bool spellablegap(std::int64_t ticks) { return ticks == 0 || ticks >= mabinogi::shortestlength; }

// Appends the text of the part to out, the part starting from the game's
// state at the start of a score (octave 4, l4, v8); returns its characters.
std::size_t spellgamepart(const partplan &part, std::string &out);

// The characters of a length of ticks as a note's ("4&c16" less its first
// name) under the default length of the start.
std::int64_t gamelengthcost(std::int64_t ticks);

} // namespace mmlscribe
