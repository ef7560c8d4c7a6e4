// The whole output: blocks, master events, block markers and the two layouts.
#pragma once

#include <cstdint>
#include <string>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "time/mtime.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The layout that the settings choose, onto an open stream.
// A large file may be written on the threads of the plan, with the same bytes.
void writemml(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run,
              const threadplan &plan = {});

void writeallseq(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run,
                 const threadplan &plan = {});
void writetrackseq(mmlstream &out, midiseq &seq, std::int32_t timebase, const settings &run,
                   const threadplan &plan = {});

// The comment that closes a block: the measure position at which the next
// block begins, on a line of its own after an empty line.
void writemarker(mmlstream &out, const measuregrid &grid, std::int32_t splittick);

// Writes the unwritten master events up to splittick; index is the list whose
// section is written, or -1 for the all-tracks layout.
void writemaster(mmlstream &out, midiseq &seq, std::int32_t splittick, std::int32_t index);

} // namespace mmlscribe
