#include "mml/lengths.h"

#include <string_view>

#include "mml/render.h"

namespace mmlscribe {

namespace {

// Note value 2^k for k = 0..7, as the first piece of a chain and as a later one.
constexpr std::string_view firstpiece[8] = {"1", "2", "4", "8", "16", "32", "64", "128"};
constexpr std::string_view laterpiece[8] = {"^1", "^2", "^4", "^8", "^16", "^32", "^64", "^128"};

std::int32_t smallestunit(std::int32_t timebase) {
    std::int32_t unit = timebase / 32;
    return unit == 0 ? 1 : unit;
}

} // namespace

void writemmltime(mmlstream &out, std::int32_t duration, std::int32_t timebase) {
    const std::int32_t unit = smallestunit(timebase);
    if (duration < unit) return;
    // The whole note in 64 bits, so that no timebase overflows it. Note value
    // 2^k lasts whole >> k ticks; for timebase >= 32 the piece of 128 is the
    // smallest unit, below 32 the last piece that fits is one tick, so k stays
    // within 0..7 either way.
    const std::int64_t whole = std::int64_t{4} * timebase;
    std::int64_t rest = duration;
    int k = 0;
    while ((whole >> k) > rest)
        ++k;
    put(out, firstpiece[k]);
    rest -= whole >> k;
    while (rest >= unit) {
        while ((whole >> k) > rest)
            ++k;
        put(out, laterpiece[k]);
        rest -= whole >> k;
    }
}

void writemmlnote(mmlstream &out, unsigned char note, std::int32_t duration, std::int32_t timebase,
                  std::int32_t listindex, int &linestart) {
    if (duration <= 0) return;
    const bool rest = note >= 0x80;
    const std::int32_t unit = smallestunit(timebase);
    // A rest too short for any note value is left out entirely; a note that
    // short still sounds, with the shortest length there is.
    if (duration < unit) {
        if (rest) return;
        duration = unit;
    }
    if (linestart != 0) {
        put(out, "Tr");
        putint(out, listindex, 2);
        linestart = 0;
    }
    if (rest) {
        put(out, " r");
    } else {
        put(out, ' ');
        writemmlnotenum(out, note);
    }
    writemmltime(out, duration, timebase);
}

} // namespace mmlscribe
