// The whole output: blocks, master events, block markers and the two layouts.
#pragma once

#include <cstdint>
#include <string>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "time/mtime.h"
#include "write/mmlstream.h"
#include "write/track.h"

namespace mmlscribe {

// The layout that the settings choose, onto an open stream.
// A large file may be written on the threads of the plan, with the same bytes.
void writemml(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
              const threadplan &plan = {});

void writeallseq(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                 const threadplan &plan = {});
void writetrackseq(mmlstream &out, const midiseq &seq, std::int32_t timebase, const settings &run,
                   const threadplan &plan = {});

// The comment that closes a block: the measure position at which the next
// block begins, on a line of its own after an empty line.
void writemarker(mmlstream &out, const measuregrid &grid, std::int32_t splittick);

// Writes the master events from number master (the first not yet written)
// up to splittick and moves master past them; a tempo line is labelled with
// the lists not finished in notes: list index, or every list for -1.
void writemaster(mmlstream &out, const midiseq &seq, const mmlnotecursor &notes, std::size_t &master,
                 std::int32_t splittick, std::int32_t index);

// One comment line per voice list of the sequence, naming its list and voice
// number: "/*Tr16: voice 1 of Tr00*/".
void writevoicenames(mmlstream &out, const voicemap &voices);

} // namespace mmlscribe
