// One fuzz case: a line of switches, then the bytes of a Standard MIDI File,
// run through the whole conversion in this process. The fuzz harness and the
// regression tests share it, so a test replays exactly what the fuzzer ran.
//
// A case is its first line, up to the first newline, and the file, every
// byte after that newline:
//
//   /V /Q /S0 threads=3\n MThd...
//
// The line holds words split by blanks. A word that begins with a slash is
// a switch as the command line takes it, read by the library's switch
// parser, so that every switch of the table is fuzzed as it is; a word that
// is no switch ends the case with the command line's diagnostic.
// "threads=N", N from 1 to 4, runs the case on N threads with every input
// counting as large; any other word is ignored. An empty line is the
// defaults of the command line; a case without a newline is no case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/run.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"
#include "model/threads.h"

namespace mmlscribe {

// The harness's output limit, 1 MiB: a longer output ends with the limit's
// diagnostic, as /L1 ends the tool (the switch is among the case's, and the
// sink takes no more as well). Under the
// sanitizers and the fuzzer's instrumentation a megabyte of output takes
// an eighth of a second or so, so a capped input still finishes well inside
// the one-second budget of a single run; a larger cap exercises no further
// code, only the same blocks again.
inline constexpr std::uint64_t fuzzoutputlimit = 1u << 20;

// The most threads a case runs on.
inline constexpr std::size_t fuzzmostthreads = 4;

struct fuzzcase {
    std::vector<std::string> switches; // the switch words of the line, in order
    std::size_t threads = 1;
    const std::uint8_t *file = nullptr;
    std::size_t filesize = 0;
};

struct fuzzoutcome {
    enum kind { converted, failed, badtimebase, tooshort };
    kind result = tooshort;
    std::string diagnostic;    // the diagnostic bytes (warnings, then the failure), when it failed
    std::uint64_t written = 0; // output bytes accepted by the sink
};

// The case in data: false when it has no newline.
inline bool readfuzzcase(const std::uint8_t *data, std::size_t size, fuzzcase &out) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return false;
    out = fuzzcase();
    const std::string_view line = bytes.substr(0, end);
    for (std::size_t at = 0; at < line.size();) {
        std::size_t stop = line.find(' ', at);
        if (stop == std::string_view::npos) stop = line.size();
        const std::string_view word = line.substr(at, stop - at);
        at = stop + 1;
        if (word.starts_with('/')) {
            out.switches.emplace_back(word);
        } else if (word.size() == 9 && word.starts_with("threads=") && word[8] >= '1' &&
                   static_cast<std::size_t>(word[8] - '0') <= fuzzmostthreads) {
            out.threads = static_cast<std::size_t>(word[8] - '0');
        }
    }
    out.file = data + end + 1;
    out.filesize = size - end - 1;
    return true;
}

// The switches of the case as the command line takes them, and the
// harness's output limit after them unless limited is false (then the sink's
// cap alone ends a long output, through the write failure, as it did before
// the limit existed).
inline std::vector<std::string> fuzzswitches(const fuzzcase &c, bool limited = true) {
    std::vector<std::string> switches = c.switches;
    if (limited) switches.emplace_back("/L" + std::to_string(fuzzoutputlimit >> 20));
    return switches;
}

// The settings of those switches, read by the switch parser, on one thread
// when the library decides (the harness gives its own plan): false, with the
// command line's diagnostic, at a word that is no switch.
inline bool fuzzrunsettings(const fuzzcase &c, settings &run, std::string &diagnostic, bool limited = true) {
    run = settings();
    run.threads = 1;
    for (const std::string &text : fuzzswitches(c, limited))
        if (!applyswitch(run, text, diagnostic)) return false;
    return true;
}

// The threads of the case. One for most seeds: the fuzzer's coverage
// counters are shared by all threads, which makes a conversion on many
// threads far slower under it than on one. With more, every input counts as
// large and a single track is stored in stretches of a few events, so that
// the threaded paths of small inputs run.
inline threadplan fuzzthreadplan(const fuzzcase &c) {
    if (c.threads <= 1) return threadplan{1, 0};
    return threadplan{c.threads, 0, 7, 0};
}

// Runs one case through the library under the limit into a capped buffer
// (into *text when that is given). Every diagnostic that ends the run comes
// back as the outcome failed, an unusable timebase as badtimebase; anything
// else that escapes is a fault.
inline fuzzoutcome runfuzzcase(const fuzzcase &c, std::string *text = nullptr, bool limited = true) {
    fuzzoutcome outcome;
    settings run;
    if (!fuzzrunsettings(c, run, outcome.diagnostic, limited)) {
        outcome.result = fuzzoutcome::failed;
        return outcome;
    }
    stringsink out;
    out.limit = fuzzoutputlimit;
    mmlscribe::outcome result = convertplanned(c.file, c.filesize, run, fuzzthreadplan(c), out);
    outcome.written = out.written;
    if (result.status == 0) {
        outcome.result = fuzzoutcome::converted;
    } else {
        // The failure is the last diagnostic; warnings may stand before it.
        outcome.result =
            result.diagnostics.ends_with(msg::badtimebase) ? fuzzoutcome::badtimebase : fuzzoutcome::failed;
        outcome.diagnostic = std::move(result.diagnostics);
    }
    if (text != nullptr) *text = std::move(out.text);
    return outcome;
}

inline fuzzoutcome runfuzzcase(const std::uint8_t *data, std::size_t size, std::string *text = nullptr,
                               bool limited = true) {
    fuzzcase c;
    if (!readfuzzcase(data, size, c)) return fuzzoutcome();
    return runfuzzcase(c, text, limited);
}

} // namespace mmlscribe
