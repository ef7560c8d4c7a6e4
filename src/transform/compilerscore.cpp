#include "transform/compilerscore.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <queue>
#include <utility>

#include "model/midi.h"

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
using midi::noteoff;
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

// A note of a list from its note-on to the note-off that ends it.
struct pairednote {
    std::int32_t on;
    std::int32_t off;
    std::uint8_t pitch;
    std::uint8_t velocity;
};

// How far a note may move its start (by a grid unit) and change its length
// (by up to three units) and still start within half a 128th of its true
// onset and last within a 128th of its true length. The true places are tick x 96
// / timebase 384ths, so the bounds are compared in whole numbers, times
// 2 timebase.
void allowmoves(scorenote &written, const pairednote &n, const gridplaces &grid) {
    const std::int64_t unit = grid.unit;
    const std::int64_t tolerance =
        std::max<std::int64_t>(3, unit);               // twice the onset's, and the length's, in 384ths
    const std::int64_t twobase = grid.denominator / 4; // 2 timebase
    const std::int64_t onset = 192 * std::int64_t{n.on};
    const std::int64_t truelength = 192 * (std::int64_t{n.off} - n.on);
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

// The MIDI channel of each channel message of a list, from its status byte:
// the byte before its data bytes when it has one of its own, else (running
// status) the status of the message before it in the same track, which the
// list holds in order. A meta or system event in between sets no channel,
// since a running status after it would make a message of that kind.
struct channeltracker {
    std::int32_t channel = 0;
    std::int32_t of(const fileimage &image, const eventrecord &r) {
        const std::size_t at = dataoffset(r);
        if (at > 0 && image.data()[at - 1] >= 0x80) channel = image.data()[at - 1] & 0x0F;
        return channel;
    }
};

// Whether every data byte of a channel message is a data byte (below 128):
// a damaged file may carry others, which no command can hold.
bool databytesinrange(const fileimage &image, const eventrecord &r) {
    const unsigned char *data = image.data() + dataoffset(r);
    const std::int32_t length = channeldatalength(kindof(r));
    for (std::int32_t i = 0; i < length; ++i)
        if (data[i] >= 0x80) return false;
    return true;
}

// Pairs the notes of a list as /V does: a note-off ends the oldest sounding
// note of its channel and number, when that began no later than it; a note
// that nothing ends lasts to endtick. Notes in order of their note-ons.
void pairnotes(const midiseq &seq, const eventlist &list, std::vector<pairednote> &notes,
               std::vector<std::int32_t> &next, std::vector<std::int32_t> &head,
               std::vector<std::int32_t> &tail) {
    notes.clear();
    next.clear();
    head.assign(channels * 128, none);
    tail.assign(channels * 128, none);
    channeltracker channel;
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &r = list.records[i];
        const std::int32_t kind = kindof(r);
        if (kind > channelpressure + 1 || metatypeof(r) >= 0) continue;
        const std::int32_t ch = channel.of(seq.image, r);
        if (kind != noteon && kind != noteoff) continue;
        if (!databytesinrange(seq.image, r)) continue;
        const std::size_t key = static_cast<std::size_t>(ch) * 128 + r.type;
        if (kind == noteon) {
            const auto k = static_cast<std::int32_t>(notes.size());
            const unsigned char velocity = seq.image.data()[dataoffset(r) + 1];
            notes.push_back({r.tick, seq.endtick, r.type, velocity});
            next.push_back(none);
            if (tail[key] == none)
                head[key] = k;
            else
                next[static_cast<std::size_t>(tail[key])] = k;
            tail[key] = k;
        } else {
            const std::int32_t oldest = head[key];
            if (oldest == none || notes[static_cast<std::size_t>(oldest)].on > r.tick) continue;
            notes[static_cast<std::size_t>(oldest)].off = r.tick;
            head[key] = next[static_cast<std::size_t>(oldest)];
            if (head[key] == none) tail[key] = none;
        }
    }
}

// The voices of one channel of a list while its notes are placed: the
// lowest-numbered voice free at a note's onset takes it, a new one when
// none is free.
struct channelpart {
    std::vector<scoretrack> voices;
    std::vector<std::int64_t> laststart, lastend; // per voice, of its last note
    std::vector<std::int64_t> busyuntil;          // per voice, while few: the end of its note
    bool heaps = false;
    std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> freevoices;
    std::priority_queue<std::pair<std::int64_t, std::int32_t>,
                        std::vector<std::pair<std::int64_t, std::int32_t>>,
                        std::greater<>>
        busyvoices;                    // (end of its note, voice)
    std::vector<std::int32_t> order;   // the voice of each note, in order of onset
    std::vector<scorecommand> pending; // the commands, in list order, until the notes are placed
    scoretrack commands;               // the commands that no voice can take
    bool used = false;
    std::int64_t lastcommandat = INT64_MIN;
    std::int32_t lastcommandvoice = none; // none: the channel's own command track
};

// Few voices are searched in a row; from manyvoices on the two heaps hold them.
constexpr std::size_t manyvoices = 32;

std::int32_t newvoice(channelpart &part) {
    part.voices.emplace_back();
    part.laststart.push_back(INT64_MIN);
    part.lastend.push_back(INT64_MIN);
    part.busyuntil.push_back(INT64_MIN);
    return static_cast<std::int32_t>(part.voices.size() - 1);
}

std::int32_t takevoice(channelpart &part, std::int64_t start, std::int64_t end) {
    if (!part.heaps) {
        for (std::size_t u = 0; u < part.busyuntil.size(); ++u)
            if (part.busyuntil[u] <= start) {
                part.busyuntil[u] = end;
                return static_cast<std::int32_t>(u);
            }
        const std::int32_t v = newvoice(part);
        part.busyuntil[static_cast<std::size_t>(v)] = end;
        if (part.voices.size() < manyvoices) return v;
        part.heaps = true;
        for (std::size_t u = 0; u < part.busyuntil.size(); ++u)
            part.busyvoices.emplace(part.busyuntil[u], static_cast<std::int32_t>(u));
        return v;
    }
    while (!part.busyvoices.empty() && part.busyvoices.top().first <= start) {
        part.freevoices.push(part.busyvoices.top().second);
        part.busyvoices.pop();
    }
    std::int32_t v;
    if (part.freevoices.empty()) {
        v = newvoice(part);
    } else {
        v = part.freevoices.top();
        part.freevoices.pop();
    }
    part.busyvoices.emplace(end, v);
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
    std::vector<pairednote> notes;
    std::vector<std::int32_t> next, head, tail;
    std::array<channelpart, channels> parts;
};

void scorelist(const midiseq &seq, std::int32_t index, const gridplaces &grid, std::int64_t shortest,
               scorework &work, compilerscore &score, std::vector<scorecommand> &tempos) {
    const eventlist &list = seq.lists[static_cast<std::size_t>(index)];
    std::vector<std::string_view> &names = score.listnames[static_cast<std::size_t>(index)];
    leftoutcounts &leftout = score.leftout;
    pairnotes(seq, list, work.notes, work.next, work.head, work.tail);
    for (channelpart &part : work.parts)
        part = channelpart{};

    channeltracker channel;
    std::size_t note = 0;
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
        if (kind == noteoff) continue;
        if (!databytesinrange(seq.image, r)) {
            ++leftout.outofrange;
            continue;
        }
        channelpart &part = work.parts[static_cast<std::size_t>(ch)];
        const unsigned char *data = seq.image.data() + dataoffset(r);
        const std::int64_t at = grid.of(r.tick);
        switch (kind) {
        case noteon: {
            const pairednote &n = work.notes[note++];
            const std::int64_t end = std::max(grid.of(n.off), at + std::max(grid.unit, shortest));
            const std::int32_t v = takevoice(part, at, end);
            scorenote written{at, end, n.pitch, n.velocity};
            // On a grid coarser than the 128th a unit is too much of a note
            // to give away for a shorter spelling.
            if (grid.unit <= wholenote / 128) allowmoves(written, n, grid);
            part.voices[static_cast<std::size_t>(v)].notes.push_back(written);
            part.order.push_back(v);
            part.used = true;
            break;
        }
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
