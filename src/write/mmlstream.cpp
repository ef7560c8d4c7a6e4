#include "write/mmlstream.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "diag/diag.h"

namespace mmlscribe {

void openmmlstream(mmlstream &out, sink *target, std::size_t capacity) {
    out.target = target;
    out.capacity = capacity < minroom ? minroom : capacity;
    out.buffer = std::unique_ptr<char[]>(new char[out.capacity]); // left uninitialised, as it is overwritten
    out.used = 0;
    out.flushed = 0;
}

namespace {

// Hands bytes to the sink or the memory, as many as the limit lets through:
// a capped stream stops exactly at its limit, so that what it wrote before
// it failed is the same however the text came in.
void emit(mmlstream &out, const char *bytes, std::size_t count) {
    if (out.target == nullptr && count > out.memorycap - std::min(out.memory.size(), out.memorycap))
        throw memoryfull{};
    std::uint64_t &flushed = out.target != nullptr ? out.target->written : out.flushed;
    if (count > out.outputlimit - flushed) fail(msg::outputlimit);
    const std::uint64_t limit = out.target != nullptr ? out.target->limit : out.limit;
    const std::uint64_t room = flushed < limit ? limit - flushed : 0;
    const std::size_t taken = count <= room ? count : static_cast<std::size_t>(room);
    flushed += taken;
    if (out.target == nullptr)
        out.memory.append(bytes, taken);
    else if (taken > 0 && !out.target->write(bytes, taken))
        fail(msg::outputwrite);
    if (taken < count) fail(msg::outputwrite);
}

} // namespace

void flushmmlstream(mmlstream &out) {
    if (out.used == 0) return;
    const std::size_t count = out.used;
    out.used = 0;
    emit(out, out.buffer.get(), count);
}

void droptextafter(mmlstream &out, std::size_t inmemory, std::size_t inbuffer) {
    const std::size_t at = inmemory + inbuffer;
    const std::size_t now = out.memory.size();
    if (now >= at) {
        // The buffer went into the memory whole since.
        out.memory.resize(at);
        out.used = 0;
    } else {
        // It did not (or only in part, up to a limit): its bytes are still there.
        out.memory.resize(inmemory);
        out.used = inbuffer;
    }
    out.flushed -= now - out.memory.size();
}

std::string mmltext(mmlstream &out) {
    flushmmlstream(out);
    return out.memory;
}

void putwhole(mmlstream &out, std::string_view text) {
    flushmmlstream(out);
    emit(out, text.data(), text.size());
}

void putslow(mmlstream &out, std::string_view text) {
    // A text larger than the buffer goes out whole rather than through it.
    if (text.size() >= out.capacity) {
        putwhole(out, text);
        return;
    }
    while (!text.empty()) {
        if (out.used == out.capacity) flushmmlstream(out);
        std::size_t n = std::min(text.size(), out.capacity - out.used);
        std::memcpy(out.buffer.get() + out.used, text.data(), n);
        out.used += n;
        text.remove_prefix(n);
    }
}

void putintslow(mmlstream &out, std::int64_t value, int width) {
    const bool negative = value < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int digits = 1;
    for (std::uint64_t rest = magnitude; rest >= 10; rest /= 10)
        ++digits;
    // As printf counts it, the sign takes one place of the width.
    int pad = width - digits - (negative ? 1 : 0);
    if (pad < 0) pad = 0;
    if (pad <= 40) {
        // Sign, zeros and at most 20 digits fit the room there always is.
        char *at = room(out, minroom);
        if (negative) *at++ = '-';
        for (; pad > 0; --pad)
            *at++ = '0';
        advance(out, std::to_chars(at, at + digits, magnitude).ptr);
        return;
    }
    if (negative) put(out, '-');
    for (; pad > 0; --pad)
        put(out, '0');
    char text[24];
    char *end = std::to_chars(text, text + sizeof text, magnitude).ptr;
    put(out, std::string_view(text, static_cast<std::size_t>(end - text)));
}

} // namespace mmlscribe
