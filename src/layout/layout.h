// The whole output: blocks, master events, block markers and the two layouts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "time/mtime.h"
#include "write/mmlstream.h"
#include "write/track.h"

namespace mmlscribe {

// The layout that the settings choose, onto an open stream, from the
// sequence taken whole: the game's scores let it go once their song is made.
// A large file may be written on the threads of the plan, with the same bytes.
void writemml(mmlstream &out, std::unique_ptr<midiseq> seq, std::int32_t timebase, const settings &run,
              const threadplan &plan = {});

void writeallseq(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                 const threadplan &plan = {});
void writetrackseq(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                   const threadplan &plan = {});

// One comment line per voice list of the sequence, naming its list and voice
// number: "/*Tr16: voice 1 of Tr00*/".
void writevoicenames(mmlstream &out, const voicemap &voices);

} // namespace mmlscribe
