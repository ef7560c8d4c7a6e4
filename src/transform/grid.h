// The grid of 128th notes (/Q) that items are placed on: where a tick lies
// on it, for one tick or, fast, for many ticks of one timebase.
#pragma once

#include <cstdint>

namespace mmlscribe {

// The grid of 128th notes (/Q): tick p lies at p x 32 / timebase grid units,
// rounded to the nearest integer, halves up. timebase is at least 1.
std::int64_t gridofany(std::int32_t tick, std::int32_t timebase);

// round(p x 32 / timebase) = floor((64 p + timebase) / (2 timebase)), taken
// in 32-bit divisions where they do (a 64-bit one costs several times
// more, and every item on the grid needs one or two): for a tick from 0
// below 2^25 at once; for a later one, with a timebase below 2^25, as
// 32 x (p / timebase) plus the grid point of the remainder, since p =
// q timebase + r gives (64 p + timebase) / (2 timebase) = 32 q + (64 r +
// timebase) / (2 timebase).
inline constexpr std::int32_t gridsmall = std::int32_t{1} << 25;

inline std::int64_t gridof(std::int32_t tick, std::int32_t timebase) {
    if (tick >= 0) {
        const auto p = static_cast<std::uint32_t>(tick), base = static_cast<std::uint32_t>(timebase);
        if (tick < gridsmall) return (64 * p + base) / (2 * base);
        if (timebase < gridsmall) {
            const std::uint32_t q = p / base, r = p - q * base;
            return std::int64_t{32} * q + (64 * r + base) / (2 * base);
        }
    }
    return gridofany(tick, timebase);
}

// gridof for one timebase, many ticks, with each 32-bit division done as a
// product with the reciprocal of its divisor, ceil(2^64 / divisor): its
// high half is the quotient exactly for every dividend and divisor below
// 2^32, and costs a fraction of a division. For the loops that take a grid
// point or two for every note.
class gridscale {
  public:
    explicit gridscale(std::int32_t timebase)
        : base(timebase), whole(timebase >= 2 ? reciprocal(static_cast<std::uint32_t>(timebase)) : 0),
          half(reciprocal(2 * static_cast<std::uint32_t>(timebase))) {}

    std::int64_t of(std::int32_t tick) const {
        if (tick < 0 || base < 2) return gridof(tick, base);
        const auto p = static_cast<std::uint32_t>(tick), b = static_cast<std::uint32_t>(base);
        if (tick < gridsmall) return static_cast<std::int64_t>(quotient(64 * p + b, half));
        if (base >= gridsmall) return gridofany(tick, base);
        const auto q = static_cast<std::uint32_t>(quotient(p, whole));
        const std::uint32_t r = p - q * b;
        return std::int64_t{32} * q + static_cast<std::int64_t>(quotient(64 * r + b, half));
    }

  private:
    static std::uint64_t reciprocal(std::uint32_t divisor) { return UINT64_MAX / divisor + 1; }

    // The high 64 bits of dividend x multiplier, from 64-bit products.
    static std::uint64_t quotient(std::uint32_t dividend, std::uint64_t multiplier) {
        const std::uint64_t n = dividend, high = multiplier >> 32, low = multiplier & 0xFFFFFFFFu;
        return (n * high + (n * low >> 32)) >> 32;
    }

    std::int32_t base;
    std::uint64_t whole; // reciprocal of the timebase (from 2 on)
    std::uint64_t half;  // reciprocal of twice the timebase
};

} // namespace mmlscribe
