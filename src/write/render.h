// Renderings of single events as MML text, and of note numbers as an
// octave and a note name. None writes a line end, but for the "#MAKER "
// line inside a track line (writemidievent).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "model/model.h"
#include "write/mmlstream.h"
#include "write/trackline.h"

namespace mmlscribe {

// "o%d" and the note name; the number is taken as a signed 8-bit value.
void writemmlnotenum(mmlstream &out, std::int32_t note);

// "o%d" and the note name of every note byte, padded to one fixed-size store.
struct notename {
    char text[8];
    unsigned char size;
};
extern const std::array<notename, 256> notenamesbybyte;

// writemmlnotenum at `at`, which has room for 8 bytes; returns the end.
inline char *writenotenameat(char *at, unsigned char note) {
    const notename &name = notenamesbybyte[note];
    std::memcpy(at, name.text, sizeof name.text);
    return at + name.size;
}

// A meta event: comment, tempo command or "#MAKER " line. A negative
// metatype writes nothing.
void writemidimetaevent(mmlstream &out, const midievent &event);

// Any event's rendering: a comment, a tempo command or a "#MAKER " text.
void writemidievent(mmlstream &out, const midievent &event);

// Any event as an item of a line: one blank and its rendering, after the
// line's label when it opens the line. A notice of rights ("#MAKER ") takes
// a line of its own instead, since the directive only counts at the start of
// a line: the line so far is ended, the "#MAKER " line follows with its
// "\n", and the next item opens a new labelled line.
void writemidievent(mmlstream &out, const midievent &event, trackline &line);

} // namespace mmlscribe
