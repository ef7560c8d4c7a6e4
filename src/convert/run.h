// The conversion in the two steps that a front end writing a file needs:
// the input is read and checked before the output is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include "write/mmlstream.h"

namespace mmlscribe {

struct preparedrun {
    std::unique_ptr<midiseq> seq;
    std::int32_t timebase = 0;
    threadplan plan; // the threads of the run
};

// Parses the image, which the sequence takes over, and works out the
// timebase. The time scale is checked only after the whole file has been
// read, so that any fault of the input is reported first. Every failure ends
// the run with its diagnostic. With /V the sequence is that of the voices.
preparedrun prepareconversion(fileimage image, const settings &run);
// The same with a plan of threads of the caller's (tests: threads for small inputs).
preparedrun prepareconversion(fileimage image, const settings &run, const threadplan &plan);

// Writes the whole output onto an open stream.
void writeconversion(mmlstream &out, preparedrun &prepared, const settings &run);

// convert, with the output capped at limit bytes: a longer one ends with the
// write-failure diagnostic, as a full disk would (the fuzz harness). The text
// of a failed run is what was written before the failure.
conversion convertlimited(const unsigned char *data, std::size_t size, const settings &run,
                          std::uint64_t limit);
// convertlimited with a plan of threads of the caller's; the text of a failed
// run is left empty, as convert leaves it.
conversion convertplanned(const unsigned char *data, std::size_t size, const settings &run,
                          const threadplan &plan, std::uint64_t limit = UINT64_MAX);

} // namespace mmlscribe
