// One fuzz case: a few bytes of switch settings, then the bytes of a Standard
// MIDI File, run through the whole conversion in this process. The fuzz
// harness and the regression tests share it, so a test replays exactly what
// the fuzzer ran.
//
// Layout of a case (all numbers big-endian):
//   byte 0       flags: bit 0 /P; bit 1 the /S value is the high half of a
//                32-bit number (low half 0); bit 2 the same for /O; bit 3 /V;
//                bit 4 /Q; bit 5 /M; bits 6 and 7 the number of /Q<n>:
//                none, 384, 64 or 12
//   bytes 1-2    /S, signed 16-bit: splitevery, 0 and negative values kept
//   bytes 3-4    /O, signed 16-bit: splitoffset, a negative number gives 0
//   bytes 5-6    /T first number, signed 16-bit: tnum
//   bytes 7-8    /T second number, signed 16-bit: tden
//   bytes 9-     the file
// The defaults of the command line are 00 0001 0000 0001 0001.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/run.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"

namespace mmlscribe {

inline constexpr std::size_t fuzzprefixsize = 9;

// The harness accepts this much output; a longer one ends through the
// write-failure diagnostic, as a full disk would end the tool. Under the
// sanitizers and the fuzzer's instrumentation a megabyte of output takes
// an eighth of a second or so, so a capped input still finishes well inside
// the one-second budget of a single run; a larger cap exercises no further
// code, only the same blocks again.
inline constexpr std::uint64_t fuzzoutputlimit = 1u << 20;

struct fuzzsettings {
    bool pertrack = false;
    bool voices = false;
    bool grid = false;
    bool compiler = false;
    std::int32_t gridnotes = 0;
    std::int32_t splitevery = 1;
    std::int32_t splitoffset = 0;
    std::int32_t tnum = 1;
    std::int32_t tden = 1;
};

struct fuzzoutcome {
    enum kind { converted, failed, badtimebase, tooshort };
    kind result = tooshort;
    std::string diagnostic;    // the diagnostic bytes (warnings, then the failure), when it failed
    std::uint64_t written = 0; // output bytes accepted by the stream
};

inline std::int32_t fuzzword(const std::uint8_t *bytes, bool high) {
    std::uint32_t half = static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
    if (high) return static_cast<std::int32_t>(half << 16);
    return static_cast<std::int16_t>(half);
}

inline fuzzsettings decodefuzzsettings(const std::uint8_t *prefix) {
    fuzzsettings s;
    s.pertrack = (prefix[0] & 1) != 0;
    s.voices = (prefix[0] & 8) != 0;
    s.grid = (prefix[0] & 16) != 0;
    s.compiler = (prefix[0] & 32) != 0;
    constexpr std::int32_t gridnumbers[4] = {0, 384, 64, 12};
    s.gridnotes = gridnumbers[prefix[0] >> 6];
    s.splitevery = fuzzword(prefix + 1, (prefix[0] & 2) != 0);
    s.splitoffset = fuzzword(prefix + 3, (prefix[0] & 4) != 0);
    if (s.splitoffset < 0) s.splitoffset = 0;
    s.tnum = fuzzword(prefix + 5, false);
    s.tden = fuzzword(prefix + 7, false);
    return s;
}

// The settings the prefix gives, as the command line would set them, on one
// thread: the fuzzer's coverage counters are shared by all threads, which
// makes a conversion on many threads far slower under it than on one (the
// layouts on threads have tests of their own, under ThreadSanitizer too).
inline settings fuzzrunsettings(const fuzzsettings &s) {
    settings run;
    run.threads = 1;
    run.pertrack = s.pertrack;
    run.voices = s.voices;
    run.grid = s.grid;
    run.compiler = s.compiler;
    run.gridnotes = s.gridnotes;
    run.splitevery = s.splitevery;
    run.splitoffset = s.splitoffset;
    run.tnum = s.tnum;
    run.tden = s.tden;
    return run;
}

// Runs one case through the library, with the output capped (into *text when
// that is given). Every diagnostic that ends the run comes back as the
// outcome failed, an unusable timebase as badtimebase; anything else that
// escapes is a fault.
inline fuzzoutcome runfuzzcase(const std::uint8_t *data, std::size_t size, std::string *text = nullptr) {
    fuzzoutcome outcome;
    if (size < fuzzprefixsize) return outcome;
    conversion result = convertlimited(data + fuzzprefixsize, size - fuzzprefixsize,
                                       fuzzrunsettings(decodefuzzsettings(data)), fuzzoutputlimit);
    outcome.written = result.text.size();
    if (result.status == 0) {
        outcome.result = fuzzoutcome::converted;
    } else {
        // The failure is the last diagnostic; warnings may stand before it.
        outcome.result =
            result.diagnostics.ends_with(msg::badtimebase) ? fuzzoutcome::badtimebase : fuzzoutcome::failed;
        outcome.diagnostic = std::move(result.diagnostics);
    }
    if (text != nullptr) *text = std::move(result.text);
    return outcome;
}

} // namespace mmlscribe
