#include "model/threads.h"

#if MMLSCRIBE_THREADS
#include <thread>
#endif

namespace mmlscribe {

threadplan threadplanof(std::int32_t asked) {
    threadplan plan;
#if MMLSCRIBE_THREADS
    if (asked > 0) {
        plan.threads = static_cast<std::size_t>(asked);
    } else {
        const unsigned machine = std::thread::hardware_concurrency();
        plan.threads = machine > 0 ? machine : 1;
    }
#else
    (void)asked;
#endif
    return plan;
}

} // namespace mmlscribe
