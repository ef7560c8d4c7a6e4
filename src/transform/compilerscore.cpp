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
    const std::int64_t tolerance =
        std::max<std::int64_t>(3, unit);               // twice the onset's, and the length's, in 384ths
    const std::int64_t twobase = grid.denominator / 4; // 2 timebase
    const std::int64_t onset = 192 * std::int64_t{on};
    const std::int64_t truelength = 192 * (std::int64_t{off} - on);
    const std::int64_t length = written.end - written.start;
    auto startfits = [&](std::int64_t start) {
        const std::int64_t d = start * twobase - onset;
        return 2 * (d < 0 ? -d : d) <= tolerance * twobase;
    };
    auto lengthfits = [&](std::int64_t l) {
        const std::int64_t d = l * twobase - truelength;
        return l >= unit && (d < 0 ? -d : d) <= tolerance * twobase;
    };
    if (!startfits(written.start) || !lengthfits(length)) return; // far off the true places: keep them
    written.earliest = startfits(written.start - unit) ? -1 : 0;
    written.latest = startfits(written.start + unit) ? 1 : 0;
    std::int8_t shortest = 0, longest = 0;
    while (shortest > -3 && lengthfits(length + (shortest - 1) * unit))
        --shortest;
    while (longest < 3 && lengthfits(length + (longest + 1) * unit))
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

// The voices of one channel of a list while its notes are placed: the
// lowest-numbered voice free at a note's onset on the grid takes it, a new
// one when none is free.
struct channelpart {
    std::vector<scoretrack> voices;
    std::vector<std::int64_t> laststart, lastend; // per voice, of its last note
    voicepool pool = newchannelvoices();
    std::vector<std::int32_t> order;   // the voice of each note, in order of onset
    std::vector<scorecommand> pending; // the commands, in list order, until the notes are placed
    scoretrack commands;               // the commands that no voice can take
    bool used = false;
    std::int64_t lastcommandat = INT64_MIN;
    std::int32_t lastcommandvoice = none; // none: the channel's own command track
};

std::int32_t takevoice(channelpart &part, std::int64_t start, std::int64_t end) {
    const std::int32_t v = takevoice(part.pool, start, end);
    if (static_cast<std::size_t>(v) == part.voices.size()) {
        part.voices.emplace_back();
        part.laststart.push_back(INT64_MIN);
        part.lastend.push_back(INT64_MIN);
    }
    return v;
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

// What splitting the lists needs, kept from list to list.
struct scorework {
    std::vector<channelnote> notes;
    soundingnotes sounding{channelkeys};
    std::array<channelpart, channels> parts;
};

// The notes of a list, in order of their note-ons, to the voices of their
// channels.
void placenotes(const gridplaces &grid, std::int64_t shortest, scorework &work) {
    for (std::size_t k = 0; k < work.notes.size(); ++k) {
        const channelnote &n = work.notes[k];
        const std::int32_t off = work.sounding.ends[k];
        channelpart &part = work.parts[n.channel];
        const std::int64_t at = grid.of(n.on);
        const std::int64_t end = std::max(grid.of(off), at + std::max(grid.unit, shortest));
        const std::int32_t v = takevoice(part, at, end);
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
    pairbychannel(seq, list, work.sounding, work.notes);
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
        if (isnoteevent(r)) {
            // Placed above, or left out when no command can hold it.
            if (kind == noteon && !databytesinrange(seq.image, r)) ++leftout.outofrange;
            continue;
        }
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

compilerscore scoreof(const midiseq &seq, std::int32_t timebase, std::int64_t unit, std::int64_t shortest) {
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
    for (std::int32_t list = 0; list < seq.listcount; ++list)
        scorelist(seq, list, grid, shortest, *work, score, tempos);

    if (tempos.empty()) return score;
    // Tempo changes of later tracks join those of the master list in time order.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const scorecommand &a, const scorecommand &b) { return a.at < b.at; });
    const bool allatstart = tempos.back().at <= 0;
    if (allatstart && !score.tracks.empty()) {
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
