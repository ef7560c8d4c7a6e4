#include "layout/gamelayout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/diag.h"
#include "layout/leftout.h"
#include "model/gamedialect.h"
#include "time/mtime.h"
#include "transform/gamescore.h"
#include "write/gamespell.h"

namespace mmlscribe {

namespace {

using mabinogi::shortestlength;
constexpr std::size_t mostparts = mabinogi::parts;

// The instrument of the game that a General MIDI program suggests.
std::string_view instrumentof(std::int32_t program, bool drums) {
    if (drums) return "drums";
    if (program < 0) return "lute";
    static constexpr std::array<std::string_view, 16> families = {
        "piano",     "xylophone", "piano", "lute", "cello", "violin", "violin", "tuba",
        "chalumeau", "flute",     "lute",  "lute", "lute",  "lute",   "lute",   "drums"};
    if (program >= 24 && program <= 26) return "lute";
    if (program >= 27 && program <= 31) return "electric guitar";
    if (program == 46) return "lyre";
    if (program >= 74 && program <= 79) return "whistle";
    if (program == 25) return "ukulele";
    return families[static_cast<std::size_t>(program / 8) % families.size()];
}

// A scroll of every score: [from, to).
struct scrollspan {
    std::int64_t from;
    std::int64_t to;
};

struct spelledpart {
    std::string text;
    std::int32_t voice = -1; // the voice it holds, -1 for none
};

struct spelledscroll {
    std::array<spelledpart, mostparts> parts;
};

// The plans of a scroll of one score: each part's notes in [from, to), made
// spellable, with the voice each part holds.
struct scrollplans {
    std::array<partplan, mostparts> plans;
    std::array<std::int32_t, mostparts> voices{};
};

// Whether a rest of a number of ticks can be written, looked up for the
// short rests a scroll's tempo changes ask about again and again.
struct gaptable {
    // On the heap: the page's module runs on a small stack.
    std::vector<std::uint8_t> spellable = std::vector<std::uint8_t>(std::size_t{1} << 15U);

    gaptable() {
        for (std::size_t g = 0; g < spellable.size(); ++g)
            spellable[g] = spellablegap(static_cast<std::int64_t>(g)) ? 1 : 0;
    }

    bool operator()(std::int64_t ticks) const {
        return ticks >= 0 && ticks < static_cast<std::int64_t>(spellable.size())
                   ? spellable[static_cast<std::size_t>(ticks)] != 0
                   : spellablegap(ticks);
    }
};

// The text of the parts without notes spelled for the scrolls of one span
// of every score, by their tempo changes and end: each such part's text
// follows from those alone, and in an ensemble many scores rest through a
// span with the tempo map in the same part.
struct restingparts {
    struct entry {
        std::uint64_t key;
        std::int64_t to;
        std::size_t tempofrom, tempocount;
        std::size_t textfrom, textcount;
    };
    std::vector<entry> entries;
    std::vector<parttempo> tempos; // of every entry, one after another
    std::string texts;             // of every entry, one after another
    // The entries by key, open addressed: each slot an entry's index + 1,
    // 0 for none; a power of two of slots, at least twice the entries.
    std::vector<std::size_t> slots;

    void clear() {
        entries.clear();
        tempos.clear();
        texts.clear();
        std::fill(slots.begin(), slots.end(), 0);
    }
};

std::uint64_t restingkeyof(const partplan &plan) {
    std::uint64_t h = 0xcbf29ce484222325U;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3U; };
    mix(static_cast<std::uint64_t>(plan.to));
    for (const parttempo &t : plan.tempos) {
        mix(static_cast<std::uint64_t>(t.at));
        mix(static_cast<std::uint32_t>(t.bpm));
    }
    return h;
}

const restingparts::entry *findresting(const restingparts &r, std::uint64_t key, const partplan &plan) {
    if (r.slots.empty()) return nullptr;
    const std::size_t mask = r.slots.size() - 1;
    for (std::size_t i = key & mask; r.slots[i] != 0; i = (i + 1) & mask) {
        const restingparts::entry &e = r.entries[r.slots[i] - 1];
        if (e.key != key || e.to != plan.to || e.tempocount != plan.tempos.size()) continue;
        const auto held = r.tempos.begin() + static_cast<std::ptrdiff_t>(e.tempofrom);
        if (std::equal(plan.tempos.begin(), plan.tempos.end(), held,
                       [](const parttempo &a, const parttempo &b) { return a.at == b.at && a.bpm == b.bpm; }))
            return &e;
    }
    return nullptr;
}

void slotresting(restingparts &r, std::size_t index) {
    const std::size_t mask = r.slots.size() - 1;
    std::size_t i = r.entries[index].key & mask;
    while (r.slots[i] != 0)
        i = (i + 1) & mask;
    r.slots[i] = index + 1;
}

void keepresting(restingparts &r, std::uint64_t key, const partplan &plan, std::string_view text) {
    r.entries.push_back({key, plan.to, r.tempos.size(), plan.tempos.size(), r.texts.size(), text.size()});
    r.tempos.insert(r.tempos.end(), plan.tempos.begin(), plan.tempos.end());
    r.texts += text;
    if (2 * r.entries.size() > r.slots.size()) {
        r.slots.assign(std::max<std::size_t>(16, 2 * r.slots.size()), 0);
        for (std::size_t e = 0; e < r.entries.size(); ++e)
            slotresting(r, e);
    } else {
        slotresting(r, r.entries.size() - 1);
    }
}

struct gamework {
    gamework(const gamesong &s, const settings &r, std::size_t p,
             const std::array<std::int32_t, mostparts> &b)
        : song(s), run(r), parts(p), budgets(b), firstnote(s.voices.size(), 0) {}

    const gamesong &song;
    const settings &run;
    std::size_t parts;
    std::array<std::int32_t, mostparts> budgets{};
    std::uint64_t temposmoved = 0; // tempo changes of the song moved in any score
    // Per voice, the first note not wholly before the scroll being made.
    std::vector<std::size_t> firstnote;
    // Per note, the estimates of its voice's notes summed (estimatesums).
    std::vector<std::int64_t> estimates;
    // The plans and the text of the scroll being spelled, kept for the room
    // they hold.
    scrollplans plans;
    spelledscroll scroll;
    restingparts resting;
    gaptable gapok;
    // The tempo changes of the scroll [temposfrom, temposto) (temposin).
    std::vector<parttempo> tempos;
    std::int64_t temposfrom = -1;
    std::int64_t temposto = -1;
};

// The notes of a voice in [from, to), cut at both ends, into out.
void notesin(const gamework &w, std::int32_t voice, std::int64_t from, std::int64_t to,
             std::vector<partnote> &out) {
    out.clear();
    if (voice < 0) return;
    const std::span<const gamenote> notes = notesof(w.song, static_cast<std::size_t>(voice));
    std::size_t i = w.firstnote[static_cast<std::size_t>(voice)];
    while (i < notes.size() && notes[i].end <= from)
        ++i;
    for (; i < notes.size() && notes[i].start < to; ++i)
        out.push_back({std::max(notes[i].start, from), std::min(notes[i].end, to), notes[i].pitch,
                       notes[i].volume, false, notes[i].start < from ? std::int8_t{0} : notes[i].moved});
}

// Where a note whose gap before it is too short to spell starts, when no
// note before it can take the gap: at the end before it, or a shortest
// length after it, whichever lies nearer the note's place in the file. The
// note may already stand up to two ticks from that place, so the place, not
// where it stands, keeps it within a 128th.
std::int64_t startafter(const partnote &n, std::int64_t at) {
    const std::int64_t place = n.start - n.moved;
    const std::int64_t pulled = at, pushed = at + shortestlength;
    return std::abs(place - pulled) <= std::abs(pushed - place) ? pulled : pushed;
}

// Makes the gaps of a part spellable: a gap shorter than the shortest length
// goes to the note before it (up to three ticks), or takes a tick or two of
// it, or moves the note after it; every note keeps at least the shortest length.
void legalize(std::vector<partnote> &notes, std::int64_t from, std::int64_t to) {
    std::int64_t at = from;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        partnote &n = notes[i];
        n.start = std::max(n.start, at);
        const std::int64_t gap = n.start - at;
        if (gap > 0 && gap < shortestlength) {
            partnote *before = i > 0 ? &notes[i - 1] : nullptr;
            if (before != nullptr && gap <= 3) {
                before->end = n.start;
            } else if (before != nullptr &&
                       before->end - (shortestlength - gap) - before->start >= shortestlength) {
                before->end -= shortestlength - gap;
            } else {
                n.start = startafter(n, at);
            }
        }
        n.end = std::max(n.end, n.start + shortestlength);
        if (n.end > to && n.end - shortestlength >= n.start && to - n.start >= shortestlength) n.end = to;
        at = n.end;
    }
}

// The first note of a part that ends at or after place, searched from hint,
// where the part's last search ended: the places a scroll's tempo changes
// ask of a part mostly rise, so the search mostly steps a note or none.
inline std::size_t firstendingat(const std::vector<partnote> &notes, std::int64_t place, std::size_t &hint) {
    std::size_t i = std::min(hint, notes.size());
    if (i > 0 && notes[i - 1].end >= place)
        i = static_cast<std::size_t>(
            std::lower_bound(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(i), place,
                             [](const partnote &n, std::int64_t at) { return n.end < at; }) -
            notes.begin());
    else
        while (i < notes.size() && notes[i].end < place)
            ++i;
    hint = i;
    return i;
}

// Where a tempo change at place could stand in a part, and what it costs
// beyond its own characters: 0 at a note's start or end, 2 inside a rest, 3
// where a note is cut and tied; -1 where it cannot stand. Only the first
// note that ends at or after the place can hold it or end the rest it
// falls in.
inline int tempocost(const gaptable &gapok, const std::vector<partnote> &notes, std::int64_t from,
                     std::int64_t to, std::int64_t place, std::size_t &hint) {
    const std::size_t i = firstendingat(notes, place, hint);
    const std::int64_t restfrom = i == 0 ? from : notes[i - 1].end;
    if (i == notes.size()) // after the last note: the part may rest up to the end of the scroll
        return gapok(place - restfrom) && gapok(to - place) ? (place == restfrom ? 0 : 2) : -1;
    const partnote &n = notes[i];
    if (place < n.start) {
        const std::int64_t before = place - restfrom, after = n.start - place;
        return gapok(before) && gapok(after) ? (before == 0 ? 0 : 2) : -1;
    }
    if (place == n.start || place == n.end) return 0;
    return place - n.start >= shortestlength && n.end - place >= shortestlength ? 3 : -1;
}

// Cuts the note of a part that sounds across place into two, tied: the
// note at from or after it.
void cutat(std::vector<partnote> &notes, std::int64_t place, std::size_t from) {
    for (std::size_t i = from; i < notes.size(); ++i)
        if (notes[i].start < place && place < notes[i].end) {
            partnote second = notes[i];
            second.start = place;
            notes[i].end = place;
            notes[i].tied = true;
            notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            return;
        }
}

// The plans of the scroll of one score being spelled, in w.plans: each
// part's notes in [from, to), made spellable, with the voice each part holds.
scrollplans &planscroll(gamework &w, const gamescore &score, std::int64_t from, std::int64_t to) {
    scrollplans &s = w.plans;
    std::array<partplan, mostparts> &plans = s.plans;
    std::array<std::int32_t, mostparts> &voices = s.voices;
    voices.fill(-1);
    for (std::size_t p = 0; p < w.parts && p < score.count; ++p)
        voices[p] = score.voices[p];
    for (std::size_t p = 0; p < w.parts; ++p) {
        plans[p].from = from;
        plans[p].to = from;
        plans[p].tempos.clear();
        notesin(w, voices[p], from, to, plans[p].notes);
    }
    // A scroll never begins with an empty melody: the fullest part takes its place.
    if (plans[0].notes.empty()) {
        std::size_t fullest = 0;
        for (std::size_t p = 1; p < w.parts; ++p)
            if (plans[p].notes.size() > plans[fullest].notes.size()) fullest = p;
        std::swap(plans[0], plans[fullest]);
        std::swap(voices[0], voices[fullest]);
    }
    for (std::size_t p = 0; p < w.parts; ++p)
        legalize(plans[p].notes, from, to);
    return s;
}

// The tempo in effect at the start, unless it is the game's own, then every
// change within the scroll.
void temposin(const gamework &w, std::int64_t from, std::int64_t to, std::vector<parttempo> &placed) {
    const std::vector<gametempo> &tempos = w.song.tempos;
    auto firstafter = std::upper_bound(tempos.begin(), tempos.end(), from,
                                       [](std::int64_t at, const gametempo &t) { return at < t.at; });
    std::int32_t current = mabinogi::starttempo;
    if (firstafter != tempos.begin()) current = std::prev(firstafter)->bpm;
    placed.clear();
    if (current != mabinogi::starttempo) placed.push_back({from, current});
    for (auto t = firstafter; t != tempos.end() && t->at < to; ++t)
        placed.push_back({t->at, t->bpm});
}

// A tempo change at a place where no part can take it as it is (a tick or
// two beside a note's start or end): at the nearest place where a part can
// take it, the start of the scroll at the furthest. Gives its place and sets
// the part that takes it.
std::int64_t movetempo(const gamework &w, std::array<partplan, mostparts> &plans, std::int64_t from,
                       std::int64_t to, std::int64_t wanted, std::size_t &best,
                       std::array<std::size_t, mostparts> &hints) {
    std::int64_t at = from;
    best = 0;
    for (std::int64_t step = 1; step <= 2 * shortestlength && at == from; ++step)
        for (const std::int64_t place : {wanted - step, wanted + step}) {
            if (place <= from || place >= to || at != from) continue;
            for (std::size_t p = 0; p < w.parts; ++p) {
                const int c = tempocost(w.gapok, plans[p].notes, from, to, place, hints[p]);
                if (c < 0) continue;
                at = place;
                best = p;
                if (c == 3) cutat(plans[p].notes, place, hints[p]);
                break;
            }
        }
    return at;
}

// A part without notes or tempo changes that takes one after the scroll's
// start writes the rests up to it as well: a few characters more than the
// rest it splits in a part that has notes.
constexpr int emptypartcost = 4;

// Per part, where the search of its notes for the last place ended
// (tempocost's hint) and its number of notes.
struct tempocursors {
    std::array<std::size_t, mostparts> hints{};
    std::array<std::size_t, mostparts> sizes{};

    void refresh(const std::array<partplan, mostparts> &plans, std::size_t parts) {
        for (std::size_t p = 0; p < parts; ++p)
            sizes[p] = plans[p].notes.size();
    }
};

// The part where a tempo change at place costs least, and its cost (-1 for
// none). A part without notes that has no tempo change yet costs no less
// than one without notes asked before it, so it cannot win and is not asked.
std::size_t cheapestpart(const gamework &w, const std::array<partplan, mostparts> &plans, tempocursors &k,
                         std::int64_t from, std::int64_t to, std::int64_t place, int &bestcost) {
    std::size_t best = 0;
    bestcost = -1;
    bool empty = false;
    for (std::size_t p = 0; p < w.parts; ++p) {
        const bool bare = k.sizes[p] == 0 && plans[p].tempos.empty();
        if (bare && empty) continue;
        empty = empty || k.sizes[p] == 0;
        int c = tempocost(w.gapok, plans[p].notes, from, to, place, k.hints[p]);
        if (c < 0) continue;
        if (bare && place > from) c += emptypartcost;
        if (bestcost < 0 || c < bestcost || (c == bestcost && k.sizes[p] < k.sizes[best])) {
            best = p;
            bestcost = c;
        }
    }
    return best;
}

// Every tempo change of the scroll into the part where it costs least (of
// two that cost the same, the one with fewer notes, then the first; a part
// without notes or tempo changes costs emptypartcost more after the start);
// the places of those it moves onto moved. The changes come in order of place,
// so each part's search of its notes mostly steps a note or none.
void placetempos(const gamework &w, std::array<partplan, mostparts> &plans, std::int64_t from,
                 std::int64_t to, std::vector<std::int64_t> &moved) {
    tempocursors k;
    k.refresh(plans, w.parts);
    for (const parttempo &t : w.tempos) {
        int bestcost = -1;
        std::size_t best = cheapestpart(w, plans, k, from, to, t.at, bestcost);
        std::int64_t at = t.at;
        if (bestcost < 0) {
            moved.push_back(t.at);
            at = movetempo(w, plans, from, to, t.at, best, k.hints);
            k.refresh(plans, w.parts);
        } else if (bestcost == 3) {
            cutat(plans[best].notes, at, k.hints[best]);
            k.refresh(plans, w.parts);
        }
        plans[best].tempos.push_back({at, t.bpm});
    }
    for (std::size_t p = 0; p < w.parts; ++p)
        for (std::size_t i = 1; i < plans[p].tempos.size(); ++i) // in place order; few, nearly sorted
            for (std::size_t j = i; j > 0 && plans[p].tempos[j].at < plans[p].tempos[j - 1].at; --j)
                std::swap(plans[p].tempos[j], plans[p].tempos[j - 1]);
}

// The scroll lasts to its end: the part that reaches furthest and can rest
// up to it does; else the one whose last note can last up to it.
void padscroll(const gamework &w, std::array<partplan, mostparts> &plans, std::int64_t from,
               std::int64_t to) {
    std::array<std::int64_t, mostparts> reach{};
    for (std::size_t p = 0; p < w.parts; ++p) {
        reach[p] = plans[p].notes.empty() ? from : plans[p].notes.back().end;
        if (!plans[p].tempos.empty()) reach[p] = std::max(reach[p], plans[p].tempos.back().at);
    }
    std::size_t pad = w.parts;
    for (std::size_t p = 0; p < w.parts; ++p)
        if (spellablegap(to - reach[p]) && (pad == w.parts || reach[p] > reach[pad])) pad = p;
    if (pad == w.parts)
        for (std::size_t p = 0; p < w.parts; ++p) {
            const bool noteslast =
                !plans[p].notes.empty() &&
                (plans[p].tempos.empty() || plans[p].tempos.back().at < plans[p].notes.back().end);
            if (noteslast && (pad == w.parts || reach[p] > reach[pad])) pad = p;
        }
    if (pad == w.parts) pad = 0;
    if (!spellablegap(to - reach[pad]) && !plans[pad].notes.empty())
        plans[pad].notes.back().end = std::max(plans[pad].notes.back().end, to);
    plans[pad].to = to;
}

// The scroll [from, to) of one score, every part spelled into out (its
// text's room kept); the places of the tempo changes it moves onto moved.
// A part without notes whose tempo changes and end resting already holds,
// for a scroll of another score with the same from, takes the text spelled
// there.
void spellscroll(gamework &w, const gamescore &score, std::int64_t from, std::int64_t to, spelledscroll &out,
                 std::vector<std::int64_t> &moved, restingparts *resting) {
    scrollplans &s = planscroll(w, score, from, to);
    if (from != w.temposfrom || to != w.temposto) {
        temposin(w, from, to, w.tempos);
        w.temposfrom = from;
        w.temposto = to;
    }
    placetempos(w, s.plans, from, to, moved);
    padscroll(w, s.plans, from, to);
    for (std::size_t p = 0; p < mostparts; ++p) {
        out.parts[p].text.clear();
        out.parts[p].voice = -1;
    }
    for (std::size_t p = 0; p < w.parts; ++p) {
        const partplan &plan = s.plans[p];
        out.parts[p].voice = s.voices[p];
        if (resting == nullptr || !plan.notes.empty()) {
            spellgamepart(plan, out.parts[p].text);
            continue;
        }
        const std::uint64_t key = restingkeyof(plan);
        if (const restingparts::entry *e = findresting(*resting, key, plan)) {
            out.parts[p].text.assign(resting->texts, e->textfrom, e->textcount);
            continue;
        }
        spellgamepart(plan, out.parts[p].text);
        keepresting(*resting, key, plan, out.parts[p].text);
    }
}

// The place of tick on the game's grid, rounded as the notes are.
std::int64_t placeof(std::int64_t tick, std::int32_t timebase) {
    return (96 * tick + timebase / 2) / timebase;
}

// An end for a scroll from from near to: no note cut so that a piece of it
// would be shorter than the shortest length.
std::int64_t cleanend(const gamework &w, std::int64_t from, std::int64_t to) {
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        for (std::size_t v = 0; v < w.song.voices.size(); ++v) {
            const std::span<const gamenote> notes = notesof(w.song, v);
            auto n = std::upper_bound(notes.begin(), notes.end(), to,
                                      [](std::int64_t at, const gamenote &g) { return at < g.end; });
            if (n == notes.end() || n->start >= to) continue;
            if (to - n->start < shortestlength || n->end - to < shortestlength) {
                const std::int64_t back = n->start;
                if (back > from) {
                    to = back;
                    moved = true;
                }
            }
        }
        if (!moved) break;
    }
    return to;
}

// The last bar line in (low, high], or none (-1).
std::int64_t barlinein(const measuregrid &grid, std::int32_t timebase, std::int64_t low, std::int64_t high) {
    std::int64_t tick = low * timebase / 96;
    std::int64_t found = -1;
    for (int step = 0; step < 512 && tick < grid.endtick; ++step) {
        tick = nextsplitmeasure(grid, static_cast<std::int32_t>(tick), 1, 0);
        const std::int64_t place = placeof(tick, timebase);
        if (place > high) break;
        if (place > low) found = place;
    }
    return found;
}

void putvoice(mmlstream &out, const gamesong &song, std::int32_t v) {
    const gamevoice &voice = song.voices[static_cast<std::size_t>(v)];
    put(out, "Tr");
    putint(out, voice.list, 2);
    put(out, " ch");
    putint(out, voice.channel + 1);
}

// The summary: the rank and its budgets, how many scores and scrolls, where
// each scroll begins, what was changed and what was left out.
void writesummary(mmlstream &out, const gamework &w, const std::vector<scrollspan> &spans,
                  const measuregrid &grid, std::int32_t timebase) {
    const gamesong &song = w.song;
    put(out, "Mabinogi scores, rank ");
    put(out, mabinogi::ranknames[static_cast<std::size_t>(w.run.rank)]);
    put(out, w.run.songpart ? ", with a song part" : ", no song part");
    put(out, " (characters a scroll: melody ");
    putint(out, w.budgets[0]);
    put(out, ", chord 1 ");
    putint(out, w.budgets[1]);
    put(out, ", chord 2 ");
    putint(out, w.budgets[2]);
    put(out, "): ");
    putint(out, static_cast<std::int64_t>(song.scores.size()));
    put(out, song.scores.size() == 1 ? " score of " : " scores of ");
    putint(out, static_cast<std::int64_t>(spans.size()));
    put(out, spans.size() == 1 ? " scroll, " : " scrolls, ");
    putint(out, static_cast<std::int64_t>(song.scores.size() * spans.size()));
    put(out, " scrolls in all\n");
    if (!spans.empty()) {
        put(out, "Scrolls begin at measures");
        for (std::size_t k = 0; k < spans.size(); ++k) {
            std::int64_t measure = 0;
            std::int32_t beat = 0, beattick = 0;
            const std::int64_t tick = spans[k].from * timebase / 96;
            smfmeasure(grid, static_cast<std::int32_t>(std::min<std::int64_t>(tick, INT32_MAX)), measure,
                       beat, beattick);
            put(out, k == 0 ? " " : ", ");
            putint(out, measure);
            if (beat != 1 || beattick != 0) {
                put(out, ':');
                putint(out, beat);
            }
        }
        put(out, '\n');
    }
    if (song.octavemoved + song.tempooutside + w.temposmoved > 0) {
        bool first = true;
        put(out, "Changed: ");
        putcount(out, first, song.octavemoved, "note moved by octaves into the game's range",
                 "notes moved by octaves into the game's range");
        if (song.tempooutside > 0) {
            putcount(out, first, song.tempooutside, "tempo outside t32 to t255", "tempi outside t32 to t255");
            put(out, " (the file's ");
            putint(out, song.slowest);
            if (song.fastest != song.slowest) {
                put(out, " to ");
                putint(out, song.fastest);
            }
            put(out, ") written at the nearest of the two");
        }
        putcount(out, first, w.temposmoved, "tempo moved by a few ticks to where a part can take it",
                 "tempi moved by a few ticks to where a part can take them");
        put(out, '\n');
    }
    if (song.controllers + leftouttotal(song.leftout) > 0) {
        bool first = true;
        put(out, "Left out: ");
        putcount(out, first, song.controllers, "program, controller or pressure",
                 "programs, controllers and pressures");
        putleftout(out, first, song.leftout);
        put(out, '\n');
    }
}

} // namespace

namespace {

// The estimate of a voice's part, in halves of characters so that it adds
// up exactly: 12 characters for the part, per note 1.5 and the characters of
// its length under l4, per rest "r" with a whole note for each whole note it
// holds and 3 more.
constexpr std::int64_t halfpart = 24;

std::int64_t halfrest(std::int64_t ticks) { return 2 * (ticks / mabinogi::wholenote) + 6; }

std::int64_t halfnote(std::int64_t ticks) { return 3 + 2 * gamelengthcost(std::max(ticks, shortestlength)); }

// The estimates of the notes summed within each voice, into sums: sums[i]
// holds the notes of its voice up to note i, each with the rest before it,
// so that a span costs two searches, whatever it holds.
std::vector<std::int64_t> estimatesums(const gamesong &song) {
    std::vector<std::int64_t> sums(song.notes);
    for (std::size_t v = 0; v < song.voices.size(); ++v) {
        const std::span<const gamenote> notes = notesof(song, v);
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const std::int64_t gap = i > 0 ? notes[i].start - notes[i - 1].end : 0;
            sum += (gap > 0 ? halfrest(gap) : 0) + halfnote(notes[i].end - notes[i].start);
            sums[song.voices[v].first + i] = sum;
        }
    }
    return sums;
}

// The estimate of one voice's part in [from, to), into halves. False when its
// notes alone are past the melody's budget.
bool estimatevoice(const gamework &w, std::size_t voice, std::int64_t from, std::int64_t to,
                   std::int64_t &halves) {
    const std::span<const gamenote> notes = notesof(w.song, voice);
    const std::int64_t *sums = w.estimates.data() + w.song.voices[voice].first;
    halves = halfpart;
    const auto first = std::upper_bound(notes.begin(), notes.end(), from,
                                        [](std::int64_t a, const gamenote &g) { return a < g.end; });
    if (first == notes.end() || first->start >= to) {
        if (to > from) halves += halfrest(to - from);
        return true;
    }
    // The first and the last note of the span may be cut at its ends; those
    // between count whole.
    const auto last = std::prev(std::lower_bound(
        first, notes.end(), to, [](const gamenote &g, std::int64_t a) { return g.start < a; }));
    const std::int64_t start = std::max(first->start, from);
    if (start > from) halves += halfrest(start - from);
    std::int64_t at = std::min(first->end, to);
    halves += halfnote(at - start);
    if (last != first) {
        const auto a = static_cast<std::size_t>(first - notes.begin());
        const auto b = static_cast<std::size_t>(last - notes.begin());
        halves += sums[b - 1] - sums[a];
        const std::int64_t gap = last->start - std::prev(last)->end;
        if (gap > 0) halves += halfrest(gap);
        at = std::min(last->end, to);
        halves += halfnote(at - last->start);
    }
    if (halves > 2 * std::int64_t{w.budgets[0]}) return false;
    if (to > at) halves += halfrest(to - at);
    return true;
}

// Whether the span [from, to) fits every score by the estimate: per voice,
// the characters its notes take under l4.
bool estimatefits(const gamework &w, std::int64_t from, std::int64_t to) {
    const gamesong &song = w.song;
    // The tempo changes of the span: each in a part of every score.
    const auto tempofrom = std::upper_bound(song.tempos.begin(), song.tempos.end(), from,
                                            [](std::int64_t a, const gametempo &t) { return a < t.at; });
    const auto tempoto = std::lower_bound(song.tempos.begin(), song.tempos.end(), to,
                                          [](const gametempo &t, std::int64_t a) { return t.at < a; });
    const std::int64_t tempohalves = 12 * (tempoto - tempofrom);
    std::int64_t room = 0;
    for (std::size_t p = 0; p < w.parts; ++p)
        room += w.budgets[p];
    for (const gamescore &score : song.scores) {
        std::int64_t all = tempohalves;
        for (std::size_t p = 0; p < score.count && p < w.parts; ++p) {
            std::int64_t halves = 0;
            if (!estimatevoice(w, static_cast<std::size_t>(score.voices[p]), from, to, halves)) return false;
            if (halves > 2 * std::int64_t{w.budgets[p]}) return false;
            all += halves;
        }
        if (all > 2 * room) return false;
    }
    return true;
}

// The furthest end of a scroll from from that the estimate lets fit:
// doubling, then halving.
std::int64_t estimateend(const gamework &w, std::int64_t from) {
    std::int64_t low = from, high = w.song.end;
    std::int64_t step = shortestlength;
    while (low + step < high && estimatefits(w, from, low + step))
        step *= 2;
    std::int64_t good = from, bad = std::min(high, low + step) + 1;
    if (estimatefits(w, from, high))
        good = high;
    else {
        good = std::max(from, low + step / 2);
        if (!estimatefits(w, from, good)) good = from;
        while (bad - good > 1) {
            const std::int64_t mid = good + (bad - good) / 2;
            (estimatefits(w, from, mid) ? good : bad) = mid;
        }
    }
    return good;
}

// Past the notes of voice wholly before to.
void passnotes(gamework &w, std::int32_t voice, std::int64_t to) {
    const std::span<const gamenote> notes = notesof(w.song, static_cast<std::size_t>(voice));
    std::size_t &i = w.firstnote[static_cast<std::size_t>(voice)];
    while (i < notes.size() && notes[i].end <= to)
        ++i;
}

// What the heading of a scroll of one score tells, and where its text waits
// for the summary to be written: its parts one after another in a block of
// held text, or nowhere, to be spelled again when written.
struct scrollrecord {
    std::array<std::size_t, mostparts> chars{};
    std::array<std::int32_t, mostparts> voices{};
    std::size_t block = SIZE_MAX; // none held
    std::size_t offset = 0;
};

// The text of the scrolls, held from their making until the summary is
// written, packed (packtext), in blocks of a mebibyte or more, up to room
// bytes: the text of a score's scrolls grows with its tempo changes, which
// every score repeats, so beyond the room a scroll is spelled again when
// written.
struct heldtexts {
    std::vector<std::string> blocks;
    std::uint64_t room = 0;
    std::uint64_t held = 0;
    bool packing = false;
    std::string packed; // the scroll being packed
};

constexpr std::size_t textblock = std::size_t{1} << 20;

// The room for held text: 12 bytes an event of the file, about what the
// song leaves of the memory a conversion may take.
std::uint64_t textroomof(const midiseq &seq) {
    std::uint64_t events = seq.master.count;
    for (const eventlist &list : seq.lists)
        events += list.count;
    return 12 * events;
}

// Held text takes four bits for each of the characters a part mostly
// holds (digits, rests, tempi, ties, dots, sharps), eight for each of the
// next fifteen and sixteen for any other byte: about half the bytes of a
// tempo map's text and two thirds of a dense song's, so that the text of
// every scroll mostly stays held and none is spelled twice.
constexpr std::string_view packedfirst = "0123456789rt&.+";
constexpr std::string_view packedsecond = "vcdefgab<>lon-#";
constexpr std::uint8_t packedescape = 15;

// Per byte, its code: 0 to 14 in the first table, 16 to 30 in the second,
// 255 for none.
constexpr std::array<std::uint8_t, 256> packedcodes = [] {
    std::array<std::uint8_t, 256> codes{};
    codes.fill(255);
    for (std::size_t i = 0; i < packedfirst.size(); ++i)
        codes[static_cast<unsigned char>(packedfirst[i])] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < packedsecond.size(); ++i)
        codes[static_cast<unsigned char>(packedsecond[i])] = static_cast<std::uint8_t>(16 + i);
    return codes;
}();

// Packs text into out, which has room for two bytes a character, from a
// byte's high half; gives the end. The last byte's low half is left 0
// when the halves are odd.
char *packtext(char *out, std::string_view text) {
    unsigned high = 0;
    bool half = false; // high holds a half waiting for its byte
    const auto put = [&](unsigned v) {
        if (half)
            *out++ = static_cast<char>(high << 4U | v);
        else
            high = v;
        half = !half;
    };
    for (const char c : text) {
        const unsigned code = packedcodes[static_cast<unsigned char>(c)];
        if (code < packedescape) {
            put(code);
        } else if (code != 255) {
            put(packedescape);
            put(code - 16U);
        } else {
            put(packedescape);
            put(packedescape);
            put(static_cast<unsigned char>(c) >> 4U);
            put(static_cast<unsigned char>(c) & 15U);
        }
    }
    if (half) *out++ = static_cast<char>(high << 4U);
    return out;
}

// Reads chars characters of packed text from bytes at at into out; gives
// where the bytes after them begin.
std::size_t unpacktext(std::string_view bytes, std::size_t at, std::size_t chars, std::string &out) {
    out.resize(chars);
    std::size_t half = 2 * at;
    const auto nibble = [&] {
        const auto b = static_cast<unsigned char>(bytes[half / 2]);
        const unsigned v = half % 2 == 0 ? b >> 4U : b & 15U;
        ++half;
        return v;
    };
    std::size_t i = 0;
    while (i < chars) {
        if (half % 2 == 0 && i + 1 < chars) { // a whole byte of two characters of the first table
            const auto b = static_cast<unsigned char>(bytes[half / 2]);
            if (b >> 4U < packedescape && (b & 15U) < packedescape) {
                out[i] = packedfirst[b >> 4U];
                out[i + 1] = packedfirst[b & 15U];
                i += 2;
                half += 2;
                continue;
            }
        }
        unsigned v = nibble();
        if (v < packedescape) {
            out[i++] = packedfirst[v];
            continue;
        }
        v = nibble();
        if (v < packedescape) {
            out[i++] = packedsecond[v];
            continue;
        }
        const unsigned high = nibble();
        out[i++] = static_cast<char>((high << 4U) | nibble());
    }
    return (half + 1) / 2;
}

// Where the held text stands, to go back to when a span is spelled anew.
struct heldmark {
    std::size_t blocks = 0;
    std::size_t last = 0;
    std::uint64_t held = 0;
};

heldmark markof(const heldtexts &h) {
    return {h.blocks.size(), h.blocks.empty() ? 0 : h.blocks.back().size(), h.held};
}

void backto(heldtexts &h, const heldmark &m) {
    h.blocks.resize(m.blocks);
    if (!h.blocks.empty()) h.blocks.back().resize(m.last);
    h.held = m.held;
}

// The record of a scroll just spelled, its text held, packed, where there
// is room.
scrollrecord keepscroll(heldtexts &h, const spelledscroll &scroll) {
    scrollrecord r;
    std::size_t chars = 0;
    for (std::size_t p = 0; p < mostparts; ++p) {
        r.chars[p] = scroll.parts[p].text.size();
        r.voices[p] = scroll.parts[p].voice;
        chars += r.chars[p];
    }
    std::size_t total = chars;
    if (h.packing) {
        h.packed.resize(2 * chars + mostparts);
        char *end = h.packed.data();
        for (const spelledpart &part : scroll.parts)
            end = packtext(end, part.text);
        total = static_cast<std::size_t>(end - h.packed.data());
    }
    if (h.held + total > h.room) return r;
    if (h.blocks.empty() || h.blocks.back().capacity() - h.blocks.back().size() < total) {
        h.blocks.emplace_back();
        h.blocks.back().reserve(std::max(textblock, total));
    }
    std::string &block = h.blocks.back();
    r.block = h.blocks.size() - 1;
    r.offset = block.size();
    if (h.packing)
        block.append(h.packed, 0, total);
    else
        for (const spelledpart &part : scroll.parts)
            block += part.text;
    h.held += total;
    return r;
}

// Whether the held text is to be packed: when the estimate of the song's
// text in every score, doubled for safety, is past the room as it is.
bool packingfor(const gamework &w, std::uint64_t room) {
    std::uint64_t halves = 0;
    for (std::size_t v = 0; v < w.song.voices.size(); ++v) {
        const std::size_t notes = notesof(w.song, v).size();
        if (notes > 0) halves += static_cast<std::uint64_t>(w.estimates[w.song.voices[v].first + notes - 1]);
    }
    halves += 12 * w.song.tempos.size() * w.song.scores.size();
    return halves > room;
}

// The scrolls of every score from from, their records onto records (their
// text held while there is room), ending at a bar line where one lies in
// the second half; shorter until every part fits. Gives where they end.
std::int64_t spellspan(gamework &w, const measuregrid &grid, std::int32_t timebase, std::int64_t from,
                       std::int64_t to, heldtexts &held, std::vector<scrollrecord> &records) {
    const gamesong &song = w.song;
    const heldmark mark = markof(held);
    const std::size_t first = records.size();
    std::vector<std::int64_t> moved;
    for (int attempt = 0;; ++attempt) {
        std::int64_t end = std::min(to, song.end);
        if (end < song.end) {
            const std::int64_t bar = barlinein(grid, timebase, from + (end - from) / 2, end);
            if (bar > from) end = bar;
            end = cleanend(w, from, end);
        }
        backto(held, mark);
        records.resize(first);
        moved.clear();
        bool all = true;
        double over = 1.0; // how far the fullest part is over its budget, at least 1
        // The last attempt keeps its scrolls whether they fit or not; any
        // other keeps them only while they fit, as one that does not is given up.
        const bool last = end - from <= shortestlength || attempt > 40;
        w.resting.clear();
        for (const gamescore &score : song.scores) {
            spellscroll(w, score, from, end, w.scroll, moved, &w.resting);
            for (std::size_t p = 0; p < w.parts; ++p) {
                const std::size_t chars = w.scroll.parts[p].text.size();
                all = all && chars <= static_cast<std::size_t>(w.budgets[p]);
                over = std::max(over, static_cast<double>(chars) /
                                          std::max(1.0, static_cast<double>(w.budgets[p])));
            }
            if (all || last) records.push_back(keepscroll(held, w.scroll));
        }
        if (all || last) {
            // The tempo changes the scrolls written move, each once however
            // many scores move it; those of the attempts given up count not.
            std::sort(moved.begin(), moved.end());
            w.temposmoved +=
                static_cast<std::uint64_t>(std::unique(moved.begin(), moved.end()) - moved.begin());
            return end;
        }
        // Shorter by as much as the fullest part is over, and a little more.
        to = from + static_cast<std::int64_t>(static_cast<double>(end - from) / (over * 1.05));
    }
}

constexpr std::array<std::string_view, mostparts> partnames = {"melody", "chord 1", "chord 2"};

// The heading of a scroll: its score and number, the voices of its parts,
// the instrument, and each part's characters against its budget.
void writeheading(mmlstream &out, const gamework &w, const gamescore &score, std::size_t s, std::size_t k,
                  std::size_t scrolls, const scrollrecord &scroll) {
    put(out, "\nScore ");
    putint(out, static_cast<std::int64_t>(s + 1));
    put(out, ", scroll ");
    putint(out, static_cast<std::int64_t>(k + 1));
    put(out, " of ");
    putint(out, static_cast<std::int64_t>(scrolls));
    put(out, " (");
    bool any = false;
    for (std::size_t p = 0; p < w.parts; ++p) {
        if (scroll.voices[p] < 0) continue;
        if (any) put(out, ", ");
        any = true;
        put(out, partnames[p]);
        put(out, ' ');
        putvoice(out, w.song, scroll.voices[p]);
    }
    if (any) put(out, "; ");
    put(out, instrumentof(w.song.voices[static_cast<std::size_t>(score.voices[0])].program, score.drums));
    put(out, "):");
    for (std::size_t p = 0; p < mostparts; ++p) {
        put(out, p == 0 ? " " : ", ");
        put(out, partnames[p]);
        put(out, ' ');
        putint(out, static_cast<std::int64_t>(p < w.parts ? scroll.chars[p] : 0));
        put(out, '/');
        putint(out, w.budgets[p]);
    }
    put(out, '\n');
}

void writescroll(mmlstream &out, const gamework &w, const std::array<std::string_view, mostparts> &parts) {
    put(out, mabinogi::scoreopen);
    for (std::size_t p = 0; p < w.parts; ++p) {
        if (p > 0) put(out, mabinogi::partseparator);
        put(out, parts[p]);
    }
    put(out, mabinogi::scoreclose);
    put(out, '\n');
}

// The scrolls score by score, each from the held text or spelled again.
void writescrolls(mmlstream &out, gamework &w, const std::vector<scrollspan> &spans,
                  const std::vector<scrollrecord> &records, const heldtexts &held) {
    const gamesong &song = w.song;
    std::fill(w.firstnote.begin(), w.firstnote.end(), 0);
    std::vector<std::int64_t> moved; // counted when first spelled
    for (std::size_t s = 0; s < song.scores.size(); ++s)
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const scrollrecord &r = records[k * song.scores.size() + s];
            if (r.block == SIZE_MAX) {
                spellscroll(w, song.scores[s], spans[k].from, spans[k].to, w.scroll, moved, nullptr);
            } else if (held.packing) {
                std::size_t at = r.offset;
                for (std::size_t p = 0; p < mostparts; ++p)
                    at = unpacktext(held.blocks[r.block], at, r.chars[p], w.scroll.parts[p].text);
            }
            std::array<std::string_view, mostparts> parts{};
            if (r.block != SIZE_MAX && !held.packing) {
                std::string_view text = held.blocks[r.block];
                text.remove_prefix(r.offset);
                for (std::size_t p = 0; p < mostparts; ++p) {
                    parts[p] = text.substr(0, r.chars[p]);
                    text.remove_prefix(r.chars[p]);
                }
            } else {
                for (std::size_t p = 0; p < mostparts; ++p)
                    parts[p] = w.scroll.parts[p].text;
            }
            for (const std::int32_t v : voicesof(song.scores[s]))
                passnotes(w, v, spans[k].to);
            writeheading(out, w, song.scores[s], s, k, spans.size(), r);
            writescroll(out, w, parts);
        }
}

} // namespace

void writegamemml(mmlstream &out, std::unique_ptr<midiseq> seq, std::int32_t timebase, const settings &run) {
    std::size_t parts = 0;
    std::array<std::int32_t, mostparts> budgets{};
    for (std::size_t p = 0; p < mostparts; ++p) {
        budgets[p] = mabinogi::budgetof(run.rank, p, run.songpart);
        if (budgets[p] > 0) parts = p + 1;
    }
    // What the layout reads of the sequence, before the song takes it.
    const measuregrid grid = newmeasuregrid(*seq);
    const std::uint64_t room = textroomof(*seq);
    const gamesong song = gamesongof(std::move(seq), timebase, parts);
    gamework w(song, run, parts, budgets);
    w.estimates = estimatesums(song);

    // The scrolls: each as long as every part of every score allows, ending
    // at a bar line where one lies in its second half.
    std::vector<scrollspan> spans;
    std::vector<scrollrecord> records; // span by span, score by score
    heldtexts held;
    held.room = room;
    held.packing = packingfor(w, held.room);
    std::int64_t from = 0;
    std::uint64_t written = 0;
    while (from < song.end && !song.scores.empty()) {
        const std::int64_t good = estimateend(w, from);
        if (records.empty()) records.reserve(song.scores.size());
        const std::size_t first = records.size();
        const std::int64_t to =
            spellspan(w, grid, timebase, from, std::max(good, from + shortestlength), held, records);
        spans.push_back({from, to});
        for (std::size_t r = first; r < records.size(); ++r)
            for (const std::size_t chars : records[r].chars)
                written += chars + 4;
        // Nothing is written until the last scroll is made: text that could
        // never be written ends the run as the writer would.
        if (written > roomunderlimit(out)) fail(msg::outputlimit);
        if (written > roomleft(out)) fail(msg::outputwrite);
        for (std::size_t v = 0; v < song.voices.size(); ++v)
            passnotes(w, static_cast<std::int32_t>(v), to);
        from = to;
    }
    writesummary(out, w, spans, grid, timebase);
    writescrolls(out, w, spans, records, held);
}

} // namespace mmlscribe
