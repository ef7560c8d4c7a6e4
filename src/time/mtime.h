// Musical time: the measure grid that the time signatures of the master list
// lay over the ticks, measure positions, and where the output blocks split.
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace mmlscribe {

// One stretch of the grid under one meter: the opening 4/4 at tick 0, then one
// per time signature taken, in master-list order.
struct measuresegment {
    std::int32_t start; // tick of the time signature: the grid start
    // Largest master tick up to and including this time signature. The grid
    // walk up to t takes it exactly when reach <= t, since the walk stops at
    // the first event whose tick exceeds t.
    std::int32_t reach;
    // Largest master tick after the previous time signature, up to and
    // including this one: the split search takes this time signature in the
    // first step whose candidate is at least this.
    std::int32_t arrival;
    // First segment from this one on whose last full-length candidate of the
    // split search passes endtick (segments.size() when none does).
    std::int32_t firstoverrun;
    std::int64_t before;     // measures before the grid start
    std::int64_t length;     // measure length in ticks
    std::int64_t beatlength; // beat length in ticks
    // Measures the split search steps from the first time signature to this
    // one. Equals before - segments[1].before while ticks never decrease.
    std::int64_t searchbefore;
};

// The measure grid, built once from the master list after reading. Lookups
// are binary searches, so a position or a split costs the same wherever it
// lies and however far the next split is.
struct measuregrid {
    std::int32_t endtick = 0;             // endtick of the sequence when the grid was built
    std::vector<measuresegment> segments; // segments[0] is the opening 4/4
};

measuregrid newmeasuregrid(const midiseq &seq);

// Measure number (from 1), beat number (from 1) and tick within the beat. The
// measure number is 64-bit: at the top of the tick range with a one-tick
// measure it passes the 32-bit range.
void smfmeasure(const measuregrid &grid, std::int32_t tick, std::int64_t &measure, std::int32_t &beat,
                std::int32_t &beattick);

// The next measure split after tick, or endtick (that of the grid).
std::int32_t nextsplitmeasure(const measuregrid &grid, std::int32_t tick, std::int32_t splitevery,
                              std::int32_t splitoffset);

// The next split tick after tick: the next measure split, or the tick of
// master event number master (the first not yet written) when that is
// earlier.
std::int32_t nextsplit(const measuregrid &grid, const midiseq &seq, std::size_t master, std::int32_t tick,
                       std::int32_t splitevery, std::int32_t splitoffset);

// The tick of the first tempo event among the master events from number
// master (the first not yet written) on, at or before tick, or endtick when
// there is none. The name is the block loop's question, whether the notes
// are cut at a split: a block's split tick is a cut (cutflag) exactly when
// this gives the split tick itself; the answer is a tempo tick, not a note.
std::int32_t nextsplitnote(const midiseq &seq, std::size_t master, std::int32_t tick);

} // namespace mmlscribe
