// Every note kept (/V): each channel list split into as many monophonic
// voice lists as its notes need, before anything is written, so that the
// track writer only ever sees one note at a time per list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"

namespace mmlscribe {

// The sequence with every channel list split into voices, the voices
// beyond the first appended as new lists, numbered after the file's lists,
// list by list and voice by voice, and named in its voice map. Every list
// holds, for each note, its note-on and then its note-off (a note that
// overlaps the next note of its voice on the written axis is ended at that
// note's onset, a note never ended at endtick), each note-off one that ends
// its note even at the note's own tick (pairednoteoff), and voice 0 keeps
// every non-note event; note-offs that end no note are left out. The written
// axis is ticks, or with run.grid the grid of 128th notes for timebase.
// The sequence given is used up: its master list and image go to the new
// one, and its lists' room serves the voices. A large file's lists are
// split on the threads of the plan, with the same result.
std::unique_ptr<midiseq> splitvoices(std::unique_ptr<midiseq> seq, std::int32_t timebase, const settings &run,
                                     const threadplan &plan = {});

} // namespace mmlscribe
