/*
 * Hands a warning to the first taker of three: this thread's sink, the writer shared by all
 * threads, or standard error. A failure travels as a thrown value instead, and the number helpers
 * build text for such messages.
 */
#include "diag/diag.h"

#include <charconv>
#include <cstdio>

namespace mmlscribe {

namespace {
// Per thread, so that conversions on several threads each keep their own.
thread_local std::string *collected = nullptr;
diagnosticwriter writer = nullptr;
} // namespace

void setdiagnosticwriter(diagnosticwriter to) { writer = to; }

std::string *collectwarnings(std::string *sink) {
    std::string *before = collected;
    collected = sink;
    return before;
}

void fail(std::string_view message) { throw failure{std::string(message)}; }

void warn(std::string_view message) {
    if (collected != nullptr) {
        collected->append(message);
        return;
    }
    if (writer != nullptr) {
        writer(message);
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

std::string decimal(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room; it
    // writes no terminating null, so result.ptr marks the end.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string lowerhex(std::uint32_t value) {
    char buffer[12];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, result.ptr);
}

} // namespace mmlscribe
