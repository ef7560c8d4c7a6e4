// The switches of the command line, read into settings: the one parser that
// the command line, the page, the fuzz harness and the benchmark share.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "diag/diag.h"
#include "mmlscribe/convert.h"

namespace mmlscribe {

namespace {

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

// /Q, and /Q<n> with n a note value that divides 384 (the grid of /M):
// digits right after the letter are the number, anything else after it is
// ignored. A number that is no such note value makes no switch.
bool applygrid(settings &run, std::string_view value) {
    std::size_t digits = 0;
    std::int64_t n = 0;
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits)
        if (n <= 384) n = n * 10 + (value[digits] - '0');
    if (digits > 0 && (n <= 0 || n > 384 || 384 % n != 0)) return false;
    run.grid = true;
    if (digits > 0) run.gridnotes = static_cast<std::int32_t>(n);
    return true;
}

// /L<n>: n MiB of output at most, 0 for no limit. Unlike the numbers of the
// older switches the value must be digits and nothing else, so that a slip
// of the keyboard never lifts the limit.
bool applylimit(settings &run, std::string_view value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // Beyond 2^43 MiB the bytes would leave the 64-bit range: as good as none.
    constexpr std::int64_t most = INT64_MAX >> 20;
    std::int64_t mebibytes = 0;
    for (char digit : value)
        mebibytes = mebibytes > most / 10 ? most : mebibytes * 10 + (digit - '0');
    if (mebibytes > most) mebibytes = most;
    run.outputlimit = mebibytes == 0 ? nolimit : mebibytes << 20;
    return true;
}

} // namespace

bool applyswitch(settings &run, std::string_view text, std::string &diagnostic) {
    const char letter = text.size() < 2 || text[0] != '/'
                            ? '\0'
                            : static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    const std::string_view value = text.size() < 2 ? std::string_view() : text.substr(2);
    // /P, /V and /M: anything after the letter is ignored.
    if (letter == 'P' || letter == 'V' || letter == 'M') {
        (letter == 'P' ? run.pertrack : letter == 'V' ? run.voices : run.compiler) = true;
        return true;
    }
    // /Q takes a note value or none, /L digits; /O, /S and /T need a value.
    const bool known = letter == 'Q'   ? applygrid(run, value)
                       : letter == 'L' ? applylimit(run, value)
                                       : (letter == 'O' || letter == 'S' || letter == 'T') && !value.empty();
    if (!known) {
        diagnostic = join(msg::badswitch, text);
        return false;
    }
    if (letter == 'Q' || letter == 'L') return true;
    if (letter == 'O') {
        const std::int32_t offset = parsenumber(value);
        run.splitoffset = offset < 0 ? 0 : offset;
    } else if (letter == 'S') {
        run.splitevery = parsenumber(value);
    } else {
        applytimescale(run, value);
    }
    return true;
}

} // namespace mmlscribe
