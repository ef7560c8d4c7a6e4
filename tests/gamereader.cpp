#include "gamereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "model/gamedialect.h"
#include "model/midi.h"
#include "model/model.h"
#include "read/smf.h"
#include "transform/gamescore.h"

namespace mmlscribe::testing {

namespace {

// Reads one part from the game's state at the start of a score; returns its length.
std::int64_t readpart(const std::string &text, std::int64_t offset, readsong &song, bool first,
                      std::map<std::int64_t, int> &tempos) {
    std::size_t i = 0;
    std::int64_t at = 0;
    int octave = mabinogi::startoctave, volume = mabinogi::startvolume;
    std::int64_t deflength = mabinogi::lengthof(mabinogi::startlength);
    bool defdotted = false;
    bool tie = false;
    auto number = [&](bool &found) {
        std::int64_t n = 0;
        found = false;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            n = n * 10 + (text[i++] - '0');
            found = true;
        }
        return n;
    };
    auto length = [&]() {
        bool found = false;
        const std::int64_t v = number(found);
        if (found && (v < mabinogi::longestvalue || v > mabinogi::shortestvalue))
            song.faults.push_back("length out of range: " + std::to_string(v));
        std::int64_t l = found ? mabinogi::wholenote / v : deflength;
        bool dotted = !found && defdotted;
        if (i < text.size() && text[i] == mabinogi::dot) {
            ++i;
            if (!dotted) l += (found ? l : deflength) / 2;
        }
        return l;
    };
    while (i < text.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
        bool found = false;
        int pitch = -1;
        if (c == mabinogi::pitchnumber) {
            pitch = static_cast<int>(number(found)) + mabinogi::numberbase;
        } else if (c >= 'a' && c <= 'g') {
            static const int semitones[] = {9, 11, 0, 2, 4, 5, 7};
            pitch = 12 * (octave + 1) + semitones[c - 'a'];
            if (i < text.size() && (text[i] == '+' || text[i] == '#'))
                pitch += 1, ++i;
            else if (i < text.size() && text[i] == '-')
                pitch -= 1, ++i;
        }
        if (pitch >= 0) {
            const std::int64_t l = length();
            if (tie && !song.notes.empty() && song.notes.back().pitch == pitch &&
                song.notes.back().onset + song.notes.back().length == offset + at)
                song.notes.back().length += l;
            else {
                if (tie)
                    song.faults.push_back("a tie to another note: " + text.substr(i > 20 ? i - 20 : 0, 30));
                if (volume == 0) song.faults.push_back("a silent note");
                song.notes.push_back({offset + at, l, pitch, volume});
            }
            at += l;
            tie = false;
            if (i < text.size() && text[i] == mabinogi::tie) {
                ++i;
                tie = true;
            }
            continue;
        }
        if (c == mabinogi::rest) {
            at += length();
        } else if (c == mabinogi::octave) {
            octave = static_cast<int>(number(found));
        } else if (c == mabinogi::octaveup) {
            ++octave;
        } else if (c == mabinogi::octavedown) {
            --octave;
        } else if (c == mabinogi::volume) {
            volume = static_cast<int>(number(found));
        } else if (c == mabinogi::tempo) {
            const auto bpm = static_cast<int>(number(found));
            if (bpm < mabinogi::lowesttempo || bpm > mabinogi::highesttempo)
                song.faults.push_back("tempo out of range");
            if (first) tempos[offset + at] = bpm;
        } else if (c == mabinogi::defaultlength) {
            const std::int64_t v = number(found);
            deflength = mabinogi::wholenote / std::max<std::int64_t>(v, 1);
            defdotted = i < text.size() && text[i] == mabinogi::dot;
            if (defdotted) {
                ++i;
                deflength += deflength / 2;
            }
        } else {
            song.faults.push_back(std::string("unknown character ") + c);
        }
        if (octave < mabinogi::lowestoctave || octave > mabinogi::highestoctave)
            song.faults.push_back("octave out of range");
    }
    return at;
}

} // namespace

// Reads the scores of an output: every "MML@" line, each after the line
// that names its score and scroll, and checks each part against its budget.
readsong readgame(const std::string &output, const settings &run) {
    readsong song;
    std::map<int, std::int64_t> scoreat; // score: where its next scroll starts
    std::size_t pos = 0;
    int score = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("Score ", 0) == 0) {
            score = std::stoi(line.substr(6));
            continue;
        }
        if (line.rfind(std::string(mabinogi::scoreopen), 0) != 0) continue;
        ++song.scrolls;
        song.characters += line.size();
        if (line.back() != mabinogi::scoreclose) song.faults.push_back("a score without its end");
        std::vector<std::string> parts;
        std::string body =
            line.substr(mabinogi::scoreopen.size(), line.size() - mabinogi::scoreopen.size() - 1);
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = body.find(mabinogi::partseparator, from);
            parts.push_back(body.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        std::int64_t longest = 0;
        const std::int64_t offset = scoreat[score];
        bool anynotes = false;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (p >= mabinogi::parts ||
                parts[p].size() > static_cast<std::size_t>(mabinogi::budgetof(run.rank, p, run.songpart)))
                song.faults.push_back("score " + std::to_string(score) + " part " + std::to_string(p) +
                                      " over its budget: " + std::to_string(parts[p].size()));
            const std::size_t before = song.notes.size();
            longest = std::max(longest, readpart(parts[p], offset, song, score == 1, song.tempos));
            if (song.notes.size() > before) anynotes = true;
            if (p == 0 && song.notes.size() == before && anynotes) song.faults.push_back("an empty melody");
        }
        const std::size_t first = song.notes.size();
        (void)first;
        if (anynotes && parts[0].find_first_of("abcdefgn") == std::string::npos)
            song.faults.push_back("an empty melody before its chords");
        scoreat[score] = offset + longest;
    }
    return song;
}

namespace {

struct sourcenote {
    std::int64_t onset; // on the game's grid
    int pitch;
    int volume;
    bool moved;
};

struct levelchange {
    std::int64_t at;
    int number, value;
};

// The grid place of a tick, rounded as the converter rounds it.
std::int64_t placeof(std::int64_t tick, std::int64_t division) {
    const std::int64_t n = 768 * tick + 4 * division;
    std::int64_t q = n / (8 * division);
    if (n % (8 * division) != 0 && n < 0) --q;
    return q;
}

// The notes of the file from the project's reader, each with the volume the
// controllers 7 and 11 of its channel give at its place (in the order of
// their places, list by list where they share one).
std::vector<sourcenote> sourcenotes(const midiseq &seq, std::vector<std::pair<std::int64_t, int>> &tempos) {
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
    for (auto &l : levels)
        std::stable_sort(l.begin(), l.end(),
                         [](const levelchange &a, const levelchange &b) { return a.at < b.at; });
    std::vector<sourcenote> out;
    for (const rawnote &n : raw) {
        int volume = 127, expression = 127;
        for (const levelchange &l : levels[static_cast<std::size_t>(n.channel)]) {
            if (l.at > n.at) break;
            (l.number == 7 ? volume : expression) = l.value;
        }
        const int pitch = gamepitchof(n.pitch);
        out.push_back({n.at, pitch, gamevolumeof(n.velocity, volume, expression), pitch != n.pitch});
    }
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
    const readsong song = readgame(c.text, run);
    for (const std::string &f : song.faults)
        out.faults += f + "\n";
    out.scrolls = song.scrolls;
    out.characters = song.characters;
    std::unique_ptr<midiseq> seq = readsmfimage(file);
    std::vector<std::pair<std::int64_t, int>> tempos;
    std::vector<bool> used(song.notes.size(), false);
    std::multimap<std::int64_t, std::size_t> byonset;
    std::int64_t end = 0;
    for (std::size_t k = 0; k < song.notes.size(); ++k) {
        byonset.emplace(song.notes[k].onset, k);
        end = std::max(end, song.notes[k].onset + song.notes[k].length);
    }
    std::size_t shown = 0;
    for (const sourcenote &n : sourcenotes(*seq, tempos)) {
        ++out.notes;
        if (n.moved) ++out.moved;
        bool hit = false;
        for (auto it = byonset.lower_bound(n.onset - 3); it != byonset.end() && it->first <= n.onset + 3;
             ++it) {
            const playednote &p = song.notes[it->second];
            if (used[it->second] || p.pitch != n.pitch || p.volume != n.volume) continue;
            used[it->second] = true;
            hit = true;
            break;
        }
        if (hit)
            ++out.found;
        else if (++shown <= 20) {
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
        if (tempos[k].first >= end && tempos[k].first > 0) continue;
        ++out.tempos;
        auto playedat = [&](std::int64_t place) {
            auto at = song.tempos.upper_bound(place);
            return at == song.tempos.begin() ? mabinogi::starttempo : std::prev(at)->second;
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
