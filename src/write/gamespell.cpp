#include "write/gamespell.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "model/gamedialect.h"
#include "write/lanes.h"

namespace mmlscribe {

namespace {

using mabinogi::shortestlength;
using mabinogi::wholenote;

constexpr std::int32_t digitsof(std::int64_t n) {
    std::int32_t d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

// A piece of a length: a length value, perhaps dotted. A value that does not
// divide 384 lasts 384 / value ticks, the remainder dropped; it is never dotted.
struct piece {
    std::int32_t length;
    std::uint8_t value;
    bool dotted;
};

// The default lengths: every value that divides 384, plain and dotted.
struct defaultlength {
    std::int32_t length;
    std::uint8_t value;
    bool dotted;
};

constexpr std::size_t mostpieces = 2 * 64;

struct piecelist {
    std::array<piece, mostpieces> items{};
    std::size_t count = 0;
};

// Of the values that give the same length, the one of fewest characters.
constexpr piecelist makepieces() {
    piecelist out;
    for (std::int32_t v = mabinogi::longestvalue; v <= mabinogi::shortestvalue; ++v) {
        const auto plain = static_cast<std::int32_t>(mabinogi::lengthof(v));
        bool known = false;
        for (std::size_t k = 0; k < out.count; ++k)
            known = known || (out.items[k].length == plain && !out.items[k].dotted);
        if (!known) out.items[out.count++] = {plain, static_cast<std::uint8_t>(v), false};
        if (mabinogi::dottable(v))
            out.items[out.count++] = {plain + plain / 2, static_cast<std::uint8_t>(v), true};
    }
    return out;
}

constexpr piecelist pieces = makepieces();

constexpr std::size_t defaultcount = 24;

constexpr std::array<defaultlength, defaultcount> makedefaults() {
    std::array<defaultlength, defaultcount> out{};
    std::size_t k = 0;
    for (std::int32_t v = mabinogi::longestvalue; v <= mabinogi::shortestvalue; ++v)
        if (mabinogi::dottable(v)) {
            const auto plain = static_cast<std::int32_t>(mabinogi::lengthof(v));
            out[k++] = {plain, static_cast<std::uint8_t>(v), false};
            out[k++] = {plain + plain / 2, static_cast<std::uint8_t>(v), true};
        }
    return out;
}

constexpr std::array<defaultlength, defaultcount> defaults = makedefaults();

constexpr std::size_t startdefault() {
    for (std::size_t d = 0; d < defaultcount; ++d)
        if (defaults[d].value == mabinogi::startlength && !defaults[d].dotted) return d;
    return 0;
}
constexpr std::size_t quarterdefault = startdefault();
static_assert(defaults[0].value == 1 && !defaults[0].dotted);

// The characters of a piece after the default length d: none for the
// default itself, a dot for the default dotted, else its number and dot.
constexpr std::int32_t piecechars(const piece &p, std::size_t d) {
    const defaultlength &l = defaults[d];
    if (p.value == l.value && p.dotted == l.dotted) return 0;
    if (p.value == l.value && p.dotted && !l.dotted) return 1;
    return digitsof(p.value) + (p.dotted ? 1 : 0);
}

// The characters of "l" and a default length.
constexpr std::int32_t defaultchars(std::size_t d) {
    return 1 + digitsof(defaults[d].value) + (defaults[d].dotted ? 1 : 0);
}

// Each piece costs its characters and weight more: "r" before a rest's, "&"
// and the note's name before a note's (the first needs no "&", which the
// note's cost takes off once). Weights 1 to 4: a rest, and names of one to
// three characters.
constexpr std::size_t weights = 4;
constexpr std::int64_t tablelength = 4 * wholenote;
constexpr std::uint16_t unspellable = std::numeric_limits<std::uint16_t>::max();

struct lengthtable {
    // cost[w][l][d], first[w][l][d]: the fewest characters of length l with
    // weight w + 1 and default d, and the piece to write first. The entries
    // of a length lie together, as the writer takes them for every default.
    std::array<std::array<std::array<std::uint16_t, defaultcount>, tablelength + 1>, weights> cost;
    std::array<std::array<std::array<std::uint8_t, defaultcount>, tablelength + 1>, weights> first;
    // fields[w][l]: cost[w][l] as the search for the defaults takes it, less
    // its fewest and capped at rowcap, a length that cannot be spelled at it.
    std::array<std::array<std::array<std::uint64_t, 2>, tablelength + 1>, weights> fields;
};
static_assert(defaultcount == 2 * lanes::perword);

void makefields(lengthtable &t) {
    for (std::size_t w = 0; w < weights; ++w)
        for (std::size_t l = 0; l <= static_cast<std::size_t>(tablelength); ++l) {
            const std::array<std::uint16_t, defaultcount> &row = t.cost[w][l];
            const std::uint16_t fewest = *std::min_element(row.begin(), row.end());
            std::array<std::uint64_t, 2> &fields = t.fields[w][l];
            fields = {};
            for (std::size_t d = 0; d < defaultcount; ++d) {
                const std::uint64_t field =
                    row[d] == unspellable ? rowcap : std::min<std::uint64_t>(row[d] - fewest, rowcap);
                fields[d / lanes::perword] |= field << (lanes::width * (d % lanes::perword));
            }
        }
}

std::unique_ptr<lengthtable> makelengthtable() {
    auto made = std::make_unique<lengthtable>();
    // The pieces from the shortest, so that those that fit a length come
    // first. Each sum is kept times 128 with its first piece in the low
    // bits, so that the least sum is the fewest characters and, of those,
    // the piece that comes first; a length that cannot be spelled sums to
    // past far.
    static_assert(mostpieces <= 128);
    constexpr std::uint32_t far = std::uint32_t{1} << 30;
    std::array<std::size_t, mostpieces> byshortest{};
    for (std::size_t k = 0; k < pieces.count; ++k)
        byshortest[k] = k;
    std::sort(byshortest.begin(), byshortest.begin() + static_cast<std::ptrdiff_t>(pieces.count),
              [](std::size_t a, std::size_t b) { return pieces.items[a].length < pieces.items[b].length; });
    std::vector<std::uint32_t> best(tablelength + 1);
    std::array<std::uint32_t, mostpieces> weight{};
    std::array<std::size_t, mostpieces> length{};
    for (std::size_t w = 0; w < weights; ++w)
        for (std::size_t d = 0; d < defaultcount; ++d) {
            for (std::size_t i = 0; i < pieces.count; ++i) {
                const piece &p = pieces.items[byshortest[i]];
                weight[i] =
                    ((static_cast<std::uint32_t>(piecechars(p, d)) + static_cast<std::uint32_t>(w) + 1)
                     << 7) |
                    static_cast<std::uint32_t>(byshortest[i]);
                length[i] = static_cast<std::size_t>(p.length);
            }
            best[0] = 0;
            made->first[w][0][d] = 0;
            made->cost[w][0][d] = 0;
            std::size_t fitting = 0;
            for (std::size_t l = 1; l <= static_cast<std::size_t>(tablelength); ++l) {
                while (fitting < pieces.count && length[fitting] <= l)
                    ++fitting;
                std::uint32_t b = far;
                for (std::size_t i = 0; i < fitting; ++i)
                    b = std::min(b, weight[i] + best[l - length[i]]);
                const bool spelled = b < far;
                best[l] = spelled ? b & ~std::uint32_t{127} : far;
                made->cost[w][l][d] = spelled ? static_cast<std::uint16_t>(b >> 7) : unspellable;
                made->first[w][l][d] = spelled ? static_cast<std::uint8_t>(b & 127) : 0;
            }
        }
    makefields(*made);
    return made;
}

const lengthtable &table() {
    static const std::unique_ptr<lengthtable> t = makelengthtable();
    return *t;
}

// The whole notes a length takes ahead of the table.
std::int64_t leadingwholes(std::int64_t length) {
    return length > tablelength ? (length - tablelength + wholenote - 1) / wholenote : 0;
}

// The characters of a length with weight w (1 to 4) under default d,
// counting w for every piece; a far length for one that cannot be spelled.
std::int64_t costof(const lengthtable &t, std::int64_t length, std::size_t w, std::size_t d) {
    const std::int64_t wholes = leadingwholes(length);
    const std::int64_t wholecost = static_cast<std::int64_t>(w) + (d == 0 ? 0 : 1);
    const std::uint16_t c = t.cost[w - 1][static_cast<std::size_t>(length - wholes * wholenote)][d];
    if (c == unspellable) return std::numeric_limits<std::int32_t>::max();
    return wholes * wholecost + c;
}

void appendnumber(std::string &out, std::int64_t value) {
    char text[24];
    const char *end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

void appendpiece(std::string &out, const piece &p, std::size_t d) {
    const defaultlength &l = defaults[d];
    if (p.value == l.value && p.dotted == l.dotted) return;
    if (p.value != l.value || !p.dotted || l.dotted) appendnumber(out, p.value);
    if (p.dotted) out += mabinogi::dot;
}

// Writes a length: each piece after lead (a rest's "r", a note's "&" and its
// name but before the first, where lead is given first).
void appendlength(std::string &out, const lengthtable &t, std::int64_t length, std::size_t w, std::size_t d,
                  std::string_view name, bool rest) {
    bool first = true;
    auto lead = [&] {
        if (rest) {
            out += mabinogi::rest;
        } else if (!first) {
            out += mabinogi::tie;
            out += name;
        }
        first = false;
    };
    const std::int64_t wholes = leadingwholes(length);
    constexpr piece whole{static_cast<std::int32_t>(wholenote), 1, false};
    for (std::int64_t i = 0; i < wholes; ++i) {
        lead();
        appendpiece(out, whole, d);
    }
    for (std::int64_t l = length - wholes * wholenote; l > 0;) {
        const piece &p = pieces.items[t.first[w - 1][static_cast<std::size_t>(l)][d]];
        lead();
        appendpiece(out, p, d);
        l -= p.length;
    }
}

enum class itemkind : std::uint8_t { rest, note, tempo };

struct partitem {
    itemkind kind;
    bool bynumber = false; // a note written with "n"
    bool tied = false;     // a note the next one continues
    bool aftertie = false; // a note that continues the one before it
    std::uint8_t pitch = 0;
    std::uint8_t volume = 0;
    std::int64_t length = 0; // ticks; the bpm of a tempo
};

// The characters of a move from octave from to octave to.
std::int32_t octavecost(std::int32_t from, std::int32_t to) {
    const std::int32_t step = to > from ? to - from : from - to;
    return step == 0 ? 0 : step == 1 ? 1 : 2;
}

std::size_t namechars(const partitem &n) {
    if (n.bynumber) return static_cast<std::size_t>(1 + digitsof(n.pitch - mabinogi::numberbase));
    return mabinogi::notenames[n.pitch % 12].size();
}

} // namespace

bool spellablegap(std::int64_t ticks) { return ticks == 0 || ticks >= shortestlength; }

std::int64_t gamelengthcost(std::int64_t ticks) { return costof(table(), ticks, 2, quarterdefault) - 2; }

namespace {

// The items in order: a tempo change stands before the note at its place.
std::vector<partitem> makeitems(const partplan &part) {
    std::vector<partitem> items;
    items.reserve(part.notes.size() * 2 + part.tempos.size() + 1);
    std::int64_t at = part.from;
    std::size_t tempo = 0;
    auto restto = [&](std::int64_t place) {
        if (place > at) items.push_back({itemkind::rest, false, false, false, 0, 0, place - at});
        at = std::max(at, place);
    };
    auto tempostill = [&](std::int64_t place) {
        for (; tempo < part.tempos.size() && part.tempos[tempo].at <= place; ++tempo) {
            restto(part.tempos[tempo].at);
            items.push_back({itemkind::tempo, false, false, false, 0, 0, part.tempos[tempo].bpm});
        }
    };
    bool aftertie = false;
    for (const partnote &n : part.notes) {
        tempostill(n.start);
        restto(n.start);
        const std::int64_t end = std::max(n.end, at + shortestlength);
        items.push_back({itemkind::note, false, n.tied, aftertie, n.pitch, n.volume, end - at});
        aftertie = n.tied;
        at = end;
    }
    tempostill(std::numeric_limits<std::int64_t>::max());
    restto(part.to);
    return items;
}

// A note by number lasts the default length: one that is a default length,
// and is tied to none, may be one.
bool numberable(const partitem &n) {
    bool onedefault = false;
    for (const defaultlength &l : defaults)
        onedefault = onedefault || l.length == n.length;
    return onedefault && !n.tied && n.pitch >= mabinogi::numberbase + mabinogi::lowestnumber &&
           n.pitch <= mabinogi::numberbase + mabinogi::highestnumber;
}

// The octave of the next note named after item i, or -1 where none is.
std::int32_t nextoctaveof(const std::vector<partitem> &items, std::size_t i) {
    for (std::size_t j = i + 1; j < items.size(); ++j)
        if (items[j].kind == itemkind::note && !items[j].aftertie)
            return mabinogi::octaveofpitch(items[j].pitch);
    return -1;
}

// How each note is named: in its octave, or by number where that is
// shorter, looking one note ahead at the octave it leaves.
void nameitems(std::vector<partitem> &items) {
    std::int32_t octave = mabinogi::startoctave;
    for (std::size_t i = 0; i < items.size(); ++i) {
        partitem &n = items[i];
        if (n.kind != itemkind::note) continue;
        if (n.aftertie) continue; // named as the note it continues, which is never by number
        const std::int32_t o = mabinogi::octaveofpitch(n.pitch);
        const bool namable = o >= mabinogi::lowestoctave && o <= mabinogi::highestoctave;
        const std::int32_t nextoctave = nextoctaveof(items, i);
        auto after = [&](std::int32_t from) { return nextoctave < 0 ? 0 : octavecost(from, nextoctave); };
        const std::int64_t byname = octavecost(octave, o) +
                                    static_cast<std::int64_t>(mabinogi::notenames[n.pitch % 12].size()) +
                                    after(o);
        const std::int64_t bynumber = 1 + digitsof(n.pitch - mabinogi::numberbase) + after(octave);
        n.bynumber = !namable || (numberable(n) && bynumber < byname);
        if (!n.bynumber) octave = o;
    }
}

std::size_t lowestof(const std::array<std::int64_t, defaultcount> &best) {
    std::size_t lowest = 0;
    std::int64_t fewest = best[0];
    for (std::size_t d = 1; d < defaultcount; ++d) {
        const bool lower = best[d] < fewest;
        fewest = lower ? best[d] : fewest;
        lowest = lower ? d : lowest;
    }
    return lowest;
}

// The characters of "l" and each default length, and each default's length.
constexpr std::array<std::int64_t, defaultcount> defaultcommands = [] {
    std::array<std::int64_t, defaultcount> out{};
    for (std::size_t d = 0; d < defaultcount; ++d)
        out[d] = defaultchars(d);
    return out;
}();
constexpr std::array<std::int64_t, defaultcount> defaultlengths = [] {
    std::array<std::int64_t, defaultcount> out{};
    for (std::size_t d = 0; d < defaultcount; ++d)
        out[d] = defaults[d].length;
    return out;
}();

// The default lengths that spell the items in the fewest characters: per
// item, the fewest characters so far for each default, where "l" before an
// item switches to its default (never inside a tie). One a rest or note.
//
// The search keeps each default's lead over the best in the capped fields
// of write/lanes.h, which hold exactly what matters while every item may
// switch: a default that leads by the cap is switched to from the best one
// before the next item in any case. The item before a note that continues a
// tie, that note, and an item whose costs are not one row of the table (a
// note by number, a length past the table) are taken with the whole leads,
// one number a default, as they are.
struct defaultchoice {
    std::vector<std::uint32_t> switched; // per item, default d switched to at bit lanes::bitof(d)
    std::vector<std::uint8_t> bestbefore;
    std::array<std::int64_t, defaultcount> lead{}; // whole, while exact
    std::uint64_t fields[2] = {};                  // capped, while not
    bool exact = true;
};

constexpr std::int64_t far = std::numeric_limits<std::int64_t>::max() / 4;

// The item's characters under each default, as costof gives them.
std::array<std::int64_t, defaultcount> costsof(const lengthtable &t, const partitem &n, std::size_t w) {
    std::array<std::int64_t, defaultcount> cost;
    const std::int64_t wholes = leadingwholes(n.length);
    const std::array<std::uint16_t, defaultcount> &row =
        t.cost[w - 1][static_cast<std::size_t>(n.length - wholes * wholenote)];
    const auto weight = static_cast<std::int64_t>(w);
    for (std::size_t d = 0; d < defaultcount; ++d) {
        const std::int64_t spelled = row[d] == unspellable ? std::numeric_limits<std::int32_t>::max()
                                                           : wholes * (weight + (d == 0 ? 0 : 1)) + row[d];
        cost[d] = !n.bynumber ? spelled : defaultlengths[d] == n.length ? weight - 1 : far;
    }
    return cost;
}

void takeexact(defaultchoice &c, const std::array<std::int64_t, defaultcount> &cost, bool switchable) {
    const std::size_t lowest = lowestof(c.lead);
    std::uint32_t mask = 0;
    for (std::size_t d = 0; d < defaultcount; ++d) {
        const bool switches = switchable && defaultcommands[d] < c.lead[d];
        c.lead[d] = switches ? defaultcommands[d] : c.lead[d];
        mask |= static_cast<std::uint32_t>(switches) << lanes::bitof(d);
        c.lead[d] = std::min(c.lead[d] + cost[d], far);
    }
    const std::int64_t fewest = *std::min_element(c.lead.begin(), c.lead.end());
    for (std::int64_t &l : c.lead)
        l = l >= far ? far : l - fewest;
    c.switched.push_back(mask);
    c.bestbefore.push_back(static_cast<std::uint8_t>(lowest));
}

void takefields(defaultchoice &c, const std::array<std::uint64_t, 2> &row,
                const std::uint64_t (&command)[2]) {
    std::uint64_t from[2], atbest[2], switches[2];
    for (std::size_t w = 0; w < 2; ++w) {
        atbest[w] = lanes::zero(c.fields[w]);
        switches[w] = lanes::atleast(c.fields[w], command[w] + lanes::low);
        from[w] = lanes::select(switches[w], c.fields[w], command[w]);
    }
    c.switched.push_back(lanes::bits(switches));
    c.bestbefore.push_back(static_cast<std::uint8_t>(lanes::lowestguard(atbest)));
    const std::uint64_t cost[2] = {from[0] + row[0], from[1] + row[1]};
    const std::uint64_t best = (lanes::least(lanes::min(cost[0], cost[1])) & lanes::fieldmask) * lanes::low;
    for (std::size_t w = 0; w < 2; ++w)
        c.fields[w] = lanes::min(cost[w] - best, leadcap * lanes::low);
}

// From whole leads to capped fields and back.
void capleads(defaultchoice &c) {
    c.fields[0] = c.fields[1] = 0;
    for (std::size_t d = 0; d < defaultcount; ++d)
        c.fields[d / lanes::perword] |= static_cast<std::uint64_t>(std::min<std::int64_t>(c.lead[d], leadcap))
                                        << (lanes::width * (d % lanes::perword));
    c.exact = false;
}
void wholeleads(defaultchoice &c) {
    for (std::size_t d = 0; d < defaultcount; ++d)
        c.lead[d] = static_cast<std::int64_t>(
            (c.fields[d / lanes::perword] >> (lanes::width * (d % lanes::perword))) & lanes::fieldmask);
    c.exact = true;
}

std::vector<std::uint8_t> choosedefaults(const lengthtable &t, const std::vector<partitem> &items) {
    static_assert(leadcap > 4 && defaultcount <= 32); // "l64." is the longest command
    std::uint64_t command[2] = {};
    for (std::size_t d = 0; d < defaultcount; ++d)
        command[d / lanes::perword] |= static_cast<std::uint64_t>(defaultcommands[d])
                                       << (lanes::width * (d % lanes::perword));
    defaultchoice c;
    c.lead.fill(far);
    c.lead[quarterdefault] = 0;
    c.switched.reserve(items.size());
    c.bestbefore.reserve(items.size());
    // The next rest or note after each, to see whether it continues a tie.
    std::size_t next = 0;
    auto advance = [&](std::size_t from) {
        next = from;
        while (next < items.size() && items[next].kind == itemkind::tempo)
            ++next;
    };
    advance(0);
    while (next < items.size()) {
        const partitem &n = items[next];
        advance(next + 1);
        const bool beforetie = next < items.size() && items[next].aftertie;
        const std::size_t w = n.kind == itemkind::rest ? 1 : namechars(n) + 1;
        const bool onerow = !n.bynumber && n.length <= tablelength;
        if (!beforetie && !n.aftertie && onerow) {
            if (c.exact) capleads(c);
            takefields(c, t.fields[w - 1][static_cast<std::size_t>(n.length)], command);
            continue;
        }
        if (!c.exact) wholeleads(c);
        takeexact(c, costsof(t, n, w), !n.aftertie);
    }
    if (!c.exact) wholeleads(c);
    const std::size_t lengthitems = c.switched.size();
    std::vector<std::uint8_t> chosen(lengthitems);
    std::size_t d = lowestof(c.lead);
    for (std::size_t k = lengthitems; k-- > 0;) {
        chosen[k] = static_cast<std::uint8_t>(d);
        if ((c.switched[k] >> lanes::bitof(d)) & 1U) d = c.bestbefore[k];
    }
    return chosen;
}

// What the text of a part stands at: its octave, default and volume.
struct partstate {
    std::int32_t octave = mabinogi::startoctave;
    std::size_t current = quarterdefault;
    std::int32_t volume = mabinogi::startvolume;
};

void writenote(std::string &out, const lengthtable &t, const partitem &n, std::size_t d, partstate &state) {
    if (!n.aftertie && n.volume != state.volume) {
        out += mabinogi::volume;
        appendnumber(out, n.volume);
        state.volume = n.volume;
    }
    std::string name;
    if (n.bynumber) {
        name += mabinogi::pitchnumber;
        appendnumber(name, n.pitch - mabinogi::numberbase);
    } else {
        const std::int32_t o = mabinogi::octaveofpitch(n.pitch);
        const std::int32_t step = o - state.octave;
        if (step == 1 || step == -1)
            out += step > 0 ? mabinogi::octaveup : mabinogi::octavedown;
        else if (step != 0) {
            out += mabinogi::octave;
            appendnumber(out, o);
        }
        state.octave = o;
        name = mabinogi::notenames[n.pitch % 12];
    }
    out += name;
    if (!n.bynumber) appendlength(out, t, n.length, name.size() + 1, d, name, false);
    if (n.tied) out += mabinogi::tie;
}

// The text.
void writeitems(std::string &out, const lengthtable &t, const std::vector<partitem> &items,
                const std::vector<std::uint8_t> &chosen) {
    partstate state;
    std::size_t k = 0;
    for (const partitem &n : items) {
        if (n.kind == itemkind::tempo) {
            out += mabinogi::tempo;
            appendnumber(out, n.length);
            continue;
        }
        const std::size_t d = chosen[k++];
        if (d != state.current) {
            out += mabinogi::defaultlength;
            appendnumber(out, defaults[d].value);
            if (defaults[d].dotted) out += mabinogi::dot;
            state.current = d;
        }
        if (n.kind == itemkind::rest) {
            appendlength(out, t, n.length, 1, d, {}, true);
            continue;
        }
        writenote(out, t, n, d, state);
    }
}

} // namespace

std::size_t spellgamepart(const partplan &part, std::string &out) {
    const lengthtable &t = table();
    const std::size_t before = out.size();
    std::vector<partitem> items = makeitems(part);
    nameitems(items);
    const std::vector<std::uint8_t> chosen = choosedefaults(t, items);
    writeitems(out, t, items, chosen);
    return out.size() - before;
}

} // namespace mmlscribe
