// The command line's files: the input read whole, the output written as text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <utility>

#include "cli/paths.h"
#include "mmlscribe/convert.h"
#include "model/model.h"

namespace mmlscribe {

// The whole file at path, its header checked first, the rest read with one
// binary read where its size is known. A directory, a failed open and a
// failed read are all an input that cannot be opened; a file that is no
// MIDI file is refused after its first bytes, one larger than the reader
// takes before it is read; no memory for it is the reader's allocation
// failure.
fileimage readinputfile(const filename &path);

// The output file of the command line. The text goes to a new file beside
// path, which then takes path's place (a symbolic link's file's place); a
// pipe or a device at path is written directly. The file is opened only
// once the input has been read and checked, as text (CR LF line ends where
// the platform stores them so), and every write and the close are checked.
// A conversion that fails leaves no new file and the old one as it was: the
// new file is removed when the sink goes. An output that is the input itself
// (a link to it, a hard link, the same file by another name) ends the run
// with its diagnostic when it opens, before anything is written, and so does
// a symbolic link that names no file (it cannot be opened).
struct outputfile final : sink {
    explicit outputfile(filename name, filename inputname = {})
        : path(std::move(name)), input(std::move(inputname)) {}
    ~outputfile() override;
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;

    bool open() override;
    bool write(const char *bytes, std::size_t count) override;
    bool close() override;

    filename path;      // the output as named
    filename input;     // the input file, which the output may not be; empty: any
    filename target;    // the file whose place the text takes, through links
    filename temporary; // the new file while it is written; empty when written directly or done
    std::FILE *file = nullptr;
};

} // namespace mmlscribe
