// Builds Standard MIDI File bytes for tests: header, track chunks, quantities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace mmlscribe::testing {

using bytes = std::vector<unsigned char>;

inline bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes be(std::uint32_t value, int size) {
    bytes out;
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
    return out;
}

// A variable-length quantity in its shortest form.
inline bytes vlq(std::uint32_t value) {
    bytes out{static_cast<unsigned char>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<unsigned char>(0x80 | (value & 0x7F)));
    return out;
}

inline bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// The whole file at path (empty when there is none).
inline bytes readbytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bytes header(int format, int tracks, int division) {
    return text("MThd") + be(6, 4) + be(static_cast<std::uint32_t>(format), 2) +
           be(static_cast<std::uint32_t>(tracks), 2) + be(static_cast<std::uint32_t>(division), 2);
}

// A track chunk whose length field counts the given event bytes.
inline bytes track(const bytes &events) {
    return text("MTrk") + be(static_cast<std::uint32_t>(events.size()), 4) + events;
}

// Event helpers: a delta time followed by the event bytes.
inline bytes ev(std::uint32_t delta, std::initializer_list<unsigned char> rest) {
    return vlq(delta) + bytes(rest);
}
inline bytes meta(std::uint32_t delta, int type, const bytes &data) {
    return vlq(delta) + bytes{0xFF, static_cast<unsigned char>(type)} +
           vlq(static_cast<std::uint32_t>(data.size())) + data;
}
inline bytes tempo(std::uint32_t delta, std::uint32_t microseconds) {
    return meta(delta, 0x51, be(microseconds, 3));
}
inline bytes endoftrack(std::uint32_t delta) { return meta(delta, 0x2F, {}); }

} // namespace mmlscribe::testing
