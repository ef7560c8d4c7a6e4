// A track line: the label "Tr%02d" with the number of its list, then its
// items, each after one blank, then "\n". The line owns its label: the first
// item opens the line with it, and a line that takes no item is written not
// at all, not even its "\n".
#pragma once

#include <cstdint>
#include <cstring>

#include "write/mmlstream.h"

namespace mmlscribe {

// The line label "Tr%02d" of list at `at` (room for 16 bytes, of which the
// last may be overwritten); returns the end. Every label of the output is
// written here.
inline char *writelabelat(char *at, std::uint32_t list) {
    std::memcpy(at, "Tr", 2);
    if (list < 100) {
        std::memcpy(at + 2, digittable.text + 3 * list + 1, 2);
        return at + 4;
    }
    return writedigits(at + 2, list);
}

// The line label through the buffer's checked writes.
inline void putlabel(mmlstream &out, std::uint32_t list) { advance(out, writelabelat(room(out, 16), list)); }

// One line of one list as it is written.
struct trackline {
    std::uint32_t list; // the number in the label
    bool open = false;  // the label is written, and so is an item at least
};

// Opens the line with its label at `at` (room for 16 bytes) unless it is
// open; returns the end.
inline char *openlineat(char *at, trackline &line) {
    if (line.open) return at;
    line.open = true;
    return writelabelat(at, line.list);
}

// Opens the line through the buffer's checked writes.
inline void openline(mmlstream &out, trackline &line) {
    if (line.open) return;
    line.open = true;
    putlabel(out, line.list);
}

// Ends an open line with its "\n"; the next item opens a new one.
inline void endline(mmlstream &out, trackline &line) {
    if (!line.open) return;
    put(out, '\n');
    line.open = false;
}

} // namespace mmlscribe
