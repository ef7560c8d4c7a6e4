// The library's conversion with the threaded paths forced on any input, for
// comparing two builds byte for byte:
//
//   convertforced THREADS[:WINDOWBYTES] FILE [SWITCHES...]
//   convertforced --switchsets
//
// writes the MML text to standard output and the diagnostics to standard
// error, and exits with the conversion's status; the switches are read as
// the command line reads them. With THREADS above 1 even a tiny file is read
// and written on threads (no size threshold, short stretches of a single
// track), so that those paths are really taken; WINDOWBYTES makes the
// windows of blocks written on threads that small, so that every window is
// cut short (ignored by a build without the setting). --switchsets prints
// the switch sets of the switch table, one set a line, the first empty, for
// bench/compare.sh.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "convert/run.h"
#include "convert/switches.h"
#include "model/threads.h"

namespace {

std::int32_t number(std::string_view text) {
    std::int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

template <typename any> void setwindowbytes(any &plan, std::size_t bytes) {
    if constexpr (requires { plan.windowbytes = bytes; }) plan.windowbytes = bytes;
}

int printswitchsets() {
    for (const std::vector<std::string> &set : mmlscribe::switchsets()) {
        std::string line;
        for (const std::string &word : set)
            line += (line.empty() ? "" : " ") + word;
        std::puts(line.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    using namespace mmlscribe;
    if (argc == 2 && std::string_view(argv[1]) == "--switchsets") return printswitchsets();
    if (argc < 3) {
        std::fputs("usage: convertforced THREADS[:WINDOWBYTES] FILE [SWITCHES...] | --switchsets\n", stderr);
        return 2;
    }
    settings run;
    const std::string_view count(argv[1]);
    run.threads = number(count.substr(0, count.find(':')));
    const std::int32_t windowbytes =
        count.find(':') == std::string_view::npos ? 0 : number(count.substr(count.find(':') + 1));
    std::string diagnostic;
    for (int i = 3; i < argc; ++i)
        if (!applyswitch(run, argv[i], diagnostic)) {
            std::fwrite(diagnostic.data(), 1, diagnostic.size(), stderr);
            return 1;
        }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 2;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    threadplan plan = threadplanof(run.threads);
    plan.smallest = 0;
    plan.stretch = 64;
    plan.smallestwork = 0;
    if (windowbytes > 0) setwindowbytes(plan, static_cast<std::size_t>(windowbytes));
    const conversion result = convertplanned(bytes.data(), bytes.size(), run, plan);
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    std::fwrite(result.diagnostics.data(), 1, result.diagnostics.size(), stderr);
    return result.status;
}
