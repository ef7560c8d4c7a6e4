// The command line's files: the input read whole, the output written as text.
#pragma once

#include "cli/paths.h"
#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include <cstdint>

namespace mmlscribe {

// The whole file at path, its header checked first, the rest read with one
// binary read where its size is known. A directory, a failed open and a
// failed read are all an input that cannot be opened; a file that is no
// MIDI file is refused after its first bytes, one larger than the reader
// takes before it is read; no memory for it is the reader's allocation
// failure.
fileimage readinputfile(const filename &path);

// Writes the whole sequence as text to a new file beside path, which then
// takes path's place (a symbolic link's file's place); a pipe or a device
// at path is written directly. Returns 0; a failure to open, write or close
// ends the run with its diagnostic, and leaves no new file and the old one
// as it was.
int makemml(const filename &path, const midiseq &seq, std::int32_t timebase, const settings &run,
            const threadplan &plan);

} // namespace mmlscribe
