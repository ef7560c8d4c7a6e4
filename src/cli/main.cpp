// Entry point: switches, input, timebase, output path.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "diag/diag.h"
#include "mml/layout.h"
#include "smf/smf.h"

namespace mmlscribe {

namespace {

// The arguments: the settings of the switches and the one input file name.
struct arguments {
    settings run;
    std::string input;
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

// A switch: a slash, its letter and the value after the letter.
void applyswitch(settings &run, std::string_view argument) {
    if (argument.size() < 2) badswitch(argument);
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
    const std::string_view value = argument.substr(2);
    // /P, /V and /Q: anything after the letter is ignored.
    if (letter == 'P' || letter == 'V' || letter == 'Q') {
        (letter == 'P' ? run.pertrack : letter == 'V' ? run.voices : run.grid) = true;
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

// An absolute path begins with a slash too; one that names an existing
// regular file is the input, not a switch.
bool namesregularfile(const char *argument) {
    try {
        std::error_code error;
        return std::filesystem::is_regular_file(std::filesystem::path(argument), error);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return false; // a name the platform cannot convert names no file
    }
}

void applyargument(arguments &args, const char *argument) {
    if (argument[0] == '/' && !namesregularfile(argument)) {
        applyswitch(args.run, argument);
        return;
    }
    if (args.hasinput) badswitch(argument);
    args.input = argument;
    args.hasinput = true;
}

int runcommand(int argc, char **argv) {
    if (argc < 2) fail(msg::noinput);
    arguments args;
    for (int i = 1; i < argc; ++i)
        applyargument(args, argv[i]);
    if (!args.hasinput) fail(msg::noinput);

    auto seq = readsmf(args.input);
    // Checked only now, so that any fault of the input is reported first.
    const std::int32_t timebase = timebaseof(args.run, seq->division);
    if (timebase == 0) fail(msg::badtimebase);

    const std::string outpath = args.input + ".mml";
    makemml(outpath, *seq, timebase, args.run);
    return 0;
}

void writeerror(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

} // namespace

} // namespace mmlscribe

int main(int argc, char **argv) {
    try {
        return mmlscribe::runcommand(argc, argv);
    } catch (const mmlscribe::failure &failure) {
        mmlscribe::writeerror(failure.message);
    } catch (const std::bad_alloc &) {
        // Out of memory outside the constructors that name themselves, such
        // as while forming the output path: the allocation message naming main.
        mmlscribe::writeerror(mmlscribe::msg::nomemmain);
    }
    return 1;
}
