// The conversion with a plan of threads of the caller's: tests and the fuzz
// harness run small inputs on threads with it, as only large ones are run
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mmlscribe/convert.h"
#include "model/threads.h"

namespace mmlscribe {

// convert into out, on the threads of plan.
outcome convertplanned(const unsigned char *data, std::size_t size, const settings &run,
                       const threadplan &plan, sink &out);

// convert in memory, on the threads of plan, with the output capped at limit
// bytes: a longer one ends with the write-failure diagnostic, as a full disk
// would. The text of a failed run is left empty, as convert leaves it.
conversion convertplanned(const unsigned char *data, std::size_t size, const settings &run,
                          const threadplan &plan, std::uint64_t limit = UINT64_MAX);

} // namespace mmlscribe
