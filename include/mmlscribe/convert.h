// mmlscribe as a library: the bytes of a Standard MIDI File and the settings
// of the switches in, the MML text (into a sink of the caller's, or a string)
// and the diagnostics out, exactly as the command line would write them,
// without touching the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mmlscribe {

// Values of settings::game.
inline constexpr std::int32_t gamenone = 0;
inline constexpr std::int32_t gamemabinogi = 1;

// Values of settings::outputlimit beside a number of bytes.
inline constexpr std::int64_t automaticlimit = -1; // measured from the music: see outputlimitof
inline constexpr std::int64_t nolimit = 0;         // as many bytes as the conversion makes (/L0)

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
    // /G<profile>: score scrolls for a game, ready to paste. gamenone writes
    // no such scores; gamemabinogi the "MML@melody,chord1,chord2;" of
    // Mabinogi's Compose skill.
    std::int32_t game = 0;
    // /R<rank>: the Compose rank whose budgets the scrolls keep to: 0 for
    // Practice (/RP), 1 to 6 for ranks F to A, 7 to 15 for ranks 9 to 1.
    std::int32_t rank = 15;
    bool songpart = false; // /Gmabinogi+song: the score has a song part, so the budgets are the table's
    // Threads a large file may spread over: 0 every hardware thread of the
    // machine, 1 none beside the caller's. The output is the same either way.
    std::int32_t threads = 0;
    // /L: the most bytes of text a conversion writes. One that would write
    // more stops with the limit's diagnostic before the limit is reached, on
    // disk as in memory. A number of bytes, nolimit, or automaticlimit (any
    // negative value), the default, which no real file comes near.
    std::int64_t outputlimit = automaticlimit;

    bool operator==(const settings &) const = default;
};

// Sets run as one switch of the command line sets it: a slash, the letter in
// either case and its value ("/P", "/s4", "/T3/2"). A text that is no switch
// leaves run as it was and returns false, with diagnostic set to the message
// the command line ends with (Shift_JIS bytes). Every front end reads its
// switches through this one function.
bool applyswitch(settings &run, std::string_view text, std::string &diagnostic);

// Where the text of a conversion goes: a file, a string, a capped buffer, or
// anything of the caller's. The writer buffers the text and hands it over in
// large chunks, in order.
struct sink {
    virtual ~sink() = default;
    // Called once the input has been read and checked, before any text:
    // false when the output cannot be opened.
    virtual bool open() { return true; }
    // Stores the next count bytes of the text; false when they could not all
    // be stored (a full disk).
    virtual bool write(const char *bytes, std::size_t count) = 0;
    // Called after the last text of a conversion that succeeded: false when
    // the text could not be stored after all.
    virtual bool close() { return true; }

    // Bytes the sink takes: the writer hands it at most this many and then
    // ends the conversion as a full disk would. What the sink took is the
    // beginning of the text: up to the limit exactly on one thread, perhaps
    // less on several (their pieces in memory stop at the limit too).
    std::uint64_t limit = UINT64_MAX;
    // Bytes handed to write so far, counted by the writer.
    std::uint64_t written = 0;
};

// A sink that collects the text in memory.
struct stringsink final : sink {
    std::string text;
    bool write(const char *bytes, std::size_t count) override;
};

// How a conversion into a sink ended: the exit status the command line would
// end with and every diagnostic byte (Shift_JIS) in the order the command
// line writes them to standard error: warnings first, then the failure, if
// any.
struct outcome {
    int status = 0;
    std::string diagnostics;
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

// Converts one file held in memory into out: failure (open, write, close or
// the input's own) and diagnostics come back as the outcome, as above. The
// sink opens only after the input was read and checked, so a damaged file
// never opens it; after a failure it keeps what was written before it.
outcome convert(const unsigned char *data, std::size_t size, const settings &run, sink &out);

// Ticks per MML quarter note for a file's division under the /T setting:
// tden x division / tnum in 64 bits, or 0 when that gives no usable value.
std::int32_t timebaseof(const settings &run, std::int32_t division);

// The bytes of text that a conversion may write under run's output limit
// (UINT64_MAX for none), for a file whose reader took events events (of the
// master and channel lists) with databytes data bytes of system exclusive
// and meta events among them. The automatic limit is the larger of 64 MiB
// and 1 KiB per event plus 16 bytes per data byte: measured from the music,
// so that padding, junk and unknown chunks cannot raise it.
std::uint64_t outputlimitof(const settings &run, std::uint64_t events, std::uint64_t databytes);

} // namespace mmlscribe
