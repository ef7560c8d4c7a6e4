// An MML dialect as data: the lengths a writer of it spells and how they
// join, the notes and octaves, the commands with their letters and the
// values each takes, and how a track starts. The writer of /M spells from
// compilermml below; a reader of the dialect (the page's) is checked against
// the same description, as jsonof gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mmlscribe {

// The whole numbers a command takes, low to high, both included.
struct valuerange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    constexpr bool holds(std::int64_t n) const { return n >= low && n <= high; }
};

// A command of one number: its letters, then the number ("t120"). A dialect
// without the command leaves its letters empty.
struct numbercommand {
    std::string_view letters;
    valuerange values;
};

// A controller that has a command of its own: the command's number is the
// controller's value plus offset.
struct controllercommand {
    std::int32_t controller = 0;
    numbercommand command;
    std::int32_t offset = 0;
};

inline constexpr std::size_t mostnotevalues = 16;
inline constexpr std::size_t mostcontrollercommands = 4;
inline constexpr std::size_t pitchclasses = 12;

struct dialect {
    std::string_view name{};

    // Lengths. Places and lengths are counted in units, wholenote of them to
    // the whole note: note value n lasts wholenote / n units, and each of its
    // dots half as long as what stands before it, where that is a whole
    // number of units.
    std::int64_t wholenote = 0;
    std::array<std::int32_t, mostnotevalues> notevalues{}; // longest first
    std::size_t notevaluecount = 0;
    std::int32_t mostdots = 0;
    std::string_view dot{};
    std::string_view tie{};        // between the pieces of a note's length ("4^16")
    std::string_view rest{};       // before every piece of a rest's length ("r4r16")
    numbercommand defaultlength{}; // a length without a number is this one's
    std::int32_t startlength = 0;  // the default length where a track starts
    // The most dots the default length takes ("l8."). A note or rest without
    // a number then lasts the dotted length; a dot after it would add half of
    // that, which the writer never means, so it writes none there.
    std::int32_t defaultdots = 0;
    // Values of a length beyond the note values: one within this range that
    // is no note value lasts wholenote / value units, the remainder dropped
    // ("5" is 76 of 384). None where the range is empty (0 to 0).
    valuerange truncatedvalues{};
    // Whether a tie restates the note's name after it ("c4&c16"), where it
    // only joins the pieces of the length otherwise ("c4^16").
    bool tierestates = false;

    // Notes and octaves. A note is its name in its octave; octave
    // middlecoctave holds MIDI note 60, its first name.
    std::array<std::string_view, pitchclasses> notenames{};
    numbercommand octave{};
    std::string_view octaveup{}, octavedown{};
    std::int32_t octavesteps = 0; // a move of up to this many octaves is written with octaveup or octavedown
    std::int32_t middlecoctave = 0;
    std::int32_t startoctave = 0; // the octave where a track starts
    // Notes by number ("n48"): MIDI note numberbase + n. Such a note has no
    // length of its own, it lasts the default length, and leaves the octave
    // as it was. A dialect without them leaves the letters empty.
    numbercommand pitchnumber{};
    std::int32_t numberbase = 0;

    // Commands. The velocity holds for the notes after it.
    numbercommand velocity{};
    std::int32_t startvelocity = 0;
    numbercommand program{}, pressure{}, tempo{};
    std::int32_t starttempo = 0; // where no tempo is set
    std::array<controllercommand, mostcontrollercommands> controllers{};
    std::size_t controllercount = 0;
    // Any other controller: the letters, its number, the separator, its value.
    numbercommand controller{};
    std::string_view controllerseparator{};
    valuerange controllervalues{};

    // Tracks: the separator between two, the channel of one, and the gate a
    // track of notes sets after its channel (its number in eighths of a note).
    std::string_view trackseparator{};
    numbercommand channel{};
    numbercommand gate{};
    std::int32_t trackgate = 0;
    std::string_view commentopen{}, commentclose{};
    std::size_t linewidth = 0; // a line ends before the item that starts past this column
};

// The MML of the compiler that /M writes for (mml2smf reads it): every note
// value that divides the whole note of 384 units, with up to three dots;
// "^" ties; "<" is an octave up; the default length may take one dot.
inline constexpr dialect compilermml{
    .name = "compiler",
    .wholenote = 384,
    .notevalues = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 384},
    .notevaluecount = 16,
    .mostdots = 3,
    .dot = ".",
    .tie = "^",
    .rest = "r",
    .defaultlength = {"l", {1, 384}},
    .startlength = 4,
    .defaultdots = 1,
    .notenames = {"c", "c+", "d", "d+", "e", "f", "f+", "g", "g+", "a", "a+", "b"},
    .octave = {"o", {-1, 9}},
    .octaveup = "<",
    .octavedown = ">",
    .octavesteps = 2,
    .middlecoctave = 4,
    .startoctave = 4,
    .velocity = {"u", {0, 127}},
    .startvelocity = 100,
    .program = {"@", {0, 127}},
    .pressure = {"D", {0, 127}},
    // Quarter notes per minute, within what a file stores in three bytes.
    .tempo = {"t", {4, 60000000}},
    .starttempo = 120,
    .controllers = {{{7, {"v", {0, 127}}, 0}, {10, {"p", {-64, 63}}, -64}, {11, {"E", {0, 127}}, 0}}},
    .controllercount = 3,
    .controller = {"B", {0, 119}},
    .controllerseparator = ",",
    .controllervalues = {0, 127},
    .trackseparator = ";",
    .channel = {"C", {1, 16}},
    .gate = {"q", {1, 8}},
    .trackgate = 8,
    .commentopen = "/*",
    .commentclose = "*/",
    .linewidth = 80,
};

// Whether n is a note value of the dialect.
constexpr bool isnotevalue(const dialect &d, std::int64_t n) {
    for (std::size_t i = 0; i < d.notevaluecount; ++i)
        if (d.notevalues[i] == n) return true;
    return false;
}

// The index of note value n among the dialect's, or notevaluecount.
constexpr std::size_t notevalueindex(const dialect &d, std::int64_t n) {
    for (std::size_t i = 0; i < d.notevaluecount; ++i)
        if (d.notevalues[i] == n) return i;
    return d.notevaluecount;
}

// The description as one JSON object, for the readers of the dialect
// outside the library.
std::string jsonof(const dialect &d);

} // namespace mmlscribe
