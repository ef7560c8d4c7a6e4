// The all-tracks layout on threads: the scheduling of ranges of lists and
// windows of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "time/mtime.h"
#include "write/mmlstream.h"

#if MMLSCRIBE_THREADS
namespace mmlscribe {

// Whether a file too small to be read on threads is still written on them:
// when the layout has much to write (every event of the live lists, and for
// each list a line in every block up to its last event, as a silent list
// writes a rest in each), and in many blocks, so that a window holds a
// small part of the output. The blocks are the measure splits and the
// master events, spread evenly over the song for each list. An estimate.
bool muchtowrite(const midiseq &seq, const measuregrid &grid, const std::vector<std::int32_t> &live,
                 std::int32_t splitevery, const threadplan &plan);

// The all-tracks layout of the live lists (ascending, at least two) written
// on threads of the plan: the blocks worked out in windows, each range of
// lists writing its lines of a window on a thread, the window put together
// in order while the next is written. The bytes are those of the layout on
// one thread. windowbytes, when not 0, is the output a window aims at.
void writeallthreaded(mmlstream &out, const midiseq &seq, const measuregrid &grid,
                      const std::vector<std::int32_t> &live, std::int32_t timebase, const settings &run,
                      std::size_t threads, std::size_t windowbytes);

} // namespace mmlscribe
#endif
