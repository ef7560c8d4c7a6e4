// libFuzzer harness over the whole conversion: switch settings and file bytes
// in, the finished output (in memory, capped) out. A diagnostic is an ordinary
// outcome; a crash, a sanitizer report, a timeout or an exception other than
// the diagnostic's is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzzcase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    mmlscribe::fuzzoutcome outcome = mmlscribe::runfuzzcase(data, size);
    // A run that fails must say why.
    if (outcome.result == mmlscribe::fuzzoutcome::failed && outcome.diagnostic.empty()) std::abort();
    if (outcome.written > mmlscribe::fuzzoutputlimit) std::abort();
    return 0;
}
