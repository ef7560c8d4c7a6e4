// The round trip of a file through /Gmabinogi and back, read with the
// library's reader of the game's scores (readscores): what the scores play
// against what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mmlscribe/convert.h"

namespace mmlscribe::testing {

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
