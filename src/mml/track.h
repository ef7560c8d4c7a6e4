// The track writer: one channel list per block as one monophonic MML line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mml/mmlstream.h"
#include "model/model.h"

namespace mmlscribe {

// What has been taken from each list but not yet written, carried from block to block.
struct mmlnotecursor {
    std::vector<const midievent *> lastnote; // last note-on or note-off taken, or null
    std::vector<std::int32_t> writtento;     // tick up to which the list has been written
};

std::unique_ptr<mmlnotecursor> newmmlnotecursor(std::int32_t listcount);

// Writes list listindex up to splittick (inclusive) as at most one line and
// leaves cursors[listindex] at its first event after splittick, or null.
void writetrack(mmlstream &out, midiseq &seq, mmlnotecursor &notes, std::int32_t timebase, std::int32_t splittick,
                std::int32_t listindex, std::int32_t cutflag);

} // namespace mmlscribe
