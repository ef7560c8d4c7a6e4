// MML for a compiler (/M): one track per voice, whole tracks one after the
// other with ";" between them, in the syntax of the npm package mml2smf.
#pragma once

#include <cstdint>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The whole output of /M onto an open stream: a comment that counts what has
// no command in the syntax, then every track: the names of its list as
// comments, its MIDI channel ("C1" to "C16"), "q8" so that notes sound their
// whole length, and its notes, rests and commands. A large input with several
// tracks has them spelled on the threads of the plan, each into memory of its
// own, and joined in order: the bytes are those of one thread.
void writecompilermml(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                      const threadplan &plan);

} // namespace mmlscribe
