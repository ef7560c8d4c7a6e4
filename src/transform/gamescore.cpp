#include "transform/gamescore.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include "model/gamedialect.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t drumchannel = 9; // channel 10: drums, whatever its programs say
constexpr std::uint8_t channelvolume = 7;
constexpr std::uint8_t expression = 11;

// A controller of a channel that sets how loud its notes sound, or a tempo
// change (number 0): in order of place, and of the tracks at one place.
struct levelchange {
    std::int64_t at;
    std::uint32_t order;
    std::uint32_t value;
    std::uint8_t number;
};

void sortbyplace(std::vector<levelchange> &changes) {
    std::sort(changes.begin(), changes.end(), [](const levelchange &a, const levelchange &b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
}

// The voices of a group, the fullest first (in their order where as full):
// groups are a few voices.
void sortbynotes(const gamesong &song, std::vector<std::int32_t> &voices) {
    auto fuller = [&](std::int32_t a, std::int32_t b) {
        return song.voices[static_cast<std::size_t>(a)].notes.size() >
               song.voices[static_cast<std::size_t>(b)].notes.size();
    };
    for (std::size_t i = 1; i < voices.size(); ++i)
        for (std::size_t j = i; j > 0 && fuller(voices[j], voices[j - 1]); --j)
            std::swap(voices[j], voices[j - 1]);
}

// Voices into scores of at most parts each: the voices of one list stay
// together where they fit into the score begun, the fullest first; a list
// of more voices than a score holds fills scores of its own.
void packscores(gamesong &song, const std::vector<std::vector<std::int32_t>> &groups, bool drums,
                std::size_t parts) {
    gamescore open;
    open.drums = drums;
    auto close = [&] {
        if (open.voices.empty()) return;
        sortbynotes(song, open.voices);
        song.scores.push_back(std::move(open));
        open = gamescore{};
        open.drums = drums;
    };
    for (const std::vector<std::int32_t> &group : groups) {
        if (group.empty()) continue;
        if (open.voices.size() + group.size() > parts) close();
        for (std::int32_t v : group) {
            if (open.voices.size() == parts) close();
            open.voices.push_back(v);
        }
    }
    close();
}

// A place off the grids of 64ths and of 48ths (a played-in note, a tick or
// two beside the beat) goes to the roundest place at most two ticks away:
// such lengths spell in a note value or two where the place as it is takes
// three or four. The note stays within a 128th of its place.
std::int64_t roundplace(std::int64_t place) {
    if (place % 6 == 0 || place % 8 == 0) return place;
    constexpr std::int64_t grids[] = {384, 192, 128, 96, 64, 48, 32, 24, 16, 12, 8, 6};
    std::int64_t best = place;
    std::size_t bestgrid = std::size(grids);
    for (std::int64_t d = -2; d <= 2; ++d) {
        const std::int64_t p = place + d;
        for (std::size_t g = 0; g < bestgrid; ++g)
            if (p % grids[g] == 0) {
                best = p;
                bestgrid = g;
                break;
            }
    }
    return best;
}

} // namespace

std::int32_t gamevolumeof(std::int32_t velocity, std::int32_t volume, std::int32_t express) {
    // velocity x volume x expression / 127^3 on 0..15, rounded to the nearest.
    const std::int64_t top = std::int64_t{127} * 127 * 127;
    const std::int64_t level = std::int64_t{velocity} * volume * express * mabinogi::highestvolume;
    const std::int64_t v = (2 * level + top) / (2 * top);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 1, mabinogi::highestvolume));
}

std::int32_t gamepitchof(std::int32_t pitch) {
    while (pitch < mabinogi::lowestpitch)
        pitch += 12;
    while (pitch > mabinogi::highestpitch)
        pitch -= 12;
    return pitch;
}

std::int32_t gametempoof(std::uint32_t bpm) {
    return static_cast<std::int32_t>(
        std::clamp<std::uint32_t>(bpm, mabinogi::lowesttempo, mabinogi::highesttempo));
}

namespace {

// What the commands of every track give: tempi, the loudness and the first
// program of each channel.
struct trackcommands {
    std::array<std::vector<levelchange>, 16> levels;
    std::array<std::int32_t, 16> programs{};
    std::array<std::int64_t, 16> programat{};
    std::vector<levelchange> tempos;
};

trackcommands readcommands(const compilerscore &score, gamesong &song) {
    trackcommands t;
    t.programs.fill(-1);
    t.programat.fill(INT64_MAX);
    std::uint32_t order = 0;
    for (const scoretrack &track : score.tracks)
        for (const scorecommand &c : track.commands) {
            if (c.kind == commandkind::tempo) {
                t.tempos.push_back({c.at, order++, c.value, 0});
                continue;
            }
            const auto ch = static_cast<std::size_t>(track.channel);
            if (track.channel < 0) continue;
            if (c.kind == commandkind::controller && (c.number == channelvolume || c.number == expression)) {
                t.levels[ch].push_back({c.at, order++, c.value, c.number});
                continue;
            }
            if (c.kind == commandkind::program && c.at < t.programat[ch]) {
                t.programat[ch] = c.at;
                t.programs[ch] = static_cast<std::int32_t>(c.value);
            }
            ++song.controllers;
        }
    for (std::vector<levelchange> &l : t.levels)
        sortbyplace(l);
    sortbyplace(t.tempos);
    return t;
}

// The tempi in the game's range, one a place, with those outside counted.
void settempos(gamesong &song, const std::vector<levelchange> &tempos) {
    for (const levelchange &c : tempos) {
        const std::int32_t bpm = gametempoof(c.value);
        if (static_cast<std::uint32_t>(bpm) != c.value) {
            const auto value = static_cast<std::int32_t>(std::min<std::uint32_t>(c.value, INT32_MAX));
            song.slowest = song.tempooutside == 0 ? value : std::min(song.slowest, value);
            song.fastest = song.tempooutside == 0 ? value : std::max(song.fastest, value);
            ++song.tempooutside;
        }
        const std::int64_t at = std::max<std::int64_t>(c.at, 0);
        if (!song.tempos.empty() && song.tempos.back().at == at)
            song.tempos.back().bpm = bpm;
        else
            song.tempos.push_back({at, bpm});
    }
}

// The notes of a track as the game plays them, each at the loudness its
// channel's controllers give at its start; gives where the voice ends.
std::int64_t makenotes(gamesong &song, const scoretrack &track, const std::vector<levelchange> &level,
                       gamevoice &voice) {
    voice.notes.reserve(track.notes.size());
    std::size_t next = 0;
    std::int32_t volume = 127, express = 127;
    std::int64_t written = 0;
    for (const scorenote &n : track.notes) {
        for (; next < level.size() && level[next].at <= n.start; ++next)
            (level[next].number == channelvolume ? volume : express) =
                static_cast<std::int32_t>(level[next].value);
        // Wrapped ticks of a damaged file may give a note before the one
        // before it ended: it starts where the voice stands.
        const std::int64_t start = std::max(roundplace(n.start), written);
        const std::int64_t end = std::max(roundplace(n.end), start + mabinogi::shortestlength);
        const std::int32_t pitch = gamepitchof(n.pitch);
        if (pitch != n.pitch) ++song.octavemoved;
        voice.notes.push_back({start, end, static_cast<std::uint8_t>(pitch),
                               static_cast<std::uint8_t>(gamevolumeof(n.velocity, volume, express))});
        written = end;
    }
    return written;
}

} // namespace

gamesong gamesongof(const midiseq &seq, std::int32_t timebase, std::size_t parts) {
    // The game's ticks are 384ths of a whole note, the /M grid of one unit;
    // its voices are chosen by the volumes the velocities are written at
    // (where the channel's volume and expression are full).
    velocitylevels volumes{};
    for (std::size_t v = 0; v < volumes.size(); ++v)
        volumes[v] = static_cast<std::uint8_t>(gamevolumeof(static_cast<std::int32_t>(v), 127, 127));
    compilerscore score = scoreof(seq, timebase, 1, mabinogi::shortestlength, volumes);
    gamesong song;
    song.leftout = score.leftout;
    song.mastername = std::move(score.mastername);
    song.listnames = std::move(score.listnames);

    const trackcommands commands = readcommands(score, song);
    settempos(song, commands.tempos);

    std::vector<std::vector<std::int32_t>> voicesoflist(static_cast<std::size_t>(seq.listcount));
    std::vector<std::vector<std::int32_t>> drumsoflist(static_cast<std::size_t>(seq.listcount));
    for (scoretrack &track : score.tracks) {
        if (track.notes.empty() || track.channel < 0) continue;
        const auto ch = static_cast<std::size_t>(track.channel);
        gamevoice voice;
        voice.list = track.list;
        voice.channel = track.channel;
        voice.program = commands.programs[ch];
        const std::int64_t written = makenotes(song, track, commands.levels[ch], voice);
        song.end = std::max(song.end, written);
        const auto index = static_cast<std::int32_t>(song.voices.size());
        (track.channel == drumchannel ? drumsoflist : voicesoflist)[static_cast<std::size_t>(track.list)]
            .push_back(index);
        song.voices.push_back(std::move(voice));
    }
    for (auto *groups : {&voicesoflist, &drumsoflist})
        for (std::vector<std::int32_t> &group : *groups)
            sortbynotes(song, group);
    packscores(song, voicesoflist, false, parts);
    packscores(song, drumsoflist, true, parts);
    // Tempo changes after the last note change nothing that sounds.
    while (!song.tempos.empty() && song.tempos.back().at >= song.end && song.tempos.back().at > 0)
        song.tempos.pop_back();
    return song;
}

} // namespace mmlscribe
