// Shift_JIS as Unicode, for the characters of the tool's own messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mmlscribe {

// One double-byte character: its Shift_JIS code (lead byte high) and its
// Unicode code point.
struct shiftjischaracter {
    std::uint16_t code;
    char16_t unicode;
};

// Every double-byte character that the messages use, by code.
std::span<const shiftjischaracter> shiftjistable();

// The code points of bytes: ASCII as itself, the half-width katakana, the
// double-byte characters of the table; anything else as U+FFFD.
std::u32string fromshiftjis(std::string_view bytes);

void appendutf8(std::string &out, char32_t point);
void appendutf16(std::u16string &out, char32_t point);

} // namespace mmlscribe
