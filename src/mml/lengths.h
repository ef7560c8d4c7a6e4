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

// The grid of 128th notes (/Q): tick p lies at p x 32 / timebase grid units,
// rounded to the nearest integer, halves up. timebase is at least 1.
std::int64_t gridofany(std::int32_t tick, std::int32_t timebase);

// round(p x 32 / timebase) = floor((64 p + timebase) / (2 timebase)). It is
// taken in 32 bits where it fits there (any tick from 0 below 2^25, with any
// timebase), as a 64-bit division costs much more, and every item on the
// grid needs one or two.
inline std::int64_t gridof(std::int32_t tick, std::int32_t timebase) {
    if (tick >= 0 && tick < (std::int32_t{1} << 25)) {
        const std::uint32_t numerator = std::uint32_t{64} * static_cast<std::uint32_t>(tick) +
                                        static_cast<std::uint32_t>(timebase);
        return numerator / (std::uint32_t{2} * static_cast<std::uint32_t>(timebase));
    }
    return gridofany(tick, timebase);
}

// gridof for one timebase, many ticks: where the numerator fits in 32 bits
// the quotient is the high half of its product with the reciprocal of the
// divisor, ceil(2^64 / divisor), which is exact for every numerator and
// divisor below 2^32 and costs a fraction of a division. For the loops
// that take a grid point or two for every note.
class gridscale {
public:
    explicit gridscale(std::int32_t timebase)
        : base(timebase), multiplier(UINT64_MAX / (std::uint64_t{2} * static_cast<std::uint32_t>(timebase)) + 1) {}

    std::int64_t of(std::int32_t tick) const {
        if (tick < 0 || tick >= (std::int32_t{1} << 25)) return gridofany(tick, base);
        const std::uint64_t numerator =
            std::uint64_t{64} * static_cast<std::uint32_t>(tick) + static_cast<std::uint32_t>(base);
        // The high 64 bits of numerator x multiplier, from 64-bit products.
        const std::uint64_t high = multiplier >> 32, low = multiplier & 0xFFFFFFFFu;
        return static_cast<std::int64_t>((numerator * high + (numerator * low >> 32)) >> 32);
    }

private:
    std::int32_t base;
    std::uint64_t multiplier;
};

// One note or rest item of units 128th notes, with the line label first while
// linestart is set (then cleared): whole notes as "1^1...", then the note
// values of the binary digits of the rest, so that the chain adds up to units
// exactly. A note of 0 units or less is written as one 128th; such a rest
// writes nothing.
void writemmlgridnote(mmlstream &out, unsigned char note, std::int64_t units, std::int32_t listindex,
                      int &linestart);

} // namespace mmlscribe
