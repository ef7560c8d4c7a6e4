// The switches, one row each: its letter, how its value is read and into
// which setting, who reads it, its help, and the values worth converting
// with. The parser (applyswitch), the usage text, the fuzz harness, the
// benchmark drivers, bench/compare.sh and the tests all read this table, so
// a new switch is one row here and its field in settings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mmlscribe/convert.h"

namespace mmlscribe {

// Reads a switch's value (the text after its letter) into run: false, with
// run as it was, when the switch takes no such value.
using switchreader = bool (*)(settings &run, std::string_view value);

// Who reads a switch. A switch of the command line alone (a batch of files,
// a folder to write into) is checked by the parser, which then leaves the
// settings as they were: the command line reads it from the arguments.
enum class switchscope { library, commandline };

// One form of a switch as the usage text shows it ("/Sn") and what it does,
// lines after the first split by '\n'.
struct switchhelp {
    std::string_view form;
    std::string_view text;
};

struct switchrow {
    char letter; // upper case; the command line takes either case
    switchreader read;
    switchscope scope;
    std::span<const switchhelp> help;
    // Values of the switch worth converting with, "" for the letter alone:
    // the switch sets of the tests and of bench/compare.sh are made of them.
    std::span<const std::string_view> samples;
};

// Every switch, in the order the usage text shows them.
std::span<const switchrow> switchtable();

// The row of a switch text ("/s4": the row of S), or nullptr when the text
// names none.
const switchrow *switchrowof(std::string_view text);

// The index of value among names, compared in either case, or -1: how a
// switch whose value is a name (of a list in its row) reads it.
std::int32_t nameindex(std::span<const std::string_view> names, std::string_view value);

// The switch sets of the tests and of bench/compare.sh, each a list of
// switch texts: none at all; each switch of the library alone with each of
// its samples; and each pair of them, the first with each of its samples,
// the second with its first one.
std::vector<std::vector<std::string>> switchsets();

// The usage text's lines of the switches, in the table's order: two blanks,
// the form in a column of ten, then the text, further lines under it.
std::string switchusage();

} // namespace mmlscribe
