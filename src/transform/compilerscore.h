// MML for a compiler (/M): the sequence as tracks a compiler plays, each
// one monophonic voice of one MIDI channel, on a grid of note values. This
// stage decides what stands where; the spelling is the writer's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/dialect.h"
#include "model/model.h"

namespace mmlscribe {

// Positions and lengths are in 384ths of a whole note: that axis holds
// every note value a compiler takes (the divisors of 384) and their dots.
inline constexpr std::int64_t wholenote = compilermml.wholenote;

// A note of a track. A note is at least one grid unit long, and within a
// track each note starts no earlier than the one before it ended. On the
// grid of 384ths or of 128ths the writer may move its start by earliest to
// latest grid units and change its length by shortest to longest units,
// where that spells shorter, with every start within half a 128th of the
// true onset and every length within a 128th of the true length. On a
// coarser grid these are 0.
struct scorenote {
    std::int64_t start;
    std::int64_t end;
    std::uint8_t pitch;
    std::uint8_t velocity;
    std::int8_t earliest = 0, latest = 0;
    std::int8_t shortest = 0, longest = 0;
};

enum class commandkind : std::uint8_t { controller, program, pressure, tempo };

// A command that stands at a place of a track, between its notes.
struct scorecommand {
    std::int64_t at;
    std::uint32_t value; // controller value, program, pressure, or quarter notes per minute
    commandkind kind;
    std::uint8_t number; // the controller number
};

struct scoretrack {
    std::int32_t channel = -1; // MIDI channel 0 to 15, or -1 for the tempo track
    std::int32_t list = -1;    // the channel list it comes from, -1 for the tempo track
    std::vector<scorenote> notes;
    std::vector<scorecommand> commands; // in order; at the same place as a note they stand before it
};

// The events that have no command in the compiler's syntax, per kind.
struct leftoutcounts {
    std::uint64_t pitchbends = 0;
    std::uint64_t keypressures = 0;
    std::uint64_t modemessages = 0; // controllers 120 to 127
    std::uint64_t systemexclusive = 0;
    std::uint64_t metaevents = 0; // other than tempo, track name and end of track
    std::uint64_t outofrange = 0; // channel messages with a data byte of 128 or more (a damaged file)
};

struct compilerscore {
    std::vector<scoretrack> tracks; // in output order: tempo first, then list by list, channel by channel
    leftoutcounts leftout;
    // The track names, as the bytes of the file: those of the master list,
    // and per channel list its own.
    std::vector<std::string_view> mastername;
    std::vector<std::vector<std::string_view>> listnames;
};

// The grid of the settings in 384ths: 384 / n for /Q<n>, 3 (the 128th) for
// /Q without a number, 1 without /Q.
std::int64_t gridunitof(bool grid, std::int32_t gridnotes);

// The level each velocity is written at, one to a velocity where the
// velocity is written as it is.
using velocitylevels = std::array<std::uint8_t, 128>;
constexpr velocitylevels keepvelocities() {
    velocitylevels levels{};
    for (std::size_t v = 0; v < levels.size(); ++v)
        levels[v] = static_cast<std::uint8_t>(v);
    return levels;
}

// The score of seq with timebase ticks per quarter note, on a grid of unit
// 384ths. Notes are paired by channel and number and spread over voices as
// many as /V makes of a channel's (transform/pairing.h), with a voice free
// once its last note has ended on the grid: a note goes to the free voice
// (of the first two) where it adds the fewest characters, by the level of
// its velocity among levels, its octave and the rest before it; a
// channel's commands go to
// the lowest voice that has no note sounding across their place, else to a
// track of the channel's own after its voices. Tempo changes of every list
// go to a tempo track ahead of all others, or, when they all lie at the
// start, to the start of the first track. A note lasts at least shortest
// 384ths where that is more than a unit (a dialect's shortest length).
//
// With each, the tracks of every channel list go to each->take as soon as
// the list is placed, in output order, and leave the score: what it leaves
// in them is dropped. The score then holds only the tempo track, where there are
// tempo changes (at the start or not), so that a stage that reads the
// tracks one list at a time never holds them all.
// (An interface, not a std::function: the page's module is smaller.)
struct listtracks {
    virtual void take(std::vector<scoretrack> &tracks) = 0;

  protected:
    ~listtracks() = default;
};
compilerscore scoreof(const midiseq &seq, std::int32_t timebase, std::int64_t unit, std::int64_t shortest = 0,
                      const velocitylevels &levels = keepvelocities(), listtracks *each = nullptr);

} // namespace mmlscribe
