// The inputs of a batch run: the names on the command line, the folders among
// them walked (sub-folders included) for MIDI files, one entry at a time, so
// that a tree of any size costs one open folder per level and no list of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/paths.h"

namespace mmlscribe {

// Whether the name ends in .mid, .midi, .smf or .kar, in any case.
bool ismidiname(const filename &name);

// Where the text of input goes: beside it (outfolder empty), or under
// outfolder at relative, the input's path below the folder it was found in
// (its bare name for a file named on the command line).
filename outputnameof(const filename &input, const filename &relative, const filename &outfolder);

// What the walk meets next.
struct walkstep {
    enum class kind {
        file,       // an input to convert
        skipped,    // no MIDI file by its name, a link out of the folder, a pipe or a device
        unreadable, // a name or a folder that cannot be read
    };
    kind what = kind::file;
    filename input;  // as found: the folder's name as given, then the names below it
    filename output; // for a file
    std::uint64_t size = 0;
    // With keys: the output as an absolute path through no link, the same
    // for two names of one file (letters folded where names ignore case).
    filename key;
};

struct walker {
    std::vector<filename> roots;
    filename outfolder;
    bool keys = false;

    std::size_t nextroot = 0;
    std::filesystem::path root;     // the folder being walked, as given
    std::filesystem::path rootreal; // the same through every link
    std::filesystem::path keybase;  // where its outputs' keys begin
    struct level {
        std::filesystem::directory_iterator at;
        std::filesystem::path relative; // of the folder below root
        bool broken = false;            // a read of it failed: it ends there
    };
    std::vector<level> levels;
};

walker newwalker(std::vector<filename> roots, filename outfolder, bool keys);

// The next step; false once every name has been walked. Links inside a
// folder are not followed into folders; a link to a file is taken when the
// file lies inside the folder walked.
bool walknext(walker &walk, walkstep &step);

// A name as the diagnostics show it: the bytes on Linux, the ANSI code page
// on Windows, as the arguments are shown.
std::string textofname(const filename &name);

} // namespace mmlscribe
