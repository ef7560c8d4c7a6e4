#include "transform/compilerscore.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "model/midi.h"
#include "transform/pairing.h"

namespace mmlscribe {

namespace {

using midi::channelpressure;
using midi::channels;
using midi::controlchange;
using midi::firstmodecontroller;
using midi::keypressure;
using midi::metaendoftrack;
using midi::metatempo;
using midi::metatrackname;
using midi::noteon;
using midi::pitchbend;
using midi::programchange;
constexpr std::int32_t none = -1;

// The grid place of tick in 384ths: tick x n / (4 timebase) whole grid units
// of n per whole note, rounded to the nearest, halves up, times the unit.
struct gridplaces {
    std::int64_t unit;
    std::int64_t numerator;   // 2 n
    std::int64_t denominator; // 8 timebase
    std::int64_t of(std::int32_t tick) const {
        const std::int64_t n = numerator * tick + denominator / 2;
        std::int64_t q = n / denominator;
        if (n % denominator != 0 && n < 0) --q;
        return q * unit;
    }
};

// How far a note may move its start (by a grid unit) and change its length
// (by up to three units) and still start within half a 128th of its true
// onset and last within a 128th of its true length. The true places are tick x 96
// / timebase 384ths, so the bounds are compared in whole numbers, times
// 2 timebase.
void allowmoves(scorenote &written, std::int32_t on, std::int32_t off, const gridplaces &grid) {
    const std::int64_t unit = grid.unit;
    const std::int64_t twobase = grid.denominator / 4; // 2 timebase
    // Twice the onset's bound, and the length's, in 384ths, times 2 timebase.
    const std::int64_t reach = std::max<std::int64_t>(3, unit) * twobase;
    const std::int64_t step = unit * twobase; // a grid unit
    const std::int64_t length = written.end - written.start;
    // How far the start and the length are off the true ones; a move by j
    // units moves them by j steps.
    const std::int64_t startoff = written.start * twobase - 192 * std::int64_t{on};
    const std::int64_t lengthoff = length * twobase - 192 * (std::int64_t{off} - on);
    auto within = [reach](std::int64_t d) { return (d < 0 ? -d : d) <= reach; };
    if (!within(2 * startoff) || length < unit || !within(lengthoff))
        return; // far off the true places: keep them
    written.earliest = within(2 * (startoff - step)) ? -1 : 0;
    written.latest = within(2 * (startoff + step)) ? 1 : 0;
    std::int8_t shortest = 0, longest = 0;
    for (std::int64_t d = lengthoff - step, l = length - unit; shortest > -3 && l >= unit && within(d);
         d -= step, l -= unit)
        --shortest;
    for (std::int64_t d = lengthoff + step; longest < 3 && within(d); d += step)
        ++longest;
    written.shortest = shortest;
    written.longest = longest;
}

// The voices of a channel, each judged free at each onset again.
voicepool newchannelvoices() {
    voicepool pool;
    pool.keepfree = false;
    return pool;
}

// What the choice of a voice reads of the last note of a voice: where it
// ends, the level of its velocity and its octave.
struct voicelast {
    std::int64_t end;
    std::uint8_t level;
    std::uint8_t octave;
};

// The voices of one channel of a list while its notes are placed: a voice
// free at a note's onset on the grid takes it (choosevoice says which), a
// new one when none is free.
struct channelpart {
    std::vector<scoretrack> voices;
    std::vector<voicelast> last;                  // per voice
    std::vector<std::int64_t> laststart, lastend; // per voice, of its last note
    voicepool pool = newchannelvoices();
    std::vector<std::int32_t> order;   // the voice of each note, in order of onset
    std::vector<scorecommand> pending; // the commands, in list order, until the notes are placed
    scoretrack commands;               // the commands that no voice can take
    bool used = false;
    std::int64_t lastcommandat = INT64_MIN;
    std::int32_t lastcommandvoice = none; // none: the channel's own command track
};

// Makes room for voice v when the pool has just begun it.
void addvoice(channelpart &part, std::int32_t v) {
    if (static_cast<std::size_t>(v) != part.voices.size()) return;
    part.voices.emplace_back();
    part.last.emplace_back();
    part.laststart.push_back(INT64_MIN);
    part.lastend.push_back(INT64_MIN);
}

// A command at its place: in the voice of the command before it when that
// stood at the same place (so that commands of one place keep their order),
// else in the lowest voice with no note sounding across the place (one that
// starts there is fine: the command stands before it), else in the
// channel's own command track. Only the first commandvoices voices are
// looked at, so that a command costs the same however many voices sound.
constexpr std::size_t commandvoices = 16;

void placecommand(channelpart &part, const scorecommand &command) {
    if (part.voices.empty()) {
        part.commands.commands.push_back(command);
        return;
    }
    std::int32_t v = none;
    if (command.at == part.lastcommandat) {
        v = part.lastcommandvoice;
    } else {
        for (std::size_t u = 0; u < std::min(part.voices.size(), commandvoices); ++u)
            if (part.lastend[u] <= command.at || part.laststart[u] == command.at) {
                v = static_cast<std::int32_t>(u);
                break;
            }
    }
    if (v == none)
        part.commands.commands.push_back(command);
    else
        part.voices[static_cast<std::size_t>(v)].commands.push_back(command);
    part.lastcommandat = command.at;
    part.lastcommandvoice = v;
}

// Places the commands of a channel once its notes are in their voices:
// walking both in time order, each command sees the voices as the notes
// that start no later than its place left them.
void placecommands(channelpart &part) {
    std::vector<std::size_t> taken(part.voices.size(), 0);
    std::size_t next = 0;
    for (const scorecommand &command : part.pending) {
        for (; next < part.order.size(); ++next) {
            const auto v = static_cast<std::size_t>(part.order[next]);
            const scorenote &n = part.voices[v].notes[taken[v]];
            if (n.start > command.at) break;
            ++taken[v];
            part.laststart[v] = n.start;
            part.lastend[v] = n.end;
        }
        placecommand(part, command);
    }
}

// Data bytes as one big-endian number, bits past the 32nd lost.
std::uint32_t numberof(const midievent &event) {
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < event.length; ++i)
        value = (value << 8) | event.data[i];
    return value;
}

// The nearest whole tempo in quarter notes per minute, within the range of
// the tempo command: what a file can store in its three bytes, from 4 (3.58
// is the slowest; a slower one comes from a tempo event of more than three
// bytes) up to one microsecond per quarter note.
std::uint32_t bpmof(std::uint32_t microseconds) {
    constexpr std::uint64_t minute = 60000000;
    constexpr auto slowest = static_cast<std::uint64_t>(compilermml.tempo.values.low);
    constexpr auto fastest = static_cast<std::uint64_t>(compilermml.tempo.values.high);
    static_assert(fastest == minute);
    if (microseconds == 0) return fastest;
    const std::uint64_t bpm = (2 * minute + microseconds) / (2 * std::uint64_t{microseconds});
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bpm, slowest, fastest));
}

// A meta event of a list or of the master list: a tempo change for the tempo
// track, a name for its tracks, anything else left out.
void takemeta(const midiseq &seq, const eventrecord &r, const gridplaces &grid,
              std::vector<scorecommand> &tempos, std::vector<std::string_view> &names,
              leftoutcounts &leftout) {
    const std::int32_t type = metatypeof(r);
    if (type == metaendoftrack) return;
    const midievent event = eventof(seq.image, r);
    if (type == metatempo) {
        tempos.push_back({grid.of(r.tick), bpmof(numberof(event)), commandkind::tempo, 0});
    } else if (type == metatrackname) {
        if (event.length > 0)
            names.emplace_back(reinterpret_cast<const char *>(event.data),
                               static_cast<std::size_t>(event.length));
    } else {
        ++leftout.metaevents;
    }
}

// Where each level of each channel comes again in a list: per note the
// next note of its channel and level (or never), and, while the notes are
// placed in order, per channel and level the first note still to come. A
// level is what a note's velocity is written as (the velocity itself, or
// the dialect's coarser volume).
constexpr std::int32_t never = INT32_MAX;
struct velocityahead {
    velocitylevels levels;
    std::vector<std::int32_t> next;
    std::array<std::int32_t, channels * 128> upcoming;
};

std::size_t levelkey(std::int32_t channel, std::int32_t level) {
    return static_cast<std::size_t>(channel) * 128 + static_cast<std::size_t>(level);
}

void lookahead(const std::vector<channelnote> &notes, velocityahead &ahead) {
    ahead.next.resize(notes.size());
    ahead.upcoming.fill(never);
    for (std::size_t k = notes.size(); k-- > 0;) {
        std::int32_t &up = ahead.upcoming[levelkey(notes[k].channel, ahead.levels[notes[k].velocity])];
        ahead.next[k] = up;
        up = static_cast<std::int32_t>(k);
    }
}

// What splitting the lists needs, kept from list to list.
struct scorework {
    std::vector<channelnote> notes;
    soundingnotes sounding{channelkeys};
    std::array<channelpart, channels> parts;
    velocityahead ahead;
};

// How much worse it is for a note to go to a free voice whose last note is
// last than to another, lower first, by what the note (of level, in
// octave, at onset) adds to the voice's text, roughly in characters, and
// what it takes from it:
//  - a velocity command, unless last has the note's level: 4;
//  - the octave's move, in steps up to the two that a whole octave command
//    costs;
//  - a rest before the note: 1;
// and of voices that add as much, among those of the note's level the one
// of the shorter rest, among the others the one whose level the channel
// plays again last (upcoming, per level the number of its next note, or
// never), as a cache gives up the entry needed farthest ahead. Below 2^32
// where the note adds nothing.
std::uint64_t voicerank(const voicelast &last, std::uint8_t level, std::uint8_t octave, std::int64_t onset,
                        const std::int32_t *upcoming) {
    // 0 to 10 octaves up or down: the steps up to two.
    static constexpr std::array<std::uint8_t, 21> steps{2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0,
                                                        1, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    const bool newvelocity = last.level != level;
    const std::int64_t rest = onset - last.end; // a free voice: not below 0
    const std::uint64_t adds =
        (newvelocity ? 4u : 0u) + steps[10u + last.octave - octave] + (rest > 0 ? 1u : 0u);
    const std::uint64_t among = newvelocity
                                    ? static_cast<std::uint32_t>(never - upcoming[last.level])
                                    : static_cast<std::uint64_t>(std::min<std::int64_t>(rest, UINT32_MAX));
    return (adds << 32) | among;
}

// The free voice of the lowest rank for a note at onset (of level, in
// octave), the lower of two as low, among the first two free voices (more
// gain little and cost a visit each for every note); or nonote when none is
// free.
std::int32_t choosevoice(channelpart &part, std::int64_t onset, std::uint8_t level, std::uint8_t octave,
                         const std::int32_t *upcoming) {
    std::int32_t best = nonote;
    std::uint64_t least = UINT64_MAX;
    constexpr int cap = 2;
    int visited = 0;
    const voicelast *last = part.last.data();
    visitfreevoices(part.pool, onset, [&](std::int32_t v) {
        const std::uint64_t rank = voicerank(last[v], level, octave, onset, upcoming);
        best = rank < least ? v : best;
        least = std::min(rank, least);
        // A voice where the note adds nothing is as good as any.
        return ++visited < cap && rank >= (std::uint64_t{1} << 32);
    });
    return best;
}

// The notes of a list, in order of their note-ons, to the voices of their
// channels: each to the free voice of the lowest rank, the lowest of those
// as low.
void placenotes(const gridplaces &grid, std::int64_t shortest, scorework &work) {
    lookahead(work.notes, work.ahead);
    for (std::size_t k = 0; k < work.notes.size(); ++k) {
        const channelnote &n = work.notes[k];
        const std::int32_t off = work.sounding.ends[k];
        channelpart &part = work.parts[n.channel];
        const std::int64_t at = grid.of(n.on);
        const std::int64_t end = std::max(grid.of(off), at + std::max(grid.unit, shortest));
        const std::uint8_t level = work.ahead.levels[n.velocity];
        const auto octave = static_cast<std::uint8_t>(n.pitch / 12);
        std::int32_t *upcoming = work.ahead.upcoming.data() + levelkey(n.channel, 0);
        const std::int32_t best = choosevoice(part, at, level, octave, upcoming);
        upcoming[level] = work.ahead.next[k];
        const std::int32_t v = holdvoice(part.pool, best, at, end);
        addvoice(part, v);
        part.last[static_cast<std::size_t>(v)] = {end, level, octave};
        scorenote written{at, end, n.pitch, n.velocity};
        // On a grid coarser than the 128th a unit is too much of a note
        // to give away for a shorter spelling.
        if (grid.unit <= wholenote / 128) allowmoves(written, n.on, off, grid);
        part.voices[static_cast<std::size_t>(v)].notes.push_back(written);
        part.order.push_back(v);
        part.used = true;
    }
}

void scorelist(const midiseq &seq, std::int32_t index, const gridplaces &grid, std::int64_t shortest,
               scorework &work, compilerscore &score, std::vector<scorecommand> &tempos) {
    const eventlist &list = seq.lists[static_cast<std::size_t>(index)];
    std::vector<std::string_view> &names = score.listnames[static_cast<std::size_t>(index)];
    leftoutcounts &leftout = score.leftout;
    leftout.outofrange += pairbychannel(seq, list, work.sounding, work.notes);
    for (channelpart &part : work.parts)
        part = channelpart{};
    placenotes(grid, shortest, work);

    // Everything but the notes, in list order.
    channeltracker channel;
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &r = list.records[i];
        const std::int32_t kind = kindof(r);
        if (metatypeof(r) >= 0) {
            takemeta(seq, r, grid, tempos, names, leftout);
            continue;
        }
        if (kind == midi::systemevent) {
            ++leftout.systemexclusive;
            continue;
        }
        const std::int32_t ch = channel.of(seq.image, r);
        if (isnoteevent(r)) continue; // placed above, or counted there as left out
        if (!databytesinrange(seq.image, r)) {
            ++leftout.outofrange;
            continue;
        }
        channelpart &part = work.parts[static_cast<std::size_t>(ch)];
        const unsigned char *data = seq.image.data() + dataoffset(r);
        const std::int64_t at = grid.of(r.tick);
        switch (kind) {
        case keypressure:
            ++leftout.keypressures;
            break;
        case controlchange:
            if (data[0] >= firstmodecontroller) {
                ++leftout.modemessages;
                break;
            }
            part.pending.push_back({at, data[1], commandkind::controller, data[0]});
            part.used = true;
            break;
        case programchange:
            part.pending.push_back({at, data[0], commandkind::program, 0});
            part.used = true;
            break;
        case channelpressure:
            part.pending.push_back({at, data[0], commandkind::pressure, 0});
            part.used = true;
            break;
        case pitchbend:
            ++leftout.pitchbends;
            break;
        default:
            break;
        }
    }

    for (std::int32_t ch = 0; ch < channels; ++ch) {
        channelpart &part = work.parts[static_cast<std::size_t>(ch)];
        if (!part.used) continue;
        placecommands(part);
        for (scoretrack &voice : part.voices) {
            voice.channel = ch;
            voice.list = index;
            score.tracks.push_back(std::move(voice));
        }
        if (!part.commands.commands.empty()) {
            part.commands.channel = ch;
            part.commands.list = index;
            score.tracks.push_back(std::move(part.commands));
        }
    }
}

} // namespace

std::int64_t gridunitof(bool grid, std::int32_t gridnotes) {
    if (!grid) return 1;
    if (gridnotes == 0) return wholenote / 128;
    return wholenote / gridnotes;
}

compilerscore scoreof(const midiseq &seq, std::int32_t timebase, std::int64_t unit, std::int64_t shortest,
                      const velocitylevels &levels, listtracks *each) {
    compilerscore score;
    const gridplaces grid{unit, 2 * (wholenote / unit), std::int64_t{8} * timebase};
    score.listnames.resize(static_cast<std::size_t>(seq.listcount));
    std::vector<scorecommand> tempos;
    for (std::size_t i = 0; i < seq.master.count; ++i) {
        const eventrecord &r = seq.master.records[i];
        if (metatypeof(r) >= 0)
            takemeta(seq, r, grid, tempos, score.mastername, score.leftout);
        else if (kindof(r) == 7)
            ++score.leftout.systemexclusive;
    }
    auto work = std::make_unique<scorework>();
    work->ahead.levels = levels;
    for (std::int32_t list = 0; list < seq.listcount; ++list) {
        scorelist(seq, list, grid, shortest, *work, score, tempos);
        if (each == nullptr) continue;
        each->take(score.tracks);
        score.tracks.clear();
    }

    if (tempos.empty()) return score;
    // Tempo changes of later tracks join those of the master list in time order.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const scorecommand &a, const scorecommand &b) { return a.at < b.at; });
    const bool allatstart = tempos.back().at <= 0;
    if (allatstart && !score.tracks.empty() && each == nullptr) {
        std::vector<scorecommand> &first = score.tracks.front().commands;
        first.insert(first.begin(), tempos.begin(), tempos.end());
        return score;
    }
    scoretrack tempotrack;
    tempotrack.commands = std::move(tempos);
    score.tracks.insert(score.tracks.begin(), std::move(tempotrack));
    return score;
}

} // namespace mmlscribe
