#include "mml/lengths.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "mml/render.h"

namespace mmlscribe {

namespace {

// Note value 2^k as a later piece of a chain ("^16"); the first piece is the
// same text without its "^". Padded so that a piece is copied with one
// fixed-size store.
struct piece {
    char text[8];
    std::size_t size;
};

constexpr piece pieces[8] = {{"^1", 2},  {"^2", 2},  {"^4", 2},  {"^8", 2},
                             {"^16", 3}, {"^32", 3}, {"^64", 3}, {"^128", 4}};

// When the timebase is a multiple of 32, every piece below the whole note is
// an exact multiple of the smallest unit (the half 64 units, ... note value
// 128 one unit), so the chain for a length of u units (0 to 127) is just the
// set bits of u, from note value 2 down to 128. All 128 chains, in their
// "^" form, made once at compile time.
struct chain {
    char text[32];
    std::size_t size;
};

constexpr std::array<chain, 128> makechains() {
    std::array<chain, 128> table{};
    for (int units = 0; units < 128; ++units) {
        chain &c = table[static_cast<std::size_t>(units)];
        for (int k = 1; k < 8; ++k) {
            if ((units & (128 >> k)) == 0) continue;
            for (std::size_t i = 0; i < pieces[k].size; ++i)
                c.text[c.size++] = pieces[k].text[i];
        }
    }
    return table;
}

constexpr std::array<chain, 128> chains = makechains();

} // namespace

std::int32_t smallestunit(std::int32_t timebase) {
    std::int32_t unit = timebase / 32;
    return unit == 0 ? 1 : unit;
}

// Greedy over the note values: each piece is the longest one that still fits
// into what is left, so the values never grow along the chain, and what is
// left below the smallest unit is dropped. Note value 2^k lasts whole >> k
// ticks; the whole note is taken in 64 bits so that no timebase overflows it.
void writemmltime(mmlstream &out, std::int32_t duration, std::int32_t timebase) {
    // The command line refuses a timebase below 1; nothing can be measured in it.
    if (timebase < 1) return;
    const std::int32_t unit = smallestunit(timebase);
    if (duration < unit) return;
    const std::int64_t whole = std::int64_t{4} * timebase;
    std::int64_t rest = duration;
    std::size_t skip = 1; // the first piece goes without its "^"
    // Whole notes, as many as fit: "1^1^1".
    if (rest >= whole) {
        put(out, '1');
        rest -= whole;
        skip = 0;
        for (; rest >= whole; rest -= whole)
            put(out, "^1");
    }
    if (rest < unit) return;
    if (timebase % 32 == 0) {
        const chain &c = chains[static_cast<std::size_t>(rest / unit)];
        char *at = room(out, sizeof c.text);
        std::memcpy(at, c.text + skip, sizeof c.text - 1);
        advance(out, at + c.size - skip);
        return;
    }
    // Any other timebase: the pieces are rounded down, so a note value can fit
    // twice (two halves can fall one tick short of the whole), but never more,
    // and the chain ends by note value 128 at the latest (below a timebase of
    // 32 the last piece that fits is one tick). That is at most 14 pieces of
    // at most four bytes.
    char *at = room(out, minroom);
    for (int k = 1; rest >= unit; ++k) {
        const std::int64_t length = whole >> k;
        for (; rest >= length; rest -= length) {
            std::memcpy(at, pieces[k].text + skip, 4);
            at += pieces[k].size - skip;
            skip = 0;
        }
    }
    advance(out, at);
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
