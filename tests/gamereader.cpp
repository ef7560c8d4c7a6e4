/*
 * Converts a MIDI file to the game's scores, reads the text back and counts how many source notes
 * and tempo changes come out as expected. The expected side is built from the file image itself:
 * notes are gathered first, then given the volume their channel's controllers hold at that place,
 * with pitch, volume and tempo passed through the game's own mappings. The check then pairs these
 * notes with the played ones and looks up the tempo in effect at each change. Gathering the notes
 * also fills the tempo list, so the notes must be walked before the tempi.
 */
#include "gamereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "mmlscribe/scores.h"
#include "model/gamedialect.h"
#include "model/midi.h"
#include "model/model.h"
#include "read/smf.h"
#include "transform/gamescore.h"

namespace mmlscribe::testing {

namespace {

struct sourcenote {
    std::int64_t onset; // on the game's grid
    int pitch;
    int volume;
    bool moved;
};

// A change of controller 7 or 11 on one channel; the channel is the index of the list that holds
// it.
struct levelchange {
    std::int64_t at;
    int number, value;
};

// The grid place of a tick, rounded as the converter rounds it.
std::int64_t placeof(std::int64_t tick, std::int64_t division) {
    // The extra half step makes the division round to the nearest place, halves up, with 96 places
    // to a quarter. At division 480, tick 3 gives 4224 / 3840 = 1 and tick 2 gives 3456 / 3840 =
    // 0.
    const std::int64_t n = 768 * tick + 4 * division;
    std::int64_t q = n / (8 * division);
    // Division truncates toward zero, so negative ticks need this to round down: tick -3 at
    // division 480 gives -384 / 3840 = 0, corrected to -1.
    if (n % (8 * division) != 0 && n < 0) --q;
    return q;
}

// The notes of the file from the project's reader, each with the volume the
// controllers 7 and 11 of its channel give at its place (in the order of
// their places, list by list where they share one).
std::vector<sourcenote> sourcenotes(const midiseq &seq, std::vector<std::pair<std::int64_t, int>> &tempos) {
    // Volume has to wait until all lists are read, since a later list may hold controllers for the
    // same channel.
    struct rawnote {
        std::int64_t at;
        int channel, pitch, velocity;
    };
    std::vector<rawnote> raw;
    std::array<std::vector<levelchange>, 16> levels;
    auto meta = [&](const eventrecord &r) {
        if (metatypeof(r) != midi::metatempo) return;
        const midievent e = eventof(seq.image, r);
        std::uint32_t us = 0;
        for (std::int32_t i = 0; i < e.length; ++i)
            us = (us << 8) | e.data[i];
        // Rounds 60000000 / us to the nearest whole number: 500000 gives 120500000 / 1000000 =
        // 120. A zero would divide by zero and takes the upper bound instead.
        const std::uint64_t bpm = us == 0 ? 60000000 : (120000000ULL + us) / (2ULL * us);
        tempos.emplace_back(placeof(r.tick, seq.division),
                            gametempoof(static_cast<std::uint32_t>(
                                std::min<std::uint64_t>(std::max<std::uint64_t>(bpm, 4), 60000000))));
    };
    for (std::size_t i = 0; i < seq.master.count; ++i)
        meta(seq.master.records[i]);
    for (const eventlist &list : seq.lists) {
        int channel = 0;
        for (std::size_t i = 0; i < list.count; ++i) {
            const eventrecord &r = list.records[i];
            if (metatypeof(r) >= 0) {
                meta(r);
                continue;
            }
            const std::int32_t kind = kindof(r);
            if (kind == midi::systemevent) continue;
            const std::size_t at = dataoffset(r);
            // Under running status the byte before the data is no status byte, so the channel of
            // the list's previous event stays in force. This comes before the range check, so an
            // event skipped there still sets the channel.
            if (at > 0 && seq.image.data()[at - 1] >= 0x80) channel = seq.image.data()[at - 1] & 0x0F;
            const unsigned char *data = seq.image.data() + at;
            const std::int32_t length = channeldatalength(kind);
            bool inrange = true;
            for (std::int32_t k = 0; k < length; ++k)
                inrange = inrange && data[k] < 0x80;
            if (!inrange) continue;
            if (kind == midi::noteon)
                raw.push_back({placeof(r.tick, seq.division), channel, data[0], data[1]});
            if (kind == midi::controlchange && (data[0] == 7 || data[0] == 11))
                levels[static_cast<std::size_t>(channel)].push_back(
                    {placeof(r.tick, seq.division), data[0], data[1]});
        }
    }
    // The loop below stops at the first later change, so it needs this order; a stable sort lets
    // the last one gathered win at a shared place.
    for (auto &l : levels)
        std::stable_sort(l.begin(), l.end(),
                         [](const levelchange &a, const levelchange &b) { return a.at < b.at; });
    std::vector<sourcenote> out;
    for (const rawnote &n : raw) {
        // Both controllers count as full until the channel's first change; a change at the note's
        // own place already applies to it.
        int volume = 127, expression = 127;
        for (const levelchange &l : levels[static_cast<std::size_t>(n.channel)]) {
            if (l.at > n.at) break;
            (l.number == 7 ? volume : expression) = l.value;
        }
        const int pitch = gamepitchof(n.pitch);
        out.push_back({n.at, pitch, gamevolumeof(n.velocity, volume, expression), pitch != n.pitch});
    }
    // Stable, because the caller takes the last of several tempi at one place as the one that
    // holds.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return out;
}

} // namespace

gamecheck checkgame(const std::vector<unsigned char> &file, const std::vector<std::string> &switches) {
    gamecheck out;
    settings run;
    std::string diagnostic;
    for (const std::string &s : switches)
        if (!applyswitch(run, s, diagnostic)) out.faults += "not a switch: " + s + "\n";
    const conversion c = convert(file.data(), file.size(), run);
    if (c.status != 0) {
        out.faults += "not converted\n";
        return out;
    }
    const scorereading song = readscores(c.text, run);
    for (const std::string &f : song.faults)
        out.faults += f + "\n";
    out.scrolls = song.scrolls.size();
    out.characters = song.characters;
    // The tempo map of the first score, scroll after scroll.
    std::map<std::int64_t, int> playedtempos;
    for (const scrolltempo &t : song.tempos)
        if (song.scrolls[t.scroll].score == 1) playedtempos[t.at] = t.bpm;
    std::unique_ptr<midiseq> seq = readsmfimage(file);
    std::vector<std::pair<std::int64_t, int>> tempos;
    // Marks played notes already paired, so that two equal source notes need two played ones.
    std::vector<bool> used(song.notes.size(), false);
    std::multimap<std::int64_t, std::size_t> byonset;
    std::int64_t end = 0;
    for (std::size_t k = 0; k < song.notes.size(); ++k) {
        byonset.emplace(song.notes[k].onset, k);
        end = std::max(end, song.notes[k].onset + song.notes[k].length);
    }
    // Notes and tempi share this limit of 20 reported misses; the counts still cover those beyond
    // it.
    std::size_t shown = 0;
    for (const sourcenote &n : sourcenotes(*seq, tempos)) {
        ++out.notes;
        if (n.moved) ++out.moved;
        bool hit = false;
        // Three ticks either way is a 128th of the 384-tick whole note: a source note at 96
        // accepts onsets 93 to 99. The earliest unused match is taken, not the nearest, and length
        // is not compared.
        for (auto it = byonset.lower_bound(n.onset - 3); it != byonset.end() && it->first <= n.onset + 3;
             ++it) {
            const scrollnote &p = song.notes[it->second];
            if (used[it->second] || p.pitch != n.pitch || p.volume != n.volume) continue;
            used[it->second] = true;
            hit = true;
            break;
        }
        if (hit)
            ++out.found;
        else if (++shown <= 20) {
            // Lists what was played within 12 ticks as pitch@onset and volume; a star marks a note
            // already paired with another source note.
            std::string near;
            for (auto it = byonset.lower_bound(n.onset - 12);
                 it != byonset.end() && it->first <= n.onset + 12; ++it)
                near += " " + std::to_string(song.notes[it->second].pitch) + "@" + std::to_string(it->first) +
                        "v" + std::to_string(song.notes[it->second].volume) + (used[it->second] ? "*" : "");
            out.faults += "note " + std::to_string(n.pitch) + " volume " + std::to_string(n.volume) + " at " +
                          std::to_string(n.onset) + " not played; near:" + near + "\n";
        }
    }
    // The tempo in effect at each change of the file, as the game takes it.
    for (std::size_t k = 0; k < tempos.size(); ++k) {
        if (k + 1 < tempos.size() && tempos[k + 1].first == tempos[k].first) continue;
        // A change at or after the end of the last played note affects nothing heard and is not
        // counted, but one at the very start is checked even when nothing plays.
        if (tempos[k].first >= end && tempos[k].first > 0) continue;
        ++out.tempos;
        auto playedat = [&](std::int64_t place) {
            // The entry before the first later one is in effect; with none before it, the game's
            // starting tempo holds.
            auto at = playedtempos.upper_bound(place);
            return at == playedtempos.begin() ? mabinogi::starttempo : std::prev(at)->second;
        };
        // A tempo a tick or two beside a note's start or end moves to where
        // a part can take it, at most two 64ths away.
        const int played = playedat(tempos[k].first);
        if (played == tempos[k].second)
            ++out.temposfound;
        else if (playedat(tempos[k].first + 2 * mabinogi::shortestlength) == tempos[k].second)
            ++out.temposmoved;
        else if (++shown <= 20)
            out.faults += "tempo " + std::to_string(tempos[k].second) + " at " +
                          std::to_string(tempos[k].first) + " plays as " + std::to_string(played) + "\n";
    }
    return out;
}

} // namespace mmlscribe::testing
