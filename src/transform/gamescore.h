// Scores for a game (/Gmabinogi): the voices of the /M score on the game's
// 96 ticks per quarter, with the game's volumes, tempi and range, put into
// scores of three parts for the players of an ensemble. This stage decides
// what each score holds; the scrolls and their text are the layout's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "model/gamedialect.h"
#include "model/model.h"
#include "transform/compilerscore.h"

namespace mmlscribe {

// A note of a voice, in ticks of the game (384ths of a whole note). Within a
// voice each note starts no earlier than the one before it ends, and lasts
// at least the game's shortest length.
struct gamenote {
    std::int64_t start;
    std::int64_t end;
    std::uint8_t pitch;    // within the game's range
    std::uint8_t volume;   // 1 to 15: a note that sounds is never silent
    std::int8_t moved = 0; // ticks its start lies after its place in the file (before if negative)
};

// A voice of the song: its notes are those of gamesong::voicenotes from
// first up to the first of the voice after it.
struct gamevoice {
    std::size_t first = 0; // the number of notes of the voices before it
    std::int32_t list = -1;
    std::int32_t channel = -1;
    std::int32_t program = -1; // the first program of its channel, -1 for none
};

// A tempo change of the score: at a place, in quarter notes per minute
// within the game's range.
struct gametempo {
    std::int64_t at;
    std::int32_t bpm;
};

struct gamescore {
    std::array<std::int32_t, mabinogi::parts> voices{}; // indices into gamesong::voices, the fullest first
    std::size_t count = 0;                              // of voices
    bool drums = false;                                 // the voices of channel 10
};

struct gamesong {
    std::vector<gamevoice> voices;
    std::vector<gamenote> voicenotes; // the notes of every voice, voice after voice
    std::size_t notes = 0;            // of all voices
    std::vector<gamescore> scores;
    std::vector<gametempo> tempos; // in order of place, each place once
    std::int64_t end = 0;          // where the last note ends
    leftoutcounts leftout;
    std::uint64_t octavemoved = 0;  // notes moved by whole octaves into the game's range
    std::uint64_t tempooutside = 0; // tempo changes outside the game's range, written at its edge
    std::int32_t slowest = 0;       // of those, the slowest and the fastest tempo of the file
    std::int32_t fastest = 0;
    std::uint64_t controllers = 0; // controllers other than volume and expression, programs, pressures
};

// The notes of voice v of the song, in order.
inline std::span<const gamenote> notesof(const gamesong &song, std::size_t v) {
    const std::size_t first = song.voices[v].first;
    const std::size_t end = v + 1 < song.voices.size() ? song.voices[v + 1].first : song.voicenotes.size();
    return {song.voicenotes.data() + first, end - first};
}

// The voices of a score, the fullest first.
inline std::span<const std::int32_t> voicesof(const gamescore &score) {
    return {score.voices.data(), score.count};
}

// The volume of a note on the game's scale of 1 to 15: its velocity scaled by
// the channel's volume and expression (each of 127 where the file sets none).
std::int32_t gamevolumeof(std::int32_t velocity, std::int32_t channelvolume, std::int32_t expression);

// A MIDI note moved by whole octaves into the game's range.
std::int32_t gamepitchof(std::int32_t pitch);

// A tempo in quarter notes per minute within the game's range.
std::int32_t gametempoof(std::uint32_t bpm);

// The song of seq with timebase ticks per quarter note, with parts scores
// of at most parts voices each. The sequence gives way to the song: it is
// let go once its lists are scored, so that its records and the song's
// notes are never held beside the layout's text.
gamesong gamesongof(std::unique_ptr<midiseq> seq, std::int32_t timebase, std::size_t parts);

} // namespace mmlscribe
