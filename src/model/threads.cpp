/*
 * Sets only the plan's thread count; every size threshold keeps its default from the struct.
 */
#include "model/threads.h"

#include "model/processors.h"

#if MMLSCRIBE_THREADS
#include <thread>
#endif

namespace mmlscribe {

threadplan threadplanof(std::int32_t asked) {
    threadplan plan;
#if MMLSCRIBE_THREADS
    // Negative counts take the other branch as zero does, so the cast never wraps.
    if (asked > 0) {
        plan.threads = static_cast<std::size_t>(asked);
    } else {
        plan.threads = usableprocessors();
    }
#else
    (void)asked;
#endif
    return plan;
}

} // namespace mmlscribe
