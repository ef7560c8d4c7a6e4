// The game's scores read back as the game plays them: every "MML@…;" line of
// a text (what /Gmabinogi writes, or what a player pastes), its notes on the
// game's time base, its tempi and what the game would not take. For a front
// end that plays the scrolls (the web page) and for the round trip of the
// tests, without a reader of the game's MML of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmlscribe/convert.h"

namespace mmlscribe {

// A note as the game plays it, in the game's ticks (96 to the quarter note)
// from the start of the song: the scrolls of one score play one after the
// other, and the scores of a song all at once.
struct scrollnote {
    std::int64_t onset = 0;
    std::int64_t length = 0;
    std::int32_t pitch = 0;   // MIDI note number: o4c is 60
    std::int32_t volume = 0;  // 0 to 15
    std::uint32_t scroll = 0; // its index in scorereading::scrolls
    std::uint32_t part = 0;   // 0 the melody, 1 and 2 the chords, 3 the song
};

// A tempo of a scroll in quarter notes per minute, from at on. Each scroll
// begins at the game's own tempo (its first entry, at its start) until a
// "t" of any of its parts sets another.
struct scrolltempo {
    std::int64_t at = 0;
    std::int32_t bpm = 0;
    std::uint32_t scroll = 0;
};

// One "MML@…;" line: the score it belongs to (the number of the last
// "Score N" line before it, 1 before any), where it starts in the song (where
// the score's scroll before it ends) and ends (its longest part, rests
// included), its line of the text (from 0) and the characters of each part.
struct scrollread {
    std::int32_t score = 1;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::size_t line = 0;
    std::vector<std::size_t> characters;
};

struct scorereading {
    std::vector<scrollnote> notes;   // scroll by scroll, part by part, in order of onset within a part
    std::vector<scrolltempo> tempos; // scroll by scroll, in order of place within one
    std::vector<scrollread> scrolls;
    // What the game would not take as it is, or what a score of ours never
    // holds: a part over its budget, a sounding note at v0, notes without a
    // melody, a value out of range, a character that is no command.
    std::vector<std::string> faults;
    std::size_t characters = 0; // of the "MML@" lines: what a player pastes
};

// Reads every "MML@" line of text against the budgets of run's rank and
// song part (see settings::rank). Never throws: a text it cannot hold in
// memory ends the reading with a fault.
scorereading readscores(std::string_view text, const settings &run);

} // namespace mmlscribe
