// The two ways a diagnostic leaves the tool: fail ends the run, warn goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "diag/messages.h"

namespace mmlscribe {

// A run that ends with a diagnostic. fail throws it; the entry point writes
// the bytes to standard error and exits with status 1. Unwinding instead of
// exiting on the spot lets a test or fuzz harness run many conversions in one
// process.
struct failure {
    std::string message;
};

// Ends the run with the given diagnostic bytes (no newline is added).
[[noreturn]] void fail(std::string_view message);

// Writes the diagnostic bytes to standard error in one call and returns; while
// this thread collects its warnings, appends them to the sink instead.
void warn(std::string_view message);

// Where warnings that no thread collects go: standard error as bytes, or
// (null restores that) the command line's writer, which shows them in the
// terminal's encoding. Set before any conversion starts.
using diagnosticwriter = void (*)(std::string_view message);
void setdiagnosticwriter(diagnosticwriter writer);

// From now on this thread's warnings are appended to *sink (the library hands
// them back with the conversion); null writes them to standard error again.
// Returns the sink this thread had before.
std::string *collectwarnings(std::string *sink);

// Numbers inside diagnostics.
std::string decimal(std::int64_t value);
std::string lowerhex(std::uint32_t value);

// Joins pieces of a diagnostic into one string, to be written in one call.
template <typename... Pieces> std::string join(const Pieces &...pieces) {
    std::string text;
    (text.append(std::string_view(pieces)), ...);
    return text;
}

} // namespace mmlscribe
