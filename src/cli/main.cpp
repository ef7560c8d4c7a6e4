// Entry point: switches, input, timebase, output path.
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/files.h"
#include "cli/help.h"
#include "cli/paths.h"
#include "cli/terminal.h"
#include "convert/run.h"
#include "diag/diag.h"

namespace mmlscribe {

namespace {

// The arguments: the settings of the switches and the one input file name.
struct arguments {
    settings run;
    filename input;
    bool hasinput = false;
};

// A decimal number read as strtol reads one: blanks skipped, one optional
// sign, digits up to the first other character; no digit gives 0. The value
// saturates at the limits of the signed 32-bit range.
std::int32_t parsenumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) value = limit; // stays within range however many digits follow
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// /T a/b: the value cut at slashes, empty pieces skipped; the first piece is
// tnum, the second tden, the rest ignored.
void applytimescale(settings &run, std::string_view value) {
    int piece = 0;
    std::size_t i = 0;
    while (i < value.size() && piece < 2) {
        if (value[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = value.find('/', i);
        if (end == std::string_view::npos) end = value.size();
        const std::int32_t number = parsenumber(value.substr(i, end - i));
        if (piece == 0) {
            run.tnum = number;
            run.tnumusable = true;
        } else {
            run.tden = number;
        }
        ++piece;
        i = end;
    }
    if (piece == 0) run.tnumusable = false;
}

[[noreturn]] void badswitch(std::string_view argument) { fail(join(msg::badswitch, argument)); }

// /Q, and /Q<n> with n a note value that divides 384 (the grid of /M):
// digits right after the letter are the number, anything else after it is
// ignored. A number that is no such note value is a bad switch.
void applygrid(settings &run, std::string_view value, std::string_view argument) {
    run.grid = true;
    std::size_t digits = 0;
    std::int64_t n = 0;
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits)
        if (n <= 384) n = n * 10 + (value[digits] - '0');
    if (digits == 0) return;
    if (n <= 0 || n > 384 || 384 % n != 0) badswitch(argument);
    run.gridnotes = static_cast<std::int32_t>(n);
}

// A switch: a slash, its letter and the value after the letter.
void applyswitch(settings &run, std::string_view argument) {
    if (argument.size() < 2) badswitch(argument);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
    const std::string_view value = argument.substr(2);
    // /P, /V and /M: anything after the letter is ignored.
    if (letter == 'P' || letter == 'V' || letter == 'M') {
        (letter == 'P' ? run.pertrack : letter == 'V' ? run.voices : run.compiler) = true;
        return;
    }
    if (letter == 'Q') {
        applygrid(run, value, argument);
        return;
    }
    if (letter != 'O' && letter != 'S' && letter != 'T') badswitch(argument);
    if (value.empty()) badswitch(argument);
    if (letter == 'O') {
        const std::int32_t offset = parsenumber(value);
        run.splitoffset = offset < 0 ? 0 : offset;
    } else if (letter == 'S') {
        run.splitevery = parsenumber(value);
    } else {
        applytimescale(run, value);
    }
}

// An argument that begins with a slash is a switch, unless it is an absolute
// path that names an existing file of any kind (a folder, a pipe or a device
// too): then it is the input. Slashes alone name the root folder, never an
// input: they stay the switch without a letter.
bool isswitch(const argument &arg) {
    if (arg.text[0] != '/') return false;
    return arg.text.find_first_not_of('/') == std::string::npos || kindof(arg.name) == filekind::none;
}

void applyargument(arguments &args, const argument &arg) {
    if (isswitch(arg)) {
        applyswitch(args.run, arg.text);
        return;
    }
    if (args.hasinput) badswitch(arg.text);
    args.input = arg.name;
    args.hasinput = true;
}

// The usage text or the version on standard output; a failed write is the
// output's write failure.
int writeinfo(inforequest request) {
    const std::string_view text = request == inforequest::help ? usagetext() : versiontext();
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) fail(msg::outputwrite);
    return 0;
}

int runcommand(const std::vector<argument> &argv) {
    if (argv.size() < 2) fail(msg::noinput);
    if (argv.size() == 2) {
        const inforequest request = inforequestof(argv[1]);
        if (request != inforequest::none) return writeinfo(request);
    }
    arguments args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        applyargument(args, argv[i]);
    if (!args.hasinput) fail(msg::noinput);

    preparedrun prepared = prepareconversion(readinputfile(args.input), args.run);
    // The input name exactly as given, in the same characters, with ".mml".
    const filename outpath = mmlname(args.input);
    makemml(outpath, *prepared.seq, prepared.timebase, args.run, prepared.plan);
    return 0;
}

void writeerror(std::string_view message) { writediagnostic(message); }

} // namespace

} // namespace mmlscribe

// Windows gives the arguments whole only to the wide entry point; the narrow
// one would have them in the ANSI code page, which lacks most characters.
#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
#else
int main(int argc, char **argv) {
#endif
#ifdef SIGPIPE
    // An output pipe whose reader has gone is a failed write, with its
    // diagnostic and status 1, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        mmlscribe::setupdiagnostics();
        return mmlscribe::runcommand(mmlscribe::commandarguments(argc, argv));
    } catch (const mmlscribe::failure &failure) {
        mmlscribe::writeerror(failure.message);
    } catch (const std::bad_alloc &) {
        // Out of memory outside the constructors that name themselves, such
        // as while taking the arguments or forming the output path: the
        // allocation message naming main.
        mmlscribe::writeerror(mmlscribe::msg::nomemmain);
    }
    return 1;
}
