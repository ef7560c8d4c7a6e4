#include "mmlscribe/scores.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <new>
#include <utility>

#include "model/gamedialect.h"

namespace mmlscribe {

namespace {

namespace g = mabinogi;

// Numbers past this are read whole but held at it: no value of the game
// comes near, and no sum of them can overflow.
constexpr std::int64_t largestnumber = 1000000;

// The semitone above C of a note's letter: the place of the name that is the
// letter alone among the dialect's names; -1 for a letter that names none.
constexpr std::int32_t semitoneof(char letter) {
    for (std::size_t i = 0; i < g::notenames.size(); ++i)
        if (g::notenames[i].size() == 1 && g::notenames[i][0] == letter) return static_cast<std::int32_t>(i);
    return -1;
}

// The sharp as the dialect's names write it ("c+").
constexpr char sharp = g::notenames[1].back();
static_assert(g::notenames[1].size() == 2 && g::notenames[1][0] == g::notenames[0][0]);

// A number in a fault, or none.
struct faultnumber {
    bool given = false;
    std::int64_t value = 0;
};

void appendnumber(std::string &out, std::int64_t n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A fault of a scroll, and of one of its parts where part (from 1) is not 0:
// before, the number, after, then where in the part it lies.
void addfault(scorereading &out, std::uint32_t scroll, std::uint32_t part, std::string_view before,
              faultnumber number = {}, std::string_view after = {}, std::string_view where = {}) {
    std::string f = "scroll ";
    appendnumber(f, std::int64_t{scroll} + 1);
    if (part > 0) {
        f += " part ";
        appendnumber(f, part);
    }
    f += ": ";
    f += before;
    if (number.given) appendnumber(f, number.value);
    f += after;
    if (!where.empty()) {
        f += " (at \"";
        f += where;
        f += "\")";
    }
    out.faults.push_back(std::move(f));
}

// One part of one scroll, read from the game's state where a part starts.
struct partreader {
    std::string_view text;
    std::int64_t offset; // the scroll's start in the song
    std::uint32_t scroll, part;
    scorereading &out;

    std::size_t i = 0;
    std::int64_t at = 0; // from the scroll's start
    std::int64_t octave = g::startoctave;
    std::int64_t volume = g::startvolume;
    std::int64_t deflength = g::lengthof(g::startlength);
    bool defdotted = false;
    bool tie = false;
    std::size_t firstnote = 0; // the first of this part's notes in out.notes
    bool anynote = false;

    void fault(std::string_view before, faultnumber number = {}, std::string_view after = {}) {
        const std::size_t from = i > 12 ? i - 12 : 0;
        addfault(out, scroll, part + 1, before, number, after, text.substr(from, 24));
    }

    bool more() const { return i < text.size(); }
    char next() const { return more() ? text[i] : '\0'; }

    // The digits at i, if any.
    bool number(std::int64_t &n) {
        n = 0;
        const std::size_t from = i;
        while (more() && std::isdigit(static_cast<unsigned char>(text[i])) != 0)
            n = std::min(largestnumber, n * 10 + (text[i++] - '0'));
        return i > from;
    }

    // The dots after a length: one counts, more are a fault.
    bool dotted() {
        if (next() != g::dot) return false;
        ++i;
        if (next() == g::dot) {
            fault("more than one dot");
            while (next() == g::dot)
                ++i;
        }
        return true;
    }

    // A length of a note or rest: a note value, or the default length.
    std::int64_t length() {
        std::int64_t value = 0;
        if (!number(value)) {
            // A dot after a dotted default length does not count again.
            const bool dot = dotted();
            return deflength + (dot && !defdotted ? deflength / 2 : 0);
        }
        if (value < g::longestvalue || value > g::shortestvalue) {
            fault("length ", {true, value}, " out of range");
            value = std::clamp<std::int64_t>(value, g::longestvalue, g::shortestvalue);
        }
        const std::int64_t l = g::lengthof(static_cast<std::int32_t>(value));
        return l + (dotted() ? l / 2 : 0);
    }

    // A number after a command, within its range.
    std::int64_t value(char command, std::int64_t low, std::int64_t high, std::int64_t otherwise) {
        std::int64_t n = 0;
        if (!number(n)) {
            fault(std::string_view(&command, 1), {}, " without its number");
            return otherwise;
        }
        if (n < low || n > high) fault(std::string_view(&command, 1), {true, n}, " out of range");
        return n;
    }

    void note(std::int64_t pitch) {
        const std::int64_t l = length();
        std::vector<scrollnote> &notes = out.notes;
        const bool joins = tie && notes.size() > firstnote && notes.back().pitch == pitch &&
                           notes.back().onset + notes.back().length == offset + at;
        if (joins) {
            notes.back().length += l;
        } else if (pitch < 0 || pitch > 127) {
            fault("a note out of range");
        } else {
            if (tie) fault("a tie to another note");
            if (volume == 0) fault("a note at v0");
            notes.push_back({offset + at, l, static_cast<std::int32_t>(pitch),
                             static_cast<std::int32_t>(std::clamp<std::int64_t>(volume, 0, g::highestvolume)),
                             scroll, part});
        }
        at += l;
        anynote = true;
        tie = next() == g::tie;
        if (tie) ++i;
    }

    // The note of a letter in the octave (that of middle C holds MIDI note
    // 60), with its sharp (the dialect's, or "#") or flat ("-"), which the
    // game takes too.
    std::int64_t pitchof(char letter) {
        std::int64_t pitch = 60 + 12 * (octave - g::mml.middlecoctave) + semitoneof(letter);
        if (next() == sharp || next() == '#') {
            ++pitch;
            ++i;
        } else if (next() == '-') {
            --pitch;
            ++i;
        }
        return pitch;
    }

    void defaultlength() {
        std::int64_t v = value(g::defaultlength, g::longestvalue, g::shortestvalue, 0);
        if (v == 0) return;
        v = std::clamp<std::int64_t>(v, g::longestvalue, g::shortestvalue);
        deflength = g::lengthof(static_cast<std::int32_t>(v));
        defdotted = dotted();
        if (defdotted) deflength += deflength / 2;
    }

    void command(char c) {
        if (c == g::rest) {
            at += length();
        } else if (c == g::octave) {
            octave = value(c, g::lowestoctave, g::highestoctave, octave);
        } else if (c == g::octaveup) {
            ++octave;
        } else if (c == g::octavedown) {
            --octave;
        } else if (c == g::volume) {
            volume = value(c, g::lowestvolume, g::highestvolume, volume);
        } else if (c == g::tempo) {
            const std::int64_t bpm = value(c, g::lowesttempo, g::highesttempo, 0);
            if (bpm > 0) out.tempos.push_back({offset + at, static_cast<std::int32_t>(bpm), scroll});
        } else if (c == g::defaultlength) {
            defaultlength();
        } else {
            const char quoted[] = {'"', text[i - 1], '"'};
            --i;
            fault(std::string_view(quoted, 3), {}, " is no command");
            ++i;
            return;
        }
        if ((c == g::octaveup || c == g::octavedown) &&
            (octave < g::lowestoctave || octave > g::highestoctave))
            fault("octave ", {true, octave}, " out of range");
    }

    // Reads the part; gives its length.
    std::int64_t read() {
        firstnote = out.notes.size();
        while (more()) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
            if (c == g::pitchnumber) {
                // No length of its own: it lasts the default length.
                note(value(c, g::lowestnumber, g::highestnumber, -1 - g::numberbase) + g::numberbase);
            } else if (semitoneof(c) >= 0) {
                note(pitchof(c));
            } else {
                tie = false;
                command(c);
            }
        }
        return at;
    }
};

// The number of a "Score N" line, or 0 when the line is none.
std::int32_t scorenumberof(std::string_view line) {
    constexpr std::string_view heading = "Score ";
    if (line.substr(0, heading.size()) != heading) return 0;
    std::int64_t n = 0;
    std::size_t i = heading.size();
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0; ++i)
        n = std::min(largestnumber, n * 10 + (line[i] - '0'));
    return static_cast<std::int32_t>(n);
}

// One "MML@" line: its parts, each against its budget.
void readscroll(std::string_view line, std::size_t lineindex, std::int32_t score, std::int64_t start,
                const settings &run, scorereading &out) {
    const auto scroll = static_cast<std::uint32_t>(out.scrolls.size());
    out.scrolls.push_back({score, start, start, lineindex, {}});
    out.characters += line.size();
    const std::size_t tempofirst = out.tempos.size();
    out.tempos.push_back({start, g::starttempo, scroll});
    std::string_view body = line.substr(g::scoreopen.size());
    if (!body.empty() && body.back() == g::scoreclose)
        body.remove_suffix(1);
    else
        addfault(out, scroll, 0, "no \";\" at its end");
    const std::size_t mostparts = g::parts + (run.songpart ? 1 : 0);
    const std::size_t notesbefore = out.notes.size();
    bool melody = false;
    std::int64_t end = 0;
    for (std::uint32_t part = 0;; ++part) {
        const std::size_t comma = body.find(g::partseparator);
        const std::string_view text = body.substr(0, comma);
        out.scrolls.back().characters.push_back(text.size());
        if (part >= mostparts)
            addfault(out, scroll, 0, "more than ", {true, static_cast<std::int64_t>(mostparts)}, " parts");
        else if (part < g::parts &&
                 text.size() > static_cast<std::size_t>(g::budgetof(run.rank, part, run.songpart)))
            addfault(out, scroll, part + 1,
                     "over its budget: ", {true, static_cast<std::int64_t>(text.size())});
        partreader reader{text, start, scroll, part, out};
        end = std::max(end, reader.read());
        if (part == 0) melody = reader.anynote;
        if (comma == std::string_view::npos) break;
        body.remove_prefix(comma + 1);
    }
    if (!melody && out.notes.size() > notesbefore) addfault(out, scroll, 0, "notes without a melody");
    out.scrolls.back().end = start + end;
    // In place order, the parts' tempi merged: few, and nearly in order.
    for (std::size_t i = tempofirst + 1; i < out.tempos.size(); ++i)
        for (std::size_t j = i; j > tempofirst && out.tempos[j].at < out.tempos[j - 1].at; --j)
            std::swap(out.tempos[j], out.tempos[j - 1]);
}

} // namespace

scorereading readscores(std::string_view text, const settings &run) {
    scorereading out;
    try {
        std::map<std::int32_t, std::int64_t> scoreat; // score: where its next scroll starts
        std::int32_t score = 1;
        std::size_t lineindex = 0;
        for (std::size_t pos = 0; pos < text.size(); ++lineindex) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (const std::int32_t n = scorenumberof(line); n > 0) score = n;
            if (line.substr(0, g::scoreopen.size()) != g::scoreopen) continue;
            std::int64_t &start = scoreat[score];
            readscroll(line, lineindex, score, start, run, out);
            start = out.scrolls.back().end;
        }
    } catch (const std::bad_alloc &) {
        out.faults.emplace_back("out of memory");
    }
    return out;
}

} // namespace mmlscribe
