// The search for the default lengths keeps, per default, how far the
// characters so far lie above the fewest of any default, capped: in a field
// of five bits per default, twelve defaults to a 64-bit word (field d % 12 of
// word d / 12), taken all at once. Both writers of MML (/M and the game's)
// choose their default lengths with it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace mmlscribe {

// A lead is capped here: above every "l" command of either dialect, so that a
// default further behind is switched to from the best one before the next
// item in any case.
inline constexpr std::uint8_t leadcap = 5;

namespace lanes {

constexpr std::size_t perword = 12;
constexpr unsigned width = 5;
constexpr std::uint64_t fieldmask = (1U << width) - 1;

constexpr std::uint64_t everyfield(std::uint64_t value) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < perword; ++i)
        w |= value << (width * i);
    return w;
}
constexpr std::uint64_t low = everyfield(1);
constexpr std::uint64_t high = everyfield(1U << (width - 1)); // the guard bit above each field's number

// Every field below 16 in what follows, and the bits above the fields clear.
// The guard bit of each field where a >= b.
inline std::uint64_t atleast(std::uint64_t a, std::uint64_t b) { return ((a | high) - b) & high; }
// The guard bit of each field that is 0.
inline std::uint64_t zero(std::uint64_t a) { return ~(a + (high - low)) & high; }
// Per field b where the guard bit of that field of choose is set, else a.
inline std::uint64_t select(std::uint64_t choose, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t all = (choose >> (width - 1)) * fieldmask;
    return (b & all) | (a & ~all);
}
inline std::uint64_t min(std::uint64_t a, std::uint64_t b) { return select(atleast(a, b), a, b); }
// The least field of a, in field 0.
inline std::uint64_t least(std::uint64_t a) {
    a = min(a, a >> (width * 6));                     // fields 0 to 5
    a = min(a, a >> (width * 3));                     // fields 0 to 2
    return min(min(a, a >> (width * 2)), a >> width); // field 0
}
// The guard bits of both words in 32 bits: field i of word w at bit
// width * i + w, and the upper six fields folded down between the lower
// six, 28 bits lower (see bitof).
constexpr unsigned fold = 28;
template <std::size_t words> std::uint32_t bits(const std::uint64_t (&guards)[words]) {
    static_assert(words <= 2);
    std::uint64_t side = 0;
    for (std::size_t w = 0; w < words; ++w)
        side |= guards[w] >> (width - 1 - w);
    return static_cast<std::uint32_t>((side & ((std::uint64_t{1} << 30) - 1)) | (side >> fold));
}
constexpr unsigned bitof(std::size_t d) {
    const std::size_t field = d % perword;
    const std::size_t at = width * field + d / perword;
    return static_cast<unsigned>(field < perword / 2 ? at : at - fold);
}
static_assert(bitof(23) < 32 && bitof(6) == 2 && bitof(5) == 25);
// The lowest default whose field has its guard bit set, over the words.
template <std::size_t words> std::size_t lowestguard(const std::uint64_t (&guards)[words]) {
    for (std::size_t w = 0; w < words; ++w)
        if (guards[w] != 0)
            return perword * w + static_cast<std::size_t>(std::countr_zero(guards[w])) / width;
    return 0;
}

} // namespace lanes

// The fields of the search are capped at rowcap above the fewest of a row:
// a default further above leads by leadcap after it in any case, since the
// best lies at most leadcap above the least row's (its lead is 0), and it is
// never the best. So every sum stays below 16.
inline constexpr std::uint8_t rowcap = 2 * leadcap;
static_assert(leadcap + rowcap < 16);

} // namespace mmlscribe
