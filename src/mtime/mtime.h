// Musical time: the measure grid that the time signatures of the master list
// lay over the ticks, measure positions, and where the output blocks split.
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace mmlscribe {

// The measure grid, built once from the master list: its time-signature
// segments, so that a position or split is found without walking the list.
struct measuregrid {
    // (filled in by the musical-time code)
};

measuregrid newmeasuregrid(const midiseq &seq);

// Measure number (from 1), beat number (from 1) and tick within the beat.
void smfmeasure(const measuregrid &grid, std::int32_t tick, std::int32_t &measure, std::int32_t &beat,
                std::int32_t &beattick);

// The next measure split after tick, or endtick.
std::int32_t nextsplitmeasure(const measuregrid &grid, const midiseq &seq, std::int32_t tick,
                              std::int32_t splitevery, std::int32_t splitoffset);

// The next split tick after tick: the next measure split, or the tick of the
// event at mastercursor when that is earlier.
std::int32_t nextsplit(const measuregrid &grid, const midiseq &seq, std::int32_t tick, std::int32_t splitevery,
                       std::int32_t splitoffset);

// The tick of the first tempo event among the unwritten master events at or
// before tick, or endtick when there is none.
std::int32_t nextsplitnote(const midiseq &seq, std::int32_t tick);

// Quarter notes per minute of a tempo event (at least 1), or -1 for any other event.
std::int32_t solvetempo(const midievent &event);

} // namespace mmlscribe
