// Note lengths: durations in ticks as MML note values joined by "^".
#pragma once

#include <cstdint>

#include "transform/grid.h"
#include "write/mmlstream.h"
#include "write/trackline.h"

namespace mmlscribe {

// The chain of note values for duration; nothing below the smallest unit
// (timebase / 32, at least one tick). timebase is at least 1.
void writemmltime(mmlstream &out, std::int32_t duration, std::int32_t timebase);

// The smallest unit of writemmltime: timebase / 32, at least one tick. A rest
// shorter than this writes nothing.
std::int32_t smallestunit(std::int32_t timebase);

// The note byte of a rest item: any byte with its top bit set is a rest.
inline constexpr unsigned char mmlrest = 0x80;

// One note or rest item (a note byte with its top bit set is a rest) on a
// line, which it opens with its label when it is not open. A duration of 0
// or less writes nothing. Below the smallest unit a note is written with the
// smallest unit's note value, and a rest writes nothing.
void writemmlnote(mmlstream &out, unsigned char note, std::int32_t duration, std::int32_t timebase,
                  trackline &line);

// One note or rest item of units 128th notes on a line, which it opens when
// it is not open: whole notes as "1^1...", then the note values of the
// binary digits of the rest, so that the chain adds up to units exactly. A
// note of 0 units or less is written as one 128th; such a rest writes
// nothing.
void writemmlgridnote(mmlstream &out, unsigned char note, std::int64_t units, trackline &line);

} // namespace mmlscribe
