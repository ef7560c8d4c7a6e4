// Many library conversions of one file at once, in one process, as a program
// that embeds the library may run them: for the bound of memory per
// conversion (bench/bounds.py).
//
//   convertmany COUNT FILE [SWITCHES...]
//
// runs COUNT conversions of FILE at the same time, each on its own thread
// into a sink that counts the text and keeps none of it, and exits with the
// status of the first (every one must end alike).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/files.h"
#include "cli/paths.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"

namespace {

struct countingsink final : mmlscribe::sink {
    bool write(const char *, std::size_t) override { return true; }
};

} // namespace

int main(int argc, char **argv) {
    using namespace mmlscribe;
    if (argc < 3) {
        std::fputs("usage: convertmany COUNT FILE [SWITCHES...]\n", stderr);
        return 2;
    }
    std::size_t count = 0;
    const std::string_view counttext(argv[1]);
    std::from_chars(counttext.data(), counttext.data() + counttext.size(), count);
    settings run;
    std::string diagnostic;
    for (int i = 3; i < argc; ++i)
        if (!applyswitch(run, argv[i], diagnostic)) {
            std::fwrite(diagnostic.data(), 1, diagnostic.size(), stderr);
            return 1;
        }
    try {
        const fileimage image = readinputfile(filename(argv[2]));
        std::vector<outcome> ended(count);
        std::vector<std::thread> conversions;
        for (std::size_t i = 0; i < count; ++i)
            conversions.emplace_back([&, i] {
                countingsink out;
                ended[i] = convert(image.first, image.count, run, out);
            });
        for (std::thread &conversion : conversions)
            conversion.join();
        for (const outcome &o : ended)
            if (o.status != ended[0].status || o.diagnostics != ended[0].diagnostics) {
                std::fputs("convertmany: the conversions ended differently\n", stderr);
                return 2;
            }
        if (count > 0) std::fwrite(ended[0].diagnostics.data(), 1, ended[0].diagnostics.size(), stderr);
        return count > 0 ? ended[0].status : 0;
    } catch (const failure &f) {
        std::fwrite(f.message.data(), 1, f.message.size(), stderr);
        return 1;
    }
}
