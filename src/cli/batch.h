// Many files in one run (/B): every name a file or a folder, the folders
// walked for MIDI files, each converted as a single run converts it, on a
// pool of workers within the processors the process may use.
#pragma once

#include <cstddef>
#include <vector>

#include "cli/files.h"
#include "cli/paths.h"
#include "mmlscribe/convert.h"

namespace mmlscribe {

struct batchrequest {
    settings run;
    std::vector<filename> names; // files and folders, in the order given
    filename outfolder;          // /D: where the outputs go; empty: beside each input
};

// The whole batch run: the exit status (0 when every file converted).
int runbatch(const batchrequest &request);

// An output file whose folders are made, when it opens, if missing (a
// folder of /D and the folders below it that mirror the input's); never the
// file of input (see outputfile).
struct placedoutput final : sink {
    placedoutput(filename name, bool makefolders, filename input = {})
        : file(std::move(name), std::move(input)), folders(makefolders) {}
    bool open() override;
    bool write(const char *bytes, std::size_t count) override;
    bool close() override { return file.close(); }

    outputfile file;
    bool folders;
};

} // namespace mmlscribe
