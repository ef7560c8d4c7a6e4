// The conversion as the command line runs it, on a given number of threads,
// for the benchmark's column of one thread:
//
//   convertthreads THREADS FILE [SWITCHES...]
//
// writes FILE.mml as mmlscribe FILE SWITCHES... would.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/files.h"
#include "cli/paths.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"

int main(int argc, char **argv) {
    using namespace mmlscribe;
    if (argc < 3) {
        std::fputs("usage: convertthreads THREADS FILE [SWITCHES...]\n", stderr);
        return 2;
    }
    settings run;
    const std::string_view count(argv[1]);
    std::from_chars(count.data(), count.data() + count.size(), run.threads);
    std::string diagnostic;
    for (int i = 3; i < argc; ++i)
        if (!applyswitch(run, argv[i], diagnostic)) {
            std::fwrite(diagnostic.data(), 1, diagnostic.size(), stderr);
            return 1;
        }
    try {
        const filename input = argv[2];
        const fileimage image = readinputfile(input);
        outputfile out(mmlname(input));
        const outcome result = convert(image.first, image.count, run, out);
        std::fwrite(result.diagnostics.data(), 1, result.diagnostics.size(), stderr);
        return result.status;
    } catch (const failure &f) {
        std::fwrite(f.message.data(), 1, f.message.size(), stderr);
        return 1;
    }
}
