// libFuzzer harness over the whole conversion: switch settings and file bytes
// in, the finished output (into /dev/null) out. A diagnostic is an ordinary
// outcome; a crash, a sanitizer report, a timeout or an exception other than
// the diagnostic's is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzzcase.h"

namespace {
std::FILE *sink = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    mmlscribe::silencewarnings(true);
    sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    mmlscribe::fuzzoutcome outcome = mmlscribe::runfuzzcase(data, size, sink);
    // A run that fails must say why.
    if (outcome.result == mmlscribe::fuzzoutcome::failed && outcome.diagnostic.empty()) std::abort();
    if (outcome.written > mmlscribe::fuzzoutputlimit) std::abort();
    return 0;
}
