// The library's conversion with the threaded paths forced on any input, for
// comparing two builds byte for byte:
//
//   convertforced THREADS[:WINDOWBYTES] FILE [/P] [/V] [/Q] [/M] [/Sn] [/On] [/Ta/b]
//
// writes the MML text to standard output and the diagnostics to standard
// error, and exits with the conversion's status. With THREADS above 1 even
// a tiny file is read and written on threads (no size threshold, short
// stretches of a single track), so that those paths are really taken;
// WINDOWBYTES makes the windows of blocks written on threads that small, so
// that every window is cut short (ignored by a build without the setting).
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "convert/run.h"
#include "model/threads.h"

namespace {

std::int32_t number(std::string_view text) {
    std::int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// /M where the build has it (a build before it has no such setting).
template <typename any> bool setcompiler(any &run) {
    if constexpr (requires { run.compiler = true; }) {
        run.compiler = true;
        return true;
    } else {
        return false;
    }
}

template <typename any> void setwindowbytes(any &plan, std::size_t bytes) {
    if constexpr (requires { plan.windowbytes = bytes; }) plan.windowbytes = bytes;
}

} // namespace

int main(int argc, char **argv) {
    using namespace mmlscribe;
    if (argc < 3) {
        std::fputs(
            "usage: convertforced THREADS[:WINDOWBYTES] FILE [/P] [/V] [/Q] [/M] [/Sn] [/On] [/Ta/b]\n",
            stderr);
        return 2;
    }
    settings run;
    const std::string_view count(argv[1]);
    run.threads = number(count.substr(0, count.find(':')));
    const std::int32_t windowbytes =
        count.find(':') == std::string_view::npos ? 0 : number(count.substr(count.find(':') + 1));
    for (int i = 3; i < argc; ++i) {
        const std::string_view sw(argv[i]);
        if (sw.size() < 2 || sw[0] != '/') return 2;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(sw[1])));
        const std::string_view value = sw.substr(2);
        if (letter == 'P')
            run.pertrack = true;
        else if (letter == 'V')
            run.voices = true;
        else if (letter == 'Q')
            run.grid = true;
        else if (letter == 'M') {
            if (!setcompiler(run)) return 2;
        } else if (letter == 'S')
            run.splitevery = number(value);
        else if (letter == 'O')
            run.splitoffset = number(value) < 0 ? 0 : number(value);
        else if (letter == 'T') {
            const std::size_t slash = value.find('/');
            run.tnum = number(value.substr(0, slash));
            if (slash != std::string_view::npos) run.tden = number(value.substr(slash + 1));
        } else {
            return 2;
        }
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
