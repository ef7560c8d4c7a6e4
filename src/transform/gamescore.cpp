#include "transform/gamescore.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "model/gamedialect.h"
#include "model/midi.h"

namespace mmlscribe {

namespace {

constexpr std::int32_t drumchannel = 9; // channel 10: drums, whatever its programs say
constexpr std::uint8_t channelvolume = 7;
constexpr std::uint8_t expression = 11;

// A controller of a channel that sets how loud its notes sound: in order of
// place, and of the tracks at one place.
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
void sortbynotes(const gamesong &song, std::span<std::int32_t> voices) {
    auto fuller = [&](std::int32_t a, std::int32_t b) {
        return notesof(song, static_cast<std::size_t>(a)).size() >
               notesof(song, static_cast<std::size_t>(b)).size();
    };
    for (std::size_t i = 1; i < voices.size(); ++i)
        for (std::size_t j = i; j > 0 && fuller(voices[j], voices[j - 1]); --j)
            std::swap(voices[j], voices[j - 1]);
}

// The voices of the song by list, each list's in their order: a group a list.
struct voicegroups {
    std::vector<std::int32_t> voices;
    std::vector<std::uint32_t> begins; // per list where its group begins, and the end
};

voicegroups groupbylist(const gamesong &song, std::size_t lists, bool drums) {
    voicegroups g;
    g.begins.assign(lists + 1, 0);
    for (const gamevoice &v : song.voices)
        if ((v.channel == drumchannel) == drums) ++g.begins[static_cast<std::size_t>(v.list) + 1];
    for (std::size_t l = 0; l < lists; ++l)
        g.begins[l + 1] += g.begins[l];
    g.voices.resize(g.begins[lists]);
    std::vector<std::uint32_t> next(g.begins.begin(), g.begins.end() - 1);
    for (std::size_t i = 0; i < song.voices.size(); ++i) {
        const gamevoice &v = song.voices[i];
        if ((v.channel == drumchannel) == drums)
            g.voices[next[static_cast<std::size_t>(v.list)]++] = static_cast<std::int32_t>(i);
    }
    for (std::size_t l = 0; l < lists; ++l)
        sortbynotes(song,
                    std::span<std::int32_t>(g.voices).subspan(g.begins[l], g.begins[l + 1] - g.begins[l]));
    return g;
}

// Voices into scores of at most parts each: the voices of one list stay
// together where they fit into the score begun, the fullest first. A list
// of more voices than a score holds fills scores of its own with its
// fullest, and the few left over go on as a list of that many would: a
// score of its own costs its tempo map and the rests up to each change.
void packscores(gamesong &song, const voicegroups &groups, bool drums, std::size_t parts) {
    gamescore open;
    open.drums = drums;
    auto close = [&](gamescore &score) {
        if (score.count == 0) return;
        sortbynotes(song, std::span<std::int32_t>(score.voices.data(), score.count));
        song.scores.push_back(score);
        score = gamescore{};
        score.drums = drums;
    };
    for (std::size_t l = 0; l + 1 < groups.begins.size(); ++l) {
        std::size_t i = groups.begins[l];
        const std::size_t end = groups.begins[l + 1];
        for (; end - i > parts; i += parts) {
            gamescore full;
            full.drums = drums;
            for (std::size_t k = 0; k < parts; ++k)
                full.voices[full.count++] = groups.voices[i + k];
            close(full);
        }
        if (open.count + (end - i) > parts) close(open);
        for (; i < end; ++i)
            open.voices[open.count++] = groups.voices[i];
    }
    close(open);
}

// The roundest place at most two ticks from a place off the grids of 64ths
// and of 48ths (a played-in note, a tick or two beside the beat): the
// lengths between such places are those a part mostly takes, its default
// length among them. Every grid divides a whole note, so the move depends
// only on the place within its whole note: one table of 384 moves, made once.
constexpr std::int64_t placegrids[] = {384, 192, 128, 96, 64, 48, 32, 24, 16, 12, 8, 6};
static_assert(placegrids[0] == mabinogi::wholenote);

constexpr std::array<std::int8_t, mabinogi::wholenote> makeplacemoves() {
    std::array<std::int8_t, mabinogi::wholenote> moves{};
    for (std::int64_t place = 0; place < mabinogi::wholenote; ++place) {
        if (place % 6 == 0 || place % 8 == 0) continue;
        std::int64_t best = 0;
        std::size_t bestgrid = std::size(placegrids);
        for (std::int64_t d = -2; d <= 2; ++d) {
            const std::int64_t p = place + d;
            for (std::size_t g = 0; g < bestgrid; ++g)
                if (p % placegrids[g] == 0) {
                    best = d;
                    bestgrid = g;
                    break;
                }
        }
        moves[static_cast<std::size_t>(place)] = static_cast<std::int8_t>(best);
    }
    return moves;
}

constexpr std::array<std::int8_t, mabinogi::wholenote> placemoves = makeplacemoves();

bool ongrid(std::int64_t place) { return place % 24 == 0 || place % 32 == 0; }

std::int64_t roundmove(std::int64_t place) {
    const std::int64_t within = (place % mabinogi::wholenote + mabinogi::wholenote) % mabinogi::wholenote;
    return placemoves[static_cast<std::size_t>(within)];
}

// The fewest characters of a rest of each length up to two whole notes,
// each piece its "r", its value and its dot; and of a note's, each piece
// after the first its "&" and the note's name again (a letter, mostly) as
// well, which the tie restates. A length shorter than the shortest note
// cannot be spelled.
constexpr std::int64_t costspan = 2 * mabinogi::wholenote;
constexpr std::int32_t unspelled = 1000;
constexpr std::int32_t restpiece = 1, tiepiece = 2;

constexpr std::int32_t digitcount(std::int32_t n) { return n >= 10 ? 2 : 1; }

std::array<std::int32_t, costspan + 1> makelengthcosts(std::int32_t piece) {
    std::array<std::int32_t, costspan + 1> cost{};
    for (std::int64_t l = 1; l <= costspan; ++l) {
        std::int32_t best = unspelled;
        for (std::int32_t v = mabinogi::longestvalue; v <= mabinogi::shortestvalue; ++v) {
            const std::int64_t plain = mabinogi::lengthof(v);
            const std::int32_t chars = piece + digitcount(v);
            if (plain <= l) best = std::min(best, cost[static_cast<std::size_t>(l - plain)] + chars);
            const std::int64_t dotted = plain + plain / 2;
            if (mabinogi::dottable(v) && dotted <= l)
                best = std::min(best, cost[static_cast<std::size_t>(l - dotted)] + chars + 1);
        }
        cost[static_cast<std::size_t>(l)] = best;
    }
    return cost;
}

const std::array<std::int32_t, costspan + 1> restcosts = makelengthcosts(restpiece);
const std::array<std::int32_t, costspan + 1> notecosts = makelengthcosts(tiepiece);

// A longer length: whole notes of a piece and a digit each, then the rest.
std::int32_t lengthcost(const std::array<std::int32_t, costspan + 1> &costs, std::int32_t piece,
                        std::int64_t length) {
    if (length <= costspan) return costs[static_cast<std::size_t>(length)];
    const std::int64_t wholes = (length - costspan) / mabinogi::wholenote + 1;
    return costs[static_cast<std::size_t>(length - wholes * mabinogi::wholenote)] +
           static_cast<std::int32_t>((piece + 1) * wholes);
}

std::int32_t restcost(std::int64_t length) { return lengthcost(restcosts, restpiece, length); }
std::int32_t notecost(std::int64_t length) { return lengthcost(notecosts, tiepiece, length); }

// The moves a start or an end may take: at most two ticks, within a 128th.
constexpr std::array<std::int64_t, 5> placemovesby = {0, -1, 1, -2, 2};
constexpr std::size_t movecount = placemovesby.size();
constexpr std::int32_t nocost = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t nolimit = std::numeric_limits<std::int64_t>::max();

// The starts and ends of a voice's notes, each moved by at most two ticks
// where the rests before them and their lengths spell in fewer characters:
// a search over the move of each end, the notes in order. A note starts
// no earlier than the one before it ended (a damaged file's wrapped ticks)
// and lasts at least the shortest note.
struct placestep {
    std::array<std::uint8_t, movecount> from;  // the end move of the note before
    std::array<std::uint8_t, movecount> start; // the start move
};

struct placestate {
    std::array<std::int64_t, movecount> ends{};
    std::array<std::int32_t, movecount> costs{};
};

// A note's end moved by placemovesby[e], never past where the next note of
// its voice starts where a move of two ticks reaches that start, and after
// the shortest note.
std::int64_t endof(const gamenote &n, std::size_t e, std::int64_t start, std::int64_t next) {
    std::int64_t end = n.end + placemovesby[e];
    if (end > next && n.end - 2 <= next) end = next;
    return std::max(end, start + mabinogi::shortestlength);
}

// The characters of a note's and of a rest's length where the part's
// default length (one value, dflt ticks) is written without its value.
std::int32_t notecostunder(std::int64_t length, std::int64_t dflt) {
    return length == dflt ? tiepiece : notecost(length);
}
std::int32_t restcostunder(std::int64_t length, std::int64_t dflt) {
    return length == dflt ? restpiece : restcost(length);
}

placestate stepplaces(const placestate &was, const gamenote &n, std::int64_t next, std::int64_t dflt,
                      placestep &step) {
    placestate now;
    now.costs.fill(nocost);
    // A place on the grids of 16ths and of 12ths stays: the moves are tried
    // only off them, where a played-in note lies.
    const std::size_t starts = ongrid(n.start) ? 1 : movecount, ends = ongrid(n.end) ? 1 : movecount;
    for (std::size_t s = 0; s < starts; ++s) {
        // The end before this start that spells the rest between in fewest.
        std::int32_t before = nocost;
        std::int64_t start = 0;
        std::uint8_t from = 0;
        for (std::size_t p = 0; p < movecount; ++p) {
            if (was.costs[p] == nocost) continue;
            const std::int64_t at = std::max(n.start + placemovesby[s], was.ends[p]);
            const std::int32_t cost = was.costs[p] + restcostunder(at - was.ends[p], dflt);
            if (cost >= before) continue;
            before = cost;
            start = at;
            from = static_cast<std::uint8_t>(p);
        }
        if (before == nocost) continue;
        for (std::size_t e = 0; e < ends; ++e) {
            const std::int64_t end = endof(n, e, start, next);
            const std::int32_t cost = before + notecostunder(end - start, dflt);
            if (cost >= now.costs[e]) continue;
            now.costs[e] = cost;
            now.ends[e] = end;
            step.from[e] = from;
            step.start[e] = static_cast<std::uint8_t>(s);
        }
    }
    return now;
}

// The length most notes of a voice take between their roundest places,
// where it is one value (dotted or not): the default length its part will
// likely have, whose notes and rests are written without a value. Else -1.
std::int64_t likelydefault(std::span<const gamenote> notes) {
    std::array<std::uint32_t, costspan + 1> counts{};
    std::uint32_t most = 0;
    std::int64_t length = -1;
    for (const gamenote &n : notes) {
        const std::int64_t l = n.end + roundmove(n.end) - n.start - roundmove(n.start);
        if (l <= 0 || l > costspan) continue;
        const std::uint32_t c = ++counts[static_cast<std::size_t>(l)];
        if (c > most) {
            most = c;
            length = l;
        }
    }
    // One piece: its "&" and name, two digits and a dot at the most.
    return length > 0 && notecost(length) <= tiepiece + 3 ? length : -1;
}

void placenotes(std::span<gamenote> notes) {
    // A voice wholly on those grids keeps its places.
    if (std::all_of(notes.begin(), notes.end(),
                    [](const gamenote &n) { return ongrid(n.start) && ongrid(n.end); }))
        return;
    const std::int64_t dflt = likelydefault(notes);
    std::vector<placestep> steps(notes.size());
    placestate state;
    state.costs.fill(nocost);
    state.costs[0] = 0;
    for (std::size_t i = 0; i < notes.size(); ++i)
        state =
            stepplaces(state, notes[i], i + 1 < notes.size() ? notes[i + 1].start : nolimit, dflt, steps[i]);
    std::size_t last = 0;
    for (std::size_t e = 1; e < movecount; ++e)
        if (state.costs[e] < state.costs[last]) last = e;
    // Back from the last note: each note's moves, then its places in order.
    std::vector<std::uint8_t> endmoves(notes.size());
    for (std::size_t i = notes.size(); i-- > 0;) {
        endmoves[i] = static_cast<std::uint8_t>(last);
        last = steps[i].from[last];
    }
    std::int64_t written = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::int64_t next = i + 1 < notes.size() ? notes[i + 1].start : nolimit;
        gamenote &n = notes[i];
        const std::uint8_t e = endmoves[i];
        const std::int64_t start = std::max(n.start + placemovesby[steps[i].start[e]], written);
        n.moved = static_cast<std::int8_t>(std::clamp<std::int64_t>(start - n.start, INT8_MIN, INT8_MAX));
        n.start = start;
        n.end = endof(n, e, n.start, next);
        written = n.end;
    }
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

// What the commands of every track give: the loudness and the first program
// of each channel, with the order of the commands read so far.
struct trackcommands {
    std::array<std::vector<levelchange>, 16> levels;
    std::array<std::int32_t, 16> programs{};
    std::array<std::int64_t, 16> programat{};
    std::uint32_t order = 0;
};

trackcommands newtrackcommands() {
    trackcommands t;
    t.programs.fill(-1);
    t.programat.fill(INT64_MAX);
    return t;
}

// The tempo changes of the score into song.tempos, in the game's range, in
// order of place (of the tracks at one place), with those outside counted;
// the places are those of the file until settempos.
void taketempos(const compilerscore &score, gamesong &song) {
    std::size_t count = 0;
    for (const scoretrack &track : score.tracks)
        for (const scorecommand &c : track.commands)
            count += c.kind == commandkind::tempo ? 1 : 0;
    song.tempos.reserve(count);
    for (const scoretrack &track : score.tracks)
        for (const scorecommand &c : track.commands) {
            if (c.kind != commandkind::tempo) continue;
            const std::int32_t bpm = gametempoof(c.value);
            if (static_cast<std::uint32_t>(bpm) != c.value) {
                const auto value = static_cast<std::int32_t>(std::min<std::uint32_t>(c.value, INT32_MAX));
                song.slowest = song.tempooutside == 0 ? value : std::min(song.slowest, value);
                song.fastest = song.tempooutside == 0 ? value : std::max(song.fastest, value);
                ++song.tempooutside;
            }
            song.tempos.push_back({c.at, bpm});
        }
    // The tempo track holds them in order already; tracks of their own in
    // turn (a stable sort keeps the tracks' order at one place).
    auto earlier = [](const gametempo &a, const gametempo &b) { return a.at < b.at; };
    if (!std::is_sorted(song.tempos.begin(), song.tempos.end(), earlier))
        std::stable_sort(song.tempos.begin(), song.tempos.end(), earlier);
}

// One tempo a place, the last there, no place before the start.
void settempos(gamesong &song) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < song.tempos.size(); ++i) {
        const gametempo t{std::max<std::int64_t>(song.tempos[i].at, 0), song.tempos[i].bpm};
        if (kept > 0 && song.tempos[kept - 1].at == t.at)
            song.tempos[kept - 1].bpm = t.bpm;
        else
            song.tempos[kept++] = t;
    }
    song.tempos.resize(kept);
}

// The commands of a channel's track other than tempo changes: its loudness
// and its first program, the others counted.
void readcommands(const scoretrack &track, trackcommands &t, gamesong &song) {
    if (track.channel < 0) return;
    const auto ch = static_cast<std::size_t>(track.channel);
    for (const scorecommand &c : track.commands) {
        if (c.kind == commandkind::tempo) continue;
        if (c.kind == commandkind::controller && (c.number == channelvolume || c.number == expression)) {
            t.levels[ch].push_back({c.at, t.order++, c.value, c.number});
            continue;
        }
        if (c.kind == commandkind::program && c.at < t.programat[ch]) {
            t.programat[ch] = c.at;
            t.programs[ch] = static_cast<std::int32_t>(c.value);
        }
        ++song.controllers;
    }
}

// The notes of a channel's track as a voice of the song, moved into the
// game's range, each with its velocity until its loudness is known.
void takenotes(const scoretrack &track, gamesong &song) {
    if (track.notes.empty() || track.channel < 0) return;
    song.voices.push_back({song.voicenotes.size(), track.list, track.channel, -1});
    for (const scorenote &n : track.notes) {
        const std::int32_t pitch = gamepitchof(n.pitch);
        if (pitch != n.pitch) ++song.octavemoved;
        song.voicenotes.push_back({n.start, n.end, static_cast<std::uint8_t>(pitch), n.velocity});
    }
}

// The notes of a voice as the game plays them, each at the loudness its
// channel's controllers give at its start, then at their places; gives
// where the voice ends.
std::int64_t playnotes(std::span<gamenote> notes, const std::vector<levelchange> &level) {
    std::size_t next = 0;
    std::int32_t volume = 127, express = 127;
    for (gamenote &n : notes) {
        for (; next < level.size() && level[next].at <= n.start; ++next)
            (level[next].number == channelvolume ? volume : express) =
                static_cast<std::int32_t>(level[next].value);
        n.volume = static_cast<std::uint8_t>(gamevolumeof(n.volume, volume, express));
    }
    placenotes(notes);
    return notes.empty() ? 0 : notes.back().end;
}

// The tracks of each list into the song, as the score places the list.
struct songtracks final : listtracks {
    songtracks(gamesong &s, trackcommands &c) : song(s), commands(c) {}
    void take(std::vector<scoretrack> &tracks) override {
        for (scoretrack &track : tracks) {
            readcommands(track, commands, song);
            takenotes(track, song);
            std::vector<scorenote>().swap(track.notes);
        }
    }
    gamesong &song;
    trackcommands &commands;
};

// At most the notes of the song: its note-ons.
std::size_t noteonsof(const midiseq &seq) {
    std::size_t count = 0;
    for (const eventlist &list : seq.lists)
        for (std::size_t i = 0; i < list.count; ++i)
            count += kindof(list.records[i]) == midi::noteon ? 1 : 0;
    return count;
}

} // namespace

gamesong gamesongof(std::unique_ptr<midiseq> seq, std::int32_t timebase, std::size_t parts) {
    // The game's ticks are 384ths of a whole note, the /M grid of one unit;
    // its voices are chosen by the volumes the velocities are written at
    // (where the channel's volume and expression are full).
    velocitylevels volumes{};
    for (std::size_t v = 0; v < volumes.size(); ++v)
        volumes[v] = static_cast<std::uint8_t>(gamevolumeof(static_cast<std::int32_t>(v), 127, 127));
    gamesong song;
    const std::int32_t listcount = seq->listcount;
    song.voicenotes.reserve(noteonsof(*seq));
    trackcommands commands = newtrackcommands();
    {
        // The score gives way to the song list by list, each track's notes
        // as soon as its voice holds them, so that the song never stands
        // beside the whole score; the tempo track is all that is left of it.
        songtracks taker{song, commands};
        const compilerscore score = scoreof(*seq, timebase, 1, mabinogi::shortestlength, volumes, &taker);
        song.leftout = score.leftout;
        taketempos(score, song);
    }
    seq.reset();
    song.notes = song.voicenotes.size();
    for (std::vector<levelchange> &l : commands.levels)
        sortbyplace(l);
    settempos(song);

    for (std::size_t v = 0; v < song.voices.size(); ++v) {
        gamevoice &voice = song.voices[v];
        const auto ch = static_cast<std::size_t>(voice.channel);
        voice.program = commands.programs[ch];
        const std::size_t end = v + 1 < song.voices.size() ? song.voices[v + 1].first : song.notes;
        const std::span<gamenote> notes(song.voicenotes.data() + voice.first, end - voice.first);
        song.end = std::max(song.end, playnotes(notes, commands.levels[ch]));
    }
    const auto lists = static_cast<std::size_t>(listcount);
    packscores(song, groupbylist(song, lists, false), false, parts);
    packscores(song, groupbylist(song, lists, true), true, parts);
    // Tempo changes after the last note change nothing that sounds.
    while (!song.tempos.empty() && song.tempos.back().at >= song.end && song.tempos.back().at > 0)
        song.tempos.pop_back();
    return song;
}

} // namespace mmlscribe
