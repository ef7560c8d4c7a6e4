// One fuzz case: a few bytes of switch settings, then the bytes of a Standard
// MIDI File, run through the whole conversion in this process. The fuzz
// harness and the regression tests share it, so a test replays exactly what
// the fuzzer ran.
//
// Layout of a case (all numbers big-endian):
//   byte 0       flags: bit 0 /P; bit 1 the /S value is the high half of a
//                32-bit number (low half 0); bit 2 the same for /O; bit 3 /V;
//                bit 4 /Q; bit 5 /M; bits 6 and 7 with /M the number of
//                /Q<n> (none, 384, 64 or 12), without /M the threads beside
//                the caller's (0 to 3; with any, every input counts as large)
//   bytes 1-2    /S, signed 16-bit: splitevery, 0 and negative values kept
//   bytes 3-4    /O, signed 16-bit: splitoffset, a negative number gives 0
//   bytes 5-6    /T first number, signed 16-bit: tnum
//   bytes 7-8    /T second number, signed 16-bit: tden
//   bytes 9-     the file
// The defaults of the command line are 00 0001 0000 0001 0001. The numbers
// become the switch texts of the command line ("/S-2", "/T3/2"), read by the
// library's switch parser as the command line reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/run.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"
#include "model/threads.h"

namespace mmlscribe {

inline constexpr std::size_t fuzzprefixsize = 9;

// The harness's output limit, 1 MiB: a longer output ends with the limit's
// diagnostic, as /L1 ends the tool (the switch is among the case's, and the
// sink takes no more as well). Under the
// sanitizers and the fuzzer's instrumentation a megabyte of output takes
// an eighth of a second or so, so a capped input still finishes well inside
// the one-second budget of a single run; a larger cap exercises no further
// code, only the same blocks again.
inline constexpr std::uint64_t fuzzoutputlimit = 1u << 20;

struct fuzzoutcome {
    enum kind { converted, failed, badtimebase, tooshort };
    kind result = tooshort;
    std::string diagnostic;    // the diagnostic bytes (warnings, then the failure), when it failed
    std::uint64_t written = 0; // output bytes accepted by the sink
};

inline std::int32_t fuzzword(const std::uint8_t *bytes, bool high) {
    std::uint32_t half = static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
    if (high) return static_cast<std::int32_t>(half << 16);
    return static_cast<std::int16_t>(half);
}

// The switches the prefix stands for, as the command line takes them, and
// the harness's output limit unless limited is false (then the sink's cap
// alone ends a long output, through the write failure, as it did before the
// limit existed).
inline std::vector<std::string> fuzzswitches(const std::uint8_t *prefix, bool limited = true) {
    std::vector<std::string> switches{"/S" + std::to_string(fuzzword(prefix + 1, (prefix[0] & 2) != 0)),
                                      "/O" + std::to_string(fuzzword(prefix + 3, (prefix[0] & 4) != 0)),
                                      "/T" + std::to_string(fuzzword(prefix + 5, false)) + "/" +
                                          std::to_string(fuzzword(prefix + 7, false))};
    const bool compiler = (prefix[0] & 32) != 0;
    constexpr const char *gridnumbers[4] = {"", "384", "64", "12"};
    if ((prefix[0] & 1) != 0) switches.emplace_back("/P");
    if ((prefix[0] & 8) != 0) switches.emplace_back("/V");
    if ((prefix[0] & 16) != 0)
        switches.emplace_back(std::string("/Q") + (compiler ? gridnumbers[prefix[0] >> 6] : ""));
    if (compiler) switches.emplace_back("/M");
    if (limited) switches.emplace_back("/L" + std::to_string(fuzzoutputlimit >> 20));
    return switches;
}

// The settings of those switches, read by the switch parser; on one thread
// when the library decides (the harness gives its own plan).
inline settings fuzzrunsettings(const std::uint8_t *prefix, bool limited = true) {
    settings run;
    run.threads = 1;
    std::string diagnostic;
    for (const std::string &text : fuzzswitches(prefix, limited))
        applyswitch(run, text, diagnostic); // every text made above is a switch
    return run;
}

// The threads of the case. None beside the caller's for the seeds as they
// were made: the fuzzer's coverage counters are shared by all threads, which
// makes a conversion on many threads far slower under it than on one. With
// threads, every input counts as large and a single track is stored in
// stretches of a few events, so that the threaded paths of small inputs run.
inline threadplan fuzzthreadplan(const std::uint8_t *prefix) {
    const std::size_t helpers = (prefix[0] & 32) != 0 ? 0 : prefix[0] >> 6;
    if (helpers == 0) return threadplan{1, 0};
    return threadplan{1 + helpers, 0, 7, 0};
}

// Runs one case through the library under the limit into a capped buffer (into *text when
// that is given). Every diagnostic that ends the run comes back as the
// outcome failed, an unusable timebase as badtimebase; anything else that
// escapes is a fault.
inline fuzzoutcome runfuzzcase(const std::uint8_t *data, std::size_t size, std::string *text = nullptr,
                               bool limited = true) {
    fuzzoutcome outcome;
    if (size < fuzzprefixsize) return outcome;
    stringsink out;
    out.limit = fuzzoutputlimit;
    mmlscribe::outcome result = convertplanned(data + fuzzprefixsize, size - fuzzprefixsize,
                                               fuzzrunsettings(data, limited), fuzzthreadplan(data), out);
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

} // namespace mmlscribe
