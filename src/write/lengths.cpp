#include "write/lengths.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "write/render.h"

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

namespace {

// The chain for rest, a length below the whole note, at `at`: at most 56
// bytes written (14 pieces of four bytes), fewer kept. skip is 1 when the
// chain's first piece goes without its "^".
char *writepartchain(char *at, std::int64_t rest, std::int32_t timebase, std::int32_t unit,
                     std::size_t skip) {
    const std::int64_t whole = std::int64_t{4} * timebase;
    if (timebase % 32 == 0) {
        const chain &c = chains[static_cast<std::size_t>(rest / unit)];
        std::memcpy(at, c.text + skip, sizeof c.text - 1);
        return at + c.size - skip;
    }
    // Any other timebase: the pieces are rounded down, so a note value can fit
    // twice (two halves can fall one tick short of the whole), but never more,
    // and the chain ends by note value 128 at the latest (below a timebase of
    // 32 the last piece that fits is one tick). That is at most 14 pieces of
    // at most four bytes.
    for (int k = 1; rest >= unit; ++k) {
        const std::int64_t length = whole >> k;
        for (; rest >= length; rest -= length) {
            std::memcpy(at, pieces[k].text + skip, 4);
            at += pieces[k].size - skip;
            skip = 0;
        }
    }
    return at;
}

// The chains of the durations below cachedlengths ticks, each made on its
// first use: a dense file repeats a few lengths millions of times. An entry
// is kept with the timebase it was made for, so that a process that runs
// several conversions (a test or fuzz harness) with other timebases simply
// makes it again. One table per thread, so that conversions running at the
// same time on several threads never share an entry.
constexpr std::int32_t cachedlengths = 4096;

struct cachedchain {
    char text[27];
    unsigned char size;    // bytes of text; toolong when the chain does not fit
    std::int32_t timebase; // 0 (never a timebase here) until made
};
constexpr unsigned char toolong = 0xFF;

thread_local std::array<cachedchain, cachedlengths> cachedchains;

// Makes entry c, for duration and timebase, and returns it.
const cachedchain *makecachedchain(cachedchain &c, std::int32_t duration, std::int32_t timebase) {
    c.timebase = timebase;
    c.size = 0;
    const std::int32_t unit = smallestunit(timebase);
    if (duration < unit) return &c;
    const std::int64_t whole = std::int64_t{4} * timebase;
    const std::int64_t wholes = duration / whole;
    if (wholes > 8) {
        c.size = toolong;
        return &c;
    }
    // At most 8 whole notes (16 bytes) and a chain below the whole (56).
    char text[80];
    char *at = text;
    for (std::int64_t i = 0; i < wholes; ++i) {
        std::memcpy(at, "^1", 2);
        at += 2;
    }
    at = writepartchain(at, duration - wholes * whole, timebase, unit, 0);
    const auto size = static_cast<std::size_t>(at - text) - 1; // without the first "^"
    if (size > sizeof c.text) {
        c.size = toolong;
        return &c;
    }
    std::memcpy(c.text, text + 1, size);
    c.size = static_cast<unsigned char>(size);
    return &c;
}

// The entry of duration (0 to cachedlengths - 1) for timebase (at least 1).
inline const cachedchain *cachedchainof(std::int32_t duration, std::int32_t timebase) {
    cachedchain &c = cachedchains[static_cast<std::size_t>(duration)];
    return c.timebase == timebase ? &c : makecachedchain(c, duration, timebase);
}

// A cached chain, copied whole with one fixed-size store.
void putcachedchain(mmlstream &out, const cachedchain &c) {
    char *at = room(out, sizeof c);
    std::memcpy(at, &c, sizeof c);
    advance(out, at + c.size);
}

// The head of an item at `at`: the line label when the item opens the line,
// then " r" for a rest, or a blank and the note name. At most 21 bytes are
// written, fewer kept.
inline char *writeitemhead(char *at, unsigned char note, trackline &line) {
    at = openlineat(at, line);
    if (note >= mmlrest) {
        std::memcpy(at, " r", 2);
        return at + 2;
    }
    *at = ' ';
    return writenotenameat(at + 1, note);
}

// An item's head through the buffer's checked writes, for the items that
// take the slow path: the line label when the item opens the line, then
// " r" or the note's name.
void putitemhead(mmlstream &out, unsigned char note, trackline &line) {
    openline(out, line);
    if (note >= mmlrest) {
        put(out, " r");
    } else {
        put(out, ' ');
        writemmlnotenum(out, note);
    }
}

} // namespace

// Greedy over the note values: each piece is the longest one that still fits
// into what is left, so the values never grow along the chain, and what is
// left below the smallest unit is dropped. Note value 2^k lasts whole >> k
// ticks; the whole note is taken in 64 bits so that no timebase overflows it.
void writemmltime(mmlstream &out, std::int32_t duration, std::int32_t timebase) {
    // The command line refuses a timebase below 1; nothing can be measured in it.
    if (timebase < 1) return;
    if (duration >= 0 && duration < cachedlengths) {
        const cachedchain *c = cachedchainof(duration, timebase);
        if (c->size != toolong) {
            putcachedchain(out, *c);
            return;
        }
    }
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
    advance(out, writepartchain(room(out, minroom), rest, timebase, unit, skip));
}

void writemmlnote(mmlstream &out, unsigned char note, std::int32_t duration, std::int32_t timebase,
                  trackline &line) {
    if (duration <= 0) return;
    const bool rest = note >= 0x80;
    // The common case: a chain from the cache, where an empty one marks a
    // duration below the smallest unit.
    const cachedchain *c = nullptr;
    if (timebase >= 1 && duration < cachedlengths) {
        c = cachedchainof(duration, timebase);
        if (c->size == 0) {
            if (rest) return;
            // A note that short sounds for the smallest unit, which may be
            // too long for the cache itself.
            const std::int32_t unit = smallestunit(timebase);
            c = unit < cachedlengths ? cachedchainof(unit, timebase) : nullptr;
        }
        if (c != nullptr && c->size == toolong) c = nullptr;
    }
    if (c == nullptr) {
        const std::int32_t unit = smallestunit(timebase);
        // A rest too short for any note value is left out entirely; a note
        // that short still sounds, with the shortest length there is.
        if (duration < unit) {
            if (rest) return;
            duration = unit;
        }
    }
    if (c != nullptr) {
        // The whole item with one check for room: the head and the chain,
        // copied whole (32 bytes).
        char *at = writeitemhead(room(out, minroom), note, line);
        std::memcpy(at, c, sizeof *c);
        advance(out, at + c->size);
        return;
    }
    putitemhead(out, note, line);
    if (c != nullptr)
        putcachedchain(out, *c);
    else
        writemmltime(out, duration, timebase);
}

void writemmlgridnote(mmlstream &out, unsigned char note, std::int64_t units, trackline &line) {
    const bool rest = note >= 0x80;
    if (units <= 0) {
        if (rest) return;
        units = 1;
    }
    // A 128th is one unit, so below the whole note the chain is the set bits
    // of the units, as in the table made for timebases that are multiples of 32.
    if (units < 128) {
        // The whole item with one check for room; the chain goes without its
        // first "^" (units is at least 1, so it has one).
        const chain &c = chains[static_cast<std::size_t>(units)];
        char *at = writeitemhead(room(out, minroom), note, line);
        std::memcpy(at, c.text + 1, sizeof c.text - 1);
        advance(out, at + c.size - 1);
        return;
    }
    putitemhead(out, note, line);
    std::size_t skip = 1; // the first piece goes without its "^"
    if (units >= 128) {
        put(out, '1');
        skip = 0;
        for (std::int64_t wholes = units / 128; wholes > 1; --wholes)
            put(out, "^1");
    }
    const chain &c = chains[static_cast<std::size_t>(units % 128)];
    char *at = room(out, sizeof c.text);
    std::memcpy(at, c.text + skip, sizeof c.text - 1);
    advance(out, at + (c.size > skip ? c.size - skip : 0));
}

} // namespace mmlscribe
