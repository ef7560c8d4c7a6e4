// Note lengths: durations in ticks as MML note values joined by "^".
#pragma once

#include <cstdint>

#include "mml/mmlstream.h"

namespace mmlscribe {

// The chain of note values for duration; nothing below the smallest unit
// (timebase / 32, at least one tick). timebase is at least 1.
void writemmltime(mmlstream &out, std::int32_t duration, std::int32_t timebase);

// The smallest unit of writemmltime: timebase / 32, at least one tick. A rest
// shorter than this writes nothing.
std::int32_t smallestunit(std::int32_t timebase);

// The note byte of a rest item: any byte with its top bit set is a rest.
inline constexpr unsigned char mmlrest = 0x80;

// One note or rest item (a note byte with its top bit set is a rest), with
// the line label "Tr%02d" first while linestart is set (then cleared). A
// duration of 0 or less writes nothing. Below the smallest unit a note is
// written with the smallest unit's note value, and a rest writes nothing.
void writemmlnote(mmlstream &out, unsigned char note, std::int32_t duration, std::int32_t timebase,
                  std::int32_t listindex, int &linestart);

} // namespace mmlscribe
