// The Standard MIDI File reader: format 0 or 1, read whole into memory and
// parsed from there into a midiseq.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"

namespace mmlscribe {

// Reads the file at path. Returns only on success; every error ends the run
// with its diagnostic.
std::unique_ptr<midiseq> readsmf(const std::string &path);

// Parses a file image already in memory; the sequence keeps the image.
std::unique_ptr<midiseq> readsmfimage(std::vector<unsigned char> image);

// Reverses count bytes in place (big-endian file fields to numbers); returns 0.
int convertEndian(unsigned char *bytes, std::size_t count);

} // namespace mmlscribe
