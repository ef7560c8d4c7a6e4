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

// The file image and the position of the next byte to take from it. Every
// byte taken is bounds-checked against size; running past it ends the run
// with the early-end diagnostic.
struct smfinput {
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// Reads the track chunk at in.pos into seq. track is -1 for the one track of
// a single-track file (events go to the list of their channel), otherwise
// the chunk's 0-based index. Leaves in.pos right after the last byte consumed.
void readtrack(smfinput &in, midiseq &seq, std::int32_t track);

// Reads one variable-length quantity at in.pos (the byte counter of a chunk
// is the distance of in.pos from the chunk's start, so it grows by the bytes
// taken). Bits past bit 31 are lost; more than 3 bytes draw a warning.
std::int32_t deltatime(smfinput &in, std::int32_t track);

// Reverses count bytes in place (big-endian file fields to numbers); returns 0.
int convertEndian(unsigned char *bytes, std::size_t count);

} // namespace mmlscribe
