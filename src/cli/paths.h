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

// Whether name is an existing regular file, or an existing directory. A name
// that the platform cannot handle is neither.
bool isregularfile(const filename &name);
bool isdirectory(const filename &name);

} // namespace mmlscribe
