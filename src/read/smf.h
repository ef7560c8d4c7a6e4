// The Standard MIDI File reader: format 0 or 1, read whole into memory and
// parsed from there into a midiseq.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/threads.h"

namespace mmlscribe {

// Parses a file image (read by the caller), which the sequence takes over,
// the tracks of a large file on the threads of the plan. Returns only on
// success; every error ends the run with its diagnostic, the same whatever
// the threads.
std::unique_ptr<midiseq> readsmf(fileimage image, const threadplan &plan = {});

// The largest input the reader takes, 2 GiB: a track's byte counter is a
// signed 32-bit number, so that no chunk can describe more, and a file that
// large is no music but a mistake or an attack.
inline constexpr std::uint64_t largestinput = std::uint64_t{1} << 31;

// Ends the run with the size diagnostic when an input of size bytes is more
// than the reader takes.
void checkinputsize(std::uint64_t size);

// The reader's checks of the header over the first size bytes of a file, as
// many as are there (the header is 14): ends the run with the diagnostic
// that the reader gives a file that begins so, and returns when those bytes
// pass. A front end that reads a file checks its header before it reads on.
void checkheader(const unsigned char *bytes, std::size_t size);

// Parses a file image already in memory; the sequence keeps the image.
std::unique_ptr<midiseq> readsmfimage(std::vector<unsigned char> image);

} // namespace mmlscribe
