// What a Standard MIDI File holds, list by list, as the converter reads it:
// for a front end that shows the tracks before their text (the web page's
// track table) or plays the file, without a MIDI reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmlscribe/convert.h"

namespace mmlscribe {

// One channel list: the MIDI channel of a file with one track, the track
// otherwise; its output lines are labelled "Tr%02d" with list.
struct listsummary {
    std::int32_t list = 0;
    std::string name;                   // bytes of its first track name (meta 0x03), empty if none
    std::uint32_t channels = 0;         // bit c set when it holds channel messages of MIDI channel c
    std::vector<std::int32_t> programs; // programs it changes to, each once, in order of first use
    std::uint64_t events = 0;           // every event of the list
    std::uint64_t notes = 0;            // note-ons
    std::int32_t lowest = -1;           // lowest and highest note number, -1 without notes
    std::int32_t highest = -1;
    // The most notes sounding at once: after each note-on, the notes begun
    // and not yet ended, a note-off ending the oldest sounding note of its
    // channel and number.
    std::int32_t mostatonce = 0;
    // The lines /V writes for the list (its own and one per further voice),
    // or with /M its tracks; 0 when not asked for or the time scale is unusable.
    std::int32_t voices = 0;
};

// A note as a player schedules it: from its note-on to the note-off that ends
// it (paired as for mostatonce), or to the end of the file when none does.
struct notespan {
    std::int32_t start = 0; // ticks
    std::int32_t end = 0;
    std::int32_t list = 0;
    std::uint8_t channel = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
};

// A tempo change of any list (meta 0x51), in microseconds per quarter note.
struct tempochange {
    std::int32_t tick = 0;
    std::int32_t microseconds = 0;
};

struct programchange {
    std::int32_t tick = 0;
    std::uint8_t channel = 0;
    std::uint8_t program = 0;
};

struct summary {
    int status = 0;           // 1 when the file could not be read, as convert would report it
    std::string diagnostics;  // the reader's warnings and failure (Shift_JIS), as convert gives them
    bool singletrack = false; // lists are MIDI channels (a file of one track), else tracks
    std::int32_t division = 0;
    std::int32_t endtick = 0;
    std::string title; // bytes of the first track name of the master list
    std::vector<listsummary> lists;
    // With notes asked for: every note in order of onset (then list, then
    // list order), and the tempo and program changes in order of tick.
    std::vector<notespan> notes;
    std::vector<tempochange> tempos;
    std::vector<programchange> programs;
};

// Reads the file as convert does and sums up its lists under the switches
// of run (which decide the voices); with notes, also gives what a player
// needs. Counting the voices takes the memory of a /V conversion; without
// voices they are left at 0. Never throws.
summary summarize(const unsigned char *data, std::size_t size, const settings &run, bool notes = false,
                  bool voices = true);

} // namespace mmlscribe
