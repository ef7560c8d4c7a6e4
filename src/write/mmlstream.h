// The buffered writer that every piece of MML output goes through.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mmlscribe/convert.h"

namespace mmlscribe {

struct mmlstream {
    sink *target = nullptr; // null: the output collects in memory (pieces of the layout, tests)
    std::string memory;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    std::size_t capacity = 0;
    // Bytes a memory stream accepts before it reports a write failure (a
    // stream into a sink takes the sink's limit and count). A capped stream
    // takes bytes up to the cap exactly, then fails.
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t flushed = 0;
    // The conversion's output limit: text that would take the count past it
    // is not handed on at all, and the run ends with the limit's diagnostic.
    std::uint64_t outputlimit = UINT64_MAX;
    // The most bytes a memory stream holds: text that would take it past
    // them throws memoryfull instead of being stored, so that a caller that
    // collects pieces in memory can write that piece elsewhere.
    std::size_t memorycap = SIZE_MAX;
};

// What a memory stream throws at its memorycap. The stream holds what it
// held before the text that did not fit.
struct memoryfull {};

// A stream into a sink that is open (or, with null, into memory). 256 KiB
// makes few writes and leaves room in the constant part of the memory aim.
void openmmlstream(mmlstream &out, sink *target, std::size_t capacity = 1 << 18);

// The bytes the stream may still take before its limit (its sink's limit).
inline std::uint64_t roomleft(const mmlstream &out) {
    const std::uint64_t flushed = out.target != nullptr ? out.target->written : out.flushed;
    const std::uint64_t limit = out.target != nullptr ? out.target->limit : out.limit;
    return flushed < limit ? limit - flushed - std::min<std::uint64_t>(out.used, limit - flushed) : 0;
}

// The bytes the stream may still take before the conversion's output limit.
inline std::uint64_t roomunderlimit(const mmlstream &out) {
    const std::uint64_t taken = (out.target != nullptr ? out.target->written : out.flushed) + out.used;
    return taken < out.outputlimit ? out.outputlimit - taken : 0;
}

// Hands the buffered bytes to the sink. A short or failed write, or one past
// the limit, ends the run with the write-failure diagnostic.
void flushmmlstream(mmlstream &out);

// Takes back what a memory stream took after it held inmemory bytes in its
// memory and inbuffer in its buffer (its memory and used then), as long as
// its buffer was not filled anew since.
void droptextafter(mmlstream &out, std::size_t inmemory, std::size_t inbuffer);

// What a memory stream has collected so far (flushes first).
std::string mmltext(mmlstream &out);

inline void put(mmlstream &out, char c) {
    if (out.used == out.capacity) flushmmlstream(out);
    out.buffer[out.used++] = c;
}

void putslow(mmlstream &out, std::string_view text);

// Hands text on whole, after what the buffer holds, rather than copying it
// through the buffer: for the large texts that the layout on threads puts
// together elsewhere.
void putwhole(mmlstream &out, std::string_view text);

// Direct writing for the hot paths: room gives a place for at least n more
// bytes (n at most minroom), the caller writes there and hands the end of what
// it wrote to advance. Bytes written past that end are not output.
inline constexpr std::size_t minroom = 64;

inline char *room(mmlstream &out, std::size_t n) {
    if (out.capacity - out.used < n) flushmmlstream(out);
    return out.buffer.get() + out.used;
}

inline void advance(mmlstream &out, char *end) {
    out.used = static_cast<std::size_t>(end - out.buffer.get());
}

inline void put(mmlstream &out, std::string_view text) {
    if (text.size() <= out.capacity - out.used) {
        text.copy(out.buffer.get() + out.used, text.size());
        out.used += text.size();
    } else {
        putslow(out, text);
    }
}

// "000" to "999" one after the other, and padding: the numbers of labels and
// block markers are mostly below 1000, and a number taken from here is one
// fixed-size copy.
struct threedigits {
    char text[1000 * 3 + 1];
};

constexpr threedigits makethreedigits() {
    threedigits table{};
    for (int i = 0; i < 1000; ++i) {
        table.text[3 * i] = static_cast<char>('0' + i / 100);
        table.text[3 * i + 1] = static_cast<char>('0' + i / 10 % 10);
        table.text[3 * i + 2] = static_cast<char>('0' + i % 10);
    }
    return table;
}

inline constexpr threedigits digittable = makethreedigits();

// The decimal digits of value written at `at` (room for 10 bytes and 3 more
// that may be overwritten); returns the end.
inline char *writedigits(char *at, std::uint32_t value) {
    if (value < 1000) {
        const int digits = value >= 100 ? 3 : value >= 10 ? 2 : 1;
        std::memcpy(at, digittable.text + 3 * value + 3 - digits, 4);
        return at + digits;
    }
    if (value < 1000000) {
        at = writedigits(at, value / 1000);
        std::memcpy(at, digittable.text + 3 * (value % 1000), 4);
        return at + 3;
    }
    return std::to_chars(at, at + 10, value).ptr;
}

// putint for any number and width.
void putintslow(mmlstream &out, std::int64_t value, int width);

// A decimal number, a negative one with its minus sign, padded with leading
// zeros to at least `width` digits ("%02d" is width 2).
inline void putint(mmlstream &out, std::int64_t value, int width = 0) {
    if (value >= 0 && value < 1000000 && width <= 3) {
        char *at = room(out, 16);
        if (value >= 1000) {
            advance(out, writedigits(at, static_cast<std::uint32_t>(value)));
            return;
        }
        const int digits = value >= 100 ? 3 : value >= 10 ? 2 : 1;
        const int size = digits > width ? digits : width;
        std::memcpy(at, digittable.text + 3 * value + 3 - size, 4);
        advance(out, at + size);
        return;
    }
    putintslow(out, value, width);
}

} // namespace mmlscribe
