// Note lengths: durations in ticks as MML note values joined by "^".
#pragma once

#include <cstdint>

#include "mml/mmlstream.h"

namespace mmlscribe {

// The chain of note values for duration; nothing below the smallest unit.
void writemmltime(mmlstream &out, std::int32_t duration, std::int32_t timebase);

// One note or rest item (a note byte with its top bit set is a rest), with
// the line label "Tr%02d" first while linestart is set.
void writemmlnote(mmlstream &out, unsigned char note, std::int32_t duration, std::int32_t timebase,
                  std::int32_t listindex, int &linestart);

} // namespace mmlscribe
