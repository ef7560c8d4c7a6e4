#include "mmlscribe/convert.h"

namespace mmlscribe {

namespace {

// Beyond this the writer's lengths (several quarter notes of timebase ticks)
// would leave the 32-bit range.
constexpr std::int64_t largesttimebase = 536870911;

} // namespace

std::int32_t timebaseof(const settings &run, std::int32_t division) {
    if (!run.tnumusable || run.tnum == 0) return 0;
    const std::int64_t timebase = std::int64_t{run.tden} * division / run.tnum;
    if (timebase <= 0 || timebase > largesttimebase) return 0;
    return static_cast<std::int32_t>(timebase);
}

} // namespace mmlscribe
