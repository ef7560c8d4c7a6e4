// mmlscribe as a library: the bytes of a Standard MIDI File and the settings
// of the switches in, the MML text and the diagnostics out, exactly as the
// command line would write them, without touching the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mmlscribe {

// The switches of one conversion. This is the one place a switch lives
// between the command line (or any other front end) and the writer.
struct settings {
    std::int32_t splitoffset = 0; // /O: measure index of the first block boundary (negative counts as 0)
    bool pertrack = false;        // /P: one section per list instead of interleaved blocks
    std::int32_t splitevery = 1;  // /S: a block every splitevery measures
    std::int32_t tnum = 1;        // /T a/b: durations written a/b times as long
    std::int32_t tden = 1;
    bool tnumusable = true; // false after a /T with no number at all ("/T/")
    bool voices = false;    // /V: every note kept, each list as many monophonic voices as it needs
    bool grid = false;      // /Q: every item boundary on the grid of 128th notes
    // /Q<n>: with /M, the grid of n-th notes (n a divisor of 384); 0 for /Q
    // alone, the 128th. Without /M the grid stays the 128th.
    std::int32_t gridnotes = 0;
    bool compiler = false; // /M: MML for a compiler: one track per voice, every command
    // Threads a large file may spread over: 0 every hardware thread of the
    // machine, 1 none beside the caller's. The output is the same either way.
    std::int32_t threads = 0;
};

// What one conversion gives: the exit status the command line would end
// with, the MML text (with "\n" line ends; empty when the conversion failed)
// and every diagnostic byte (Shift_JIS) in the order the command line writes
// them to standard error: warnings first, then the failure, if any.
struct conversion {
    int status = 0;
    std::string text;
    std::string diagnostics;
};

// Converts one file held in memory. Never throws and never ends the process:
// a damaged file, an unusable time scale or a failed allocation comes back
// as status 1 with its diagnostic. Conversions on different threads may run
// at the same time.
conversion convert(const unsigned char *data, std::size_t size, const settings &run);

// Ticks per MML quarter note for a file's division under the /T setting:
// tden x division / tnum in 64 bits, or 0 when that gives no usable value.
std::int32_t timebaseof(const settings &run, std::int32_t division);

} // namespace mmlscribe
