// Renderings of single events as MML text, and of note numbers as an
// octave and a note name. None writes a line end.
#pragma once

#include <cstdint>

#include "mml/mmlstream.h"
#include "model/model.h"

namespace mmlscribe {

// "o%d" and the note name; the number is taken as a signed 8-bit value.
void writemmlnotenum(mmlstream &out, std::int32_t note);

// A meta event: comment, tempo command or "#MAKER " line. A negative
// metatype writes nothing.
void writemidimetaevent(mmlstream &out, const midievent &event);

// Any event, after the line prefix: "Tr%02d " while *linestart is set (then
// cleared), one blank while it is clear, nothing when linestart is null.
void writemidievent(mmlstream &out, const midievent &event, std::int32_t listindex, int *linestart);

} // namespace mmlscribe
