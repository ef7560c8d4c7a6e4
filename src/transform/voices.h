// Every note kept (/V): each channel list split into as many monophonic
// voice lists as its notes need, before anything is written, so that the
// track writer only ever sees one note at a time per list.
#pragma once

#include <cstdint>
#include <vector>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// The voice lists that splitvoices appended to the sequence: list
// filelists + j is voice voice[j] (1, 2, ...) of channel list owner[j].
// Voice 0 of every list is the list itself, under its own number.
struct voicemap {
    std::int32_t filelists = 0;
    std::vector<std::int32_t> owner;
    std::vector<std::int32_t> voice;
};

// Splits every channel list of seq into voices and appends the voices beyond
// the first as new lists, numbered after the file's lists, list by list and
// voice by voice. Afterwards every list holds, for each note, its note-on
// and then its note-off (a note that overlaps the next note of its voice on
// the written axis is ended at that note's onset, a note never ended at
// endtick), and voice 0 keeps every non-note event; note-offs that end no
// note are left out. The written axis is ticks, or with run.grid the grid of
// 128th notes for timebase. The lists' writer positions are left unset. A
// large file's lists are split on the threads of the plan, with the same
// result.
voicemap splitvoices(midiseq &seq, std::int32_t timebase, const settings &run, const threadplan &plan = {});

// One comment line per voice list, naming its list and voice number:
// "/*Tr16: voice 1 of Tr00*/".
void writevoicenames(mmlstream &out, const voicemap &voices);

} // namespace mmlscribe
