// The command line's arguments and file names in the platform's own form:
// bytes on Linux and macOS, UTF-16 on Windows, so that every name the file
// system can hold can be opened.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace mmlscribe {

// A file name as the platform's file functions take it.
using filename = std::filesystem::path::string_type;

// One argument in its two uses. text is what the switch rules look at and
// what a diagnostic repeats; name is the same argument as a file name.
struct argument {
    std::string text;
    filename name;
};

#ifdef _WIN32
// The wide arguments (program name included) in order. text is in the ANSI
// code page, the bytes that a console window shows with the Shift_JIS
// diagnostics on a Japanese Windows, converted as the narrow command line
// always was (best-fit look-alikes, else '?'). name keeps every UTF-16 unit
// as given.
std::vector<argument> commandarguments(int argc, wchar_t **argv);
#else
// The arguments (program name included) in order; text and name are the
// same bytes.
std::vector<argument> commandarguments(int argc, char **argv);
#endif

// name with the four characters ".mml" appended.
filename mmlname(const filename &name);

// std::fopen for the full name; mode is one of the ASCII modes of fopen.
std::FILE *openfile(const filename &name, const char *mode);

// What name is, following symbolic links. A name that does not exist, or
// that the platform cannot handle, is none.
enum class filekind { none, regular, directory, other };
filekind kindof(const filename &name);

// Where the chain of symbolic links that starts at name ends (name itself
// when it is no link), so that a file replaced there leaves the links alone.
filename linkedfile(const filename &name);

// Whether a and b name one and the same file (through links, hard links,
// other names of a folder), as the platform identifies files: device and
// inode, or volume and file index. False when either does not exist.
bool samefile(const filename &a, const filename &b);

// Whether the existing file name may be opened for writing; nothing in it
// changes.
bool canwrite(const filename &name);

// A new file in the folder of beside, under a name that no file there had,
// opened for writing as text (created there and then, never through a link
// or over another file). Its name goes to made; null when none can be made.
std::FILE *opennewfile(const filename &beside, filename &made);

// Gives the open file the permission bits of the file from, where the
// platform has them.
void copypermissions(const filename &from, std::FILE *to);

// Puts the file from in the place of to in one step, replacing the file
// that is there; false when it cannot.
bool replacefile(const filename &from, const filename &to);

void removefile(const filename &name);

// While one lives, the signals that removeonsignal handles wait (on this
// thread): so that a file is made and named for removal in one step, and an
// interrupt between the two cannot leave it behind.
struct signalsheld {
    signalsheld();
    ~signalsheld();
    signalsheld(const signalsheld &) = delete;
    signalsheld &operator=(const signalsheld &) = delete;
    unsigned char before[256]; // the thread's mask before, as the platform keeps it
};

// While name is set, an interrupt or a request to terminate removes that
// file before the process ends of it (where the platform has such signals),
// and a write past the file size limit (SIGXFSZ) fails as a full disk does
// rather than ending the process; null stops it. The name must stay as it is
// until then.
void removeonsignal(const filename *name);

} // namespace mmlscribe
