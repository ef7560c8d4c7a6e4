// What a batch run tells: on a terminal a progress line redrawn in place and
// a summary in words; into a pipe or a file one line per file and a summary
// line, tab-separated, for scripts:
//
//   ok      <input> <output> <bytes in> <bytes out> <milliseconds> <warnings>
//   failed  <input> <output> <bytes in> 0           <milliseconds> <diagnostic>
//   summary <converted> <failed> <skipped> <bytes in> <bytes out> <milliseconds>
//
// The last line says "interrupted" in place of "summary" after an interrupt.
// Names are the bytes of the file system (UTF-8 on Windows); diagnostics the
// stored Shift_JIS bytes; bytes out count the text, a line end one byte. A tab, a line end or a backslash
// inside a field is written \t, \n, \r or \\.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/paths.h"

namespace mmlscribe {

struct fileresult {
    bool converted = false;
    filename input;
    filename output;
    std::uint64_t inbytes = 0;
    std::uint64_t outbytes = 0;
    std::int64_t milliseconds = 0;
    std::string diagnostics; // the failure, or the warnings of a converted file
};

struct batchtally {
    std::uint64_t files = 0; // expected in all
    std::uint64_t converted = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t inbytes = 0; // of the files done
    std::uint64_t outbytes = 0;
    std::uint64_t totalbytes = 0; // of every file expected
};

// Whether standard error is a terminal (a console on Windows).
bool stderristerminal();

std::string tsvfield(std::string_view text);
std::string tsvline(const fileresult &result);
std::string summarytsv(const batchtally &tally, std::int64_t milliseconds, bool interrupted);

// For a person: the progress line (no line end) and the summary (with one).
std::string progresstext(const batchtally &tally, std::int64_t milliseconds);
std::string summarytext(const batchtally &tally, std::int64_t milliseconds, bool interrupted);

// A name in UTF-8 for the lines of scripts and a terminal.
std::string utf8ofname(const filename &name);

} // namespace mmlscribe
