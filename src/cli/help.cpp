/*
 * Answers a command line whose one argument asks about the program itself. inforequestof tells
 * such a request from the name of something on disk; usagetext and versiontext then give views of
 * static text, which the caller neither owns nor frees.
 */
#include "cli/help.h"

#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "convert/switches.h"

#ifndef MMLSCRIBE_VERSION
#error "the build defines MMLSCRIBE_VERSION from the project's version"
#endif

namespace mmlscribe {

namespace {

// Whether anything (a file, a folder, a dangling link) has that name.
bool named(const filename &name) {
    try {
        std::error_code error;
        // symlink_status looks at the link itself, not its target, so a dangling link counts too.
        return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(name), error));
    } catch (const std::bad_alloc &) {
        // Caught first because bad_alloc is also a std::exception, and would otherwise pass for a
        // missing name.
        throw;
    } catch (const std::exception &) {
        return false;
    }
}

// The usage text: the switches' lines come from the switch table.
constexpr std::string_view usagehead =
    "Usage: mmlscribe [switches] song.mid [switches]\n"
    "       mmlscribe /B [switches] file-or-folder...\n"
    "\n"
    "Converts a Standard MIDI File (format 0 or 1) into MML text. The output goes\n"
    "beside the input, to its path with \".mml\" appended (song.mid gives\n"
    "song.mid.mml); nothing is written to standard output.\n"
    "\n"
    "Switches (the letter in either case, the value right after it):\n";

constexpr std::string_view usagetail =
    "  -h, --help, /?   this text      --version   the version\n"
    "\n"
    "Example:\n"
    "  mmlscribe /V /Q song.mid      writes song.mid.mml, ready to play back\n"
    "\n"
    "Diagnostics go to standard error, in Japanese (Shift_JIS; UTF-8 with an\n"
    "English line on a UTF-8 terminal). Exit status 0 after a conversion, 1 after\n"
    "an error.\n";

// The literals join at compile time, so the macro must be a quoted string: "1.2" gives "mmlscribe
// 1.2".
constexpr std::string_view version = "mmlscribe " MMLSCRIBE_VERSION "\n";

} // namespace

inforequest inforequestof(const argument &arg) {
    inforequest request = inforequest::none;
    if (arg.text == "-h" || arg.text == "--help" || arg.text == "/?") request = inforequest::help;
    if (arg.text == "--version") request = inforequest::version;
    // Tested last, so that an ordinary argument costs no lookup.
    if (request != inforequest::none && named(arg.name)) return inforequest::none;
    return request;
}

std::string_view usagetext() {
    // Built on the first call; static because the returned view would dangle over a local string.
    static const std::string usage = std::string(usagehead) + switchusage() + std::string(usagetail);
    return usage;
}

std::string_view versiontext() { return version; }

} // namespace mmlscribe
