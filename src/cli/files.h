// The command line's files: the input read whole, the output written as text.
#pragma once

#include "cli/paths.h"
#include "mmlscribe/convert.h"
#include "model/model.h"
#include "model/threads.h"
#include <cstdint>

namespace mmlscribe {

// The whole file at path, read with one binary read where its size is known.
// A directory, a failed open and a failed read are all an input that cannot
// be opened; no memory for it is the reader's allocation failure.
fileimage readinputfile(const filename &path);

// Opens path as a text file, writes the whole sequence, closes it. Returns 0;
// a failure to open, write or close ends the run with its diagnostic.
int makemml(const filename &path, midiseq &seq, std::int32_t timebase, const settings &run,
            const threadplan &plan);

} // namespace mmlscribe
