// The track writer: one channel list per block as one monophonic MML line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "write/lengths.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The writer's state of every list of one output (the note cursor of
// writetrack): where each list stands, and what has been taken from it but
// not yet written, carried from block to block. It is state only: the rules
// of the writing (the grid of /Q) are read from the settings.
struct mmlnotecursor {
    // The index of each list's next unwritten event; the list's count once
    // it is finished.
    std::vector<std::size_t> position;
    // The last note-on or note-off taken (kind nokind while there is none).
    std::vector<eventrecord> lastnote;
    std::vector<std::int32_t> writtento; // tick up to which the list has been written
    // On the grid (/Q) every item ends on the grid of 128th notes: the
    // written position in 128th notes.
    std::vector<std::int64_t> gridto;
};

// Whether list i has no event left to write.
inline bool finished(const midiseq &seq, const mmlnotecursor &notes, std::size_t list) {
    return notes.position[list] == seq.lists[list].count;
}

std::unique_ptr<mmlnotecursor> newmmlnotecursor(std::int32_t listcount);

// The writer's state of one list, as writelistblock carries it from block to
// block: its entries of the note cursor.
struct liststate {
    std::size_t position;
    eventrecord lastnote;
    std::int32_t writtento;
    std::int64_t gridto;
};

// The grid point of a block's split tick on the grid (/Q), else 0: the same
// for every list of the block, so the layout works it out once per block.
inline std::int64_t splitgridof(const settings &run, std::int32_t splittick, std::int32_t timebase) {
    return run.grid ? gridof(splittick, timebase) : 0;
}

// writetrack over a state of the caller's, which a thread that writes one
// list keeps to itself. run gives the rules of the writing (the grid);
// splitgrid is splitgridof(run, splittick, timebase).
void writelistblock(mmlstream &out, const fileimage &image, const eventlist &list, liststate &state,
                    const settings &run, std::int32_t timebase, std::int32_t splittick,
                    std::int64_t splitgrid, std::int32_t listindex, bool cutflag);

// writelistblock for a block in which a silent list that goes on takes no
// event (its next one lies after splittick): the rest up to the split alone,
// with no look at the list's records, which a layout of many lists would
// otherwise fetch from all over memory just to find them later.
void writesilentblock(mmlstream &out, liststate &state, const settings &run, std::int32_t timebase,
                      std::int32_t splittick, std::int64_t splitgrid, std::int32_t listindex);

// The track writer: writes list listindex up to splittick (inclusive) as at
// most one line and leaves the list's position at its first event after
// splittick, or at the list's end. cutflag (set where a tempo change lies at
// the split, or the split is the end) writes a note still sounding at the
// split up to it; without it the note is carried over unwritten.
void writetrack(mmlstream &out, const midiseq &seq, mmlnotecursor &notes, const settings &run,
                std::int32_t timebase, std::int32_t splittick, std::int32_t listindex, bool cutflag);
// The same with the split's grid point worked out by the caller.
void writetrack(mmlstream &out, const midiseq &seq, mmlnotecursor &notes, const settings &run,
                std::int32_t timebase, std::int32_t splittick, std::int64_t splitgrid, std::int32_t listindex,
                bool cutflag);

} // namespace mmlscribe
