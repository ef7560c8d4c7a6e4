// What a score leaves out of the file, in the words of its summary: the
// counts /M writes in a comment and the game's profile in its summary.
#pragma once

#include <cstdint>
#include <string_view>

#include "transform/compilerscore.h"
#include "write/mmlstream.h"

namespace mmlscribe {

// "2 pitch bends" and its like into a list, ", " before all but the first;
// nothing when count is 0.
void putcount(mmlstream &out, bool &first, std::uint64_t count, std::string_view one, std::string_view many);

// The number of events the score left out, of every kind counted.
std::uint64_t leftouttotal(const leftoutcounts &left);

// Each kind of event the score left out with its count, in order, into the
// list that first says whether it has begun.
void putleftout(mmlstream &out, bool &first, const leftoutcounts &left);

} // namespace mmlscribe
