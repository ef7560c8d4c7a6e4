// A reader of the game's MML for the tests, built from the dialect's
// description (model/gamedialect.h), and the round trip of a file through
// /Gmabinogi and back: what the scores play against what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mmlscribe/convert.h"

namespace mmlscribe::testing {

struct playednote {
    std::int64_t onset; // in the game's ticks from the start of the song
    std::int64_t length;
    int pitch;
    int volume;
};

// What the scores of an output play: every note of every score, the tempo
// map of the first score, and every fault of the text (a part over its
// budget, a silent note, an empty melody, a value out of range).
struct readsong {
    std::vector<playednote> notes;
    std::map<std::int64_t, int> tempos;
    std::vector<std::string> faults;
    std::size_t scrolls = 0;
    std::size_t characters = 0; // of the "MML@" lines, what a player pastes
};

readsong readgame(const std::string &output, const settings &run);

// A round trip: every source note found at its place (within a 128th) with
// its pitch (moved by octaves into the game's range where it lies outside,
// counted apart) and its volume as mapped, the tempo in effect at every
// tempo change of the file as the game takes it.
struct gamecheck {
    std::size_t notes = 0, found = 0, moved = 0, scrolls = 0, characters = 0;
    std::size_t tempos = 0, temposfound = 0, temposmoved = 0;
    std::string faults;
};

gamecheck checkgame(const std::vector<unsigned char> &file, const std::vector<std::string> &switches);

} // namespace mmlscribe::testing
