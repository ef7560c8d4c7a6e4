// The conversion as the command line runs it, on a given number of threads,
// for the benchmark's column of one thread:
//
//   convertthreads THREADS FILE [/P] [/V] [/Q] [/Sn]
//
// writes FILE.mml as mmlscribe FILE with the same switches would.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "cli/files.h"
#include "cli/paths.h"
#include "convert/run.h"
#include "diag/diag.h"

int main(int argc, char **argv) {
    using namespace mmlscribe;
    if (argc < 3) {
        std::fputs("usage: convertthreads THREADS FILE [/P] [/V] [/Q[n]] [/M] [/Sn]\n", stderr);
        return 2;
    }
    settings run;
    const std::string_view count(argv[1]);
    std::from_chars(count.data(), count.data() + count.size(), run.threads);
    for (int i = 3; i < argc; ++i) {
        const std::string_view sw(argv[i]);
        if (sw == "/P") run.pertrack = true;
        if (sw == "/V") run.voices = true;
        if (sw.starts_with("/Q")) run.grid = true;
        if (sw.starts_with("/Q") && sw.size() > 2)
            std::from_chars(sw.data() + 2, sw.data() + sw.size(), run.gridnotes);
        if (sw == "/M") run.compiler = true;
        if (sw.starts_with("/S")) std::from_chars(sw.data() + 2, sw.data() + sw.size(), run.splitevery);
    }
    try {
        const filename input = argv[2];
        preparedrun prepared = prepareconversion(readinputfile(input), run);
        makemml(mmlname(input), *prepared.seq, prepared.timebase, run, prepared.plan);
    } catch (const failure &f) {
        std::fwrite(f.message.data(), 1, f.message.size(), stderr);
        return 1;
    }
    return 0;
}
