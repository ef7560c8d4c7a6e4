/*
 * Turns the result of one file, or the running tally of a batch, into finished lines of text, and
 * tells whether standard error is a terminal. The functions keep no state and print nothing: the
 * caller passes in the tally and the elapsed time and writes the returned string. Script lines
 * carry plain integers and escaped fields, while the lines for a person go through the rounding
 * helpers at the top.
 */
#include "cli/progress.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace mmlscribe {

namespace {

std::string number(std::uint64_t value) { return std::to_string(value); }

// Bytes as a person reads them: B, KB, MB, GB with one decimal.
std::string amount(std::uint64_t bytes) {
    constexpr const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    if (bytes < 1024) return number(bytes) + " B";
    // Kept in tenths of the current unit, so integer division gives one decimal, cut off rather
    // than rounded. 1536 bytes become 15360, then 15, shown as "1.5 KB"; 10240 tenths are 1024.0,
    // the point where the next unit takes over.
    std::uint64_t scaled = bytes * 10;
    int unit = 0;
    while (scaled >= 10240 && unit < 4) {
        scaled /= 1024;
        ++unit;
    }
    return number(scaled / 10) + "." + number(scaled % 10) + " " + units[unit];
}

std::string duration(std::int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const auto tenths = static_cast<std::uint64_t>(milliseconds / 100);
    // Under a minute tenths are shown; from there on m:ss, then h:mm:ss. 61500 ms are 615 tenths,
    // so 61 seconds, shown as "1:01".
    if (tenths < 600) return number(tenths / 10) + "." + number(tenths % 10) + " s";
    const std::uint64_t seconds = tenths / 10;
    const std::uint64_t minutes = seconds / 60;
    const std::string second = number(seconds % 60);
    if (minutes < 60) return number(minutes) + ":" + (second.size() < 2 ? "0" : "") + second;
    const std::string minute = number(minutes % 60);
    return number(minutes / 60) + ":" + (minute.size() < 2 ? "0" : "") + minute + ":" +
           (second.size() < 2 ? "0" : "") + second;
}

} // namespace

bool stderristerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    // The call succeeds only for a console handle, so its failure marks a pipe or a file.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

std::string utf8ofname(const filename &name) {
#ifdef _WIN32
    const std::u8string text = std::filesystem::path(name).u8string();
    return std::string(text.begin(), text.end());
#else
    return name;
#endif
}

std::string tsvfield(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        // Doubled so that a backslash followed by t in a name stays distinct from an escaped tab.
        // The loop sees bytes, so a Shift_JIS second byte of 0x5C is doubled too: undo the escapes
        // before decoding.
        case '\\':
            out += "\\\\";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string tsvline(const fileresult &result) {
    std::string line = result.converted ? "ok" : "failed";
    for (const std::string &field :
         {tsvfield(utf8ofname(result.input)), tsvfield(utf8ofname(result.output)), number(result.inbytes),
          number(result.outbytes), number(static_cast<std::uint64_t>(result.milliseconds)),
          tsvfield(result.diagnostics)}) {
        line.push_back('\t');
        line += field;
    }
    line.push_back('\n');
    return line;
}

std::string summarytsv(const batchtally &tally, std::int64_t milliseconds, bool interrupted) {
    std::string line = interrupted ? "interrupted" : "summary";
    // A negative time counts as zero, since the unsigned cast would turn it into a huge number.
    for (std::uint64_t field : {tally.converted, tally.failed, tally.skipped, tally.inbytes, tally.outbytes,
                                static_cast<std::uint64_t>(milliseconds < 0 ? 0 : milliseconds)}) {
        line.push_back('\t');
        line += number(field);
    }
    line.push_back('\n');
    return line;
}

std::string progresstext(const batchtally &tally, std::int64_t milliseconds) {
    // Skipped entries are not part of the done count.
    const std::uint64_t done = tally.converted + tally.failed;
    std::string line = number(done) + "/" + number(tally.files) + " files, " + amount(tally.inbytes) +
                       " of " + amount(tally.totalbytes);
    // Waits for a full second and some input, which also keeps the divisor above zero. 5000000
    // bytes in 2000 ms give 2500000 bytes a second; with 5000000 left, that is "2.0 s left".
    if (milliseconds >= 1000 && tally.inbytes > 0) {
        const std::uint64_t rate = tally.inbytes * 1000 / static_cast<std::uint64_t>(milliseconds);
        line += ", " + amount(rate) + "/s";
        // The subtraction is unsigned, so input beyond the expected total must give zero here
        // instead of wrapping.
        const std::uint64_t left = tally.totalbytes > tally.inbytes ? tally.totalbytes - tally.inbytes : 0;
        // The rate rounds down to zero when less than one byte a second came in; no estimate is
        // shown then.
        if (rate > 0) line += ", " + duration(static_cast<std::int64_t>(left * 1000 / rate)) + " left";
    }
    return line;
}

std::string summarytext(const batchtally &tally, std::int64_t milliseconds, bool interrupted) {
    std::string text = interrupted ? "interrupted: " : "";
    text += number(tally.converted) + " converted, " + number(tally.failed) + " failed, " +
            number(tally.skipped) + " skipped; " + amount(tally.inbytes) + " in, " + amount(tally.outbytes) +
            " out; " + duration(milliseconds) + "\n";
    return text;
}

} // namespace mmlscribe
