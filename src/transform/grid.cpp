#include "transform/grid.h"

namespace mmlscribe {

std::int64_t gridofany(std::int32_t tick, std::int32_t timebase) {
    // The quotient is floored by hand, since a damaged file can give negative ticks.
    const std::int64_t numerator = std::int64_t{64} * tick + timebase;
    const std::int64_t denominator = std::int64_t{2} * timebase;
    std::int64_t units = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0) --units;
    return units;
}

} // namespace mmlscribe
