// Scores for a game (/Gmabinogi): the song on score scrolls that fit the
// rank's budgets, each scroll's score on a line of its own, ready to paste.
#pragma once

#include <cstdint>
#include <memory>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The whole output of /G onto an open stream: a summary of the scores and
// scrolls and of what was changed or left out, then score by score each of
// its scrolls in order: a line that says what it holds, its place ("scroll 2
// of 3") and the characters of each part against the budget, and the line
// "MML@melody,chord1,chord2;". Every scroll of the song ends at the same
// places in all scores, so that an ensemble plays them together.
// The sequence is taken whole and given to the song, which lets it go.
void writegamemml(mmlstream &out, std::unique_ptr<midiseq> seq, std::int32_t timebase, const settings &run);

} // namespace mmlscribe
