// libFuzzer harness over the whole conversion: switch settings and file bytes
// in, the finished output (in memory, capped) out. A diagnostic is an ordinary
// outcome; a crash, a sanitizer report, a timeout or an exception other than
// the diagnostic's is a fault. Under the game's profile the reader of its
// scores reads the scores written and the file's bytes as a text, which it
// must take whatever they hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzzcase.h"
#include "mmlscribe/scores.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text;
    mmlscribe::fuzzoutcome outcome = mmlscribe::runfuzzcase(data, size, &text);
    // A run that fails must say why.
    if (outcome.result == mmlscribe::fuzzoutcome::failed && outcome.diagnostic.empty()) std::abort();
    if (outcome.written > mmlscribe::fuzzoutputlimit) std::abort();
    mmlscribe::fuzzcase c;
    mmlscribe::settings run;
    std::string diagnostic;
    if (mmlscribe::readfuzzcase(data, size, c) && mmlscribe::fuzzrunsettings(c, run, diagnostic) &&
        run.game != mmlscribe::gamenone) {
        (void)mmlscribe::readscores(text, run);
        (void)mmlscribe::readscores(std::string_view(reinterpret_cast<const char *>(c.file), c.filesize),
                                    run);
    }
    return 0;
}
