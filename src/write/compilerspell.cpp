#include "write/compilerspell.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "model/gamedialect.h"
#include "write/lanes.h"

namespace mmlscribe {

namespace {

// The engine below spells any dialect whose lengths are note values that
// divide its whole note, the whole note first, perhaps with values beyond
// them that drop the remainder (never dotted), joined by ties or rest
// letters of one character, with dots of one character; a tie may restate
// the note's name. The default lengths are its note values, then the dotted
// ones (defaultvalues), twelve to a word of the search for the defaults.
template <const dialect &D> constexpr bool spellable() {
    if (D.notevaluecount == 0 || D.notevalues[0] != 1) return false;
    for (std::size_t i = 0; i < D.notevaluecount; ++i)
        if (D.notevalues[i] <= 0 || D.notevalues[i] > 999 || D.wholenote % D.notevalues[i] != 0) return false;
    if (D.truncatedvalues.high > 999 || (D.truncatedvalues.high != 0 && D.truncatedvalues.low < 1))
        return false;
    return D.tie.size() == 1 && D.rest.size() == 1 && D.dot.size() == 1 && D.mostdots <= 3 &&
           D.defaultdots >= 0 && D.defaultdots <= D.mostdots && isnotevalue(D, D.startlength);
}

constexpr std::uint8_t keepdefault = 0xFF;

// A piece of a length: a note value with dots, only where each dot adds a
// whole number of units; or a value beyond them (truncatedvalues), whose
// length no note value has and no lower such value gives first.
constexpr std::uint8_t truncatedpiece = 0xFF; // the value index of a piece beyond the note values

struct piece {
    std::int64_t length;
    std::int32_t number; // as written
    std::uint8_t value;  // index into the note values, or truncatedpiece
    std::uint8_t dots;
};

template <const dialect &D> constexpr bool isplainlength(std::int64_t length) {
    for (std::size_t i = 0; i < D.notevaluecount; ++i)
        if (D.wholenote / D.notevalues[i] == length) return true;
    return false;
}

// Whether value v, beyond the note values, gives a piece of its own.
template <const dialect &D> constexpr bool truncatedpieceof(std::int64_t v) {
    if (!D.truncatedvalues.holds(v) || v < 1 || isnotevalue(D, v)) return false;
    const std::int64_t length = D.wholenote / v;
    if (length == 0 || isplainlength<D>(length)) return false;
    for (std::int64_t lower = D.truncatedvalues.low; lower < v; ++lower)
        if (lower >= 1 && !isnotevalue(D, lower) && D.wholenote / lower == length) return false;
    return true;
}

template <const dialect &D> constexpr std::size_t countpieces() {
    std::size_t count = 0;
    for (std::size_t i = 0; i < D.notevaluecount; ++i)
        for (std::int32_t d = 0; d <= D.mostdots; ++d)
            if ((D.wholenote / D.notevalues[i]) % (std::int64_t{1} << d) == 0) ++count;
    for (std::int64_t v = D.truncatedvalues.low; v <= D.truncatedvalues.high; ++v)
        if (truncatedpieceof<D>(v)) ++count;
    return count;
}

template <const dialect &D> constexpr std::size_t piececount = countpieces<D>();

template <const dialect &D> constexpr std::array<piece, piececount<D>> makepieces() {
    std::array<piece, piececount<D>> out{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < D.notevaluecount; ++i) {
        const std::int64_t v = D.wholenote / D.notevalues[i];
        for (std::int32_t d = 0; d <= D.mostdots; ++d)
            if (v % (std::int64_t{1} << d) == 0)
                out[k++] = {2 * v - (v >> d), D.notevalues[i], static_cast<std::uint8_t>(i),
                            static_cast<std::uint8_t>(d)};
    }
    for (std::int64_t v = D.truncatedvalues.low; v <= D.truncatedvalues.high; ++v)
        if (truncatedpieceof<D>(v))
            out[k++] = {D.wholenote / v, static_cast<std::int32_t>(v), truncatedpiece, 0};
    return out;
}

template <const dialect &D> constexpr std::array<piece, piececount<D>> pieces = makepieces<D>();

constexpr std::int64_t digitsof(std::int64_t n) {
    std::int64_t d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

// A default length: a note value (its index) with dots. The plain note
// values come first, at their own index; then each dotted value whose length
// no plain one has (l3. is l2, which spells every length as short).
struct defaultvalue {
    std::uint8_t value;
    std::uint8_t dots;
};

template <const dialect &D> constexpr std::int64_t dottedlength(std::size_t value, std::int32_t dots) {
    const std::int64_t v = D.wholenote / D.notevalues[value];
    return v % (std::int64_t{1} << dots) == 0 ? 2 * v - (v >> dots) : 0;
}

template <const dialect &D> constexpr std::size_t countdefaults() {
    std::size_t count = D.notevaluecount;
    for (std::int32_t dots = 1; dots <= D.defaultdots; ++dots)
        for (std::size_t i = 0; i < D.notevaluecount; ++i) {
            const std::int64_t length = dottedlength<D>(i, dots);
            if (length != 0 && !isplainlength<D>(length)) ++count;
        }
    return count;
}

// The defaults, and the slots of the search: the defaults rounded up to
// twelve to a word, the slots past them never chosen (see padcost).
template <const dialect &D> constexpr std::size_t defaultcount = countdefaults<D>();
template <const dialect &D> constexpr std::size_t defaultslots = (defaultcount<D> + 11) / 12 * 12;

template <const dialect &D> constexpr std::array<defaultvalue, defaultslots<D>> makedefaults() {
    std::array<defaultvalue, defaultslots<D>> out{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < D.notevaluecount; ++i)
        out[k++] = {static_cast<std::uint8_t>(i), 0};
    for (std::int32_t dots = 1; dots <= D.defaultdots; ++dots)
        for (std::size_t i = 0; i < D.notevaluecount; ++i) {
            const std::int64_t length = dottedlength<D>(i, dots);
            if (length != 0 && !isplainlength<D>(length))
                out[k++] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(dots)};
        }
    return out;
}

template <const dialect &D>
constexpr std::array<defaultvalue, defaultslots<D>> defaultvalues = makedefaults<D>();

// A piece's characters with a default length: nothing for the default
// itself; under a plain default of its value, its dots; else its number and
// its dots.
template <const dialect &D> constexpr std::int64_t piececost(const piece &p, std::size_t defaultindex) {
    const defaultvalue &d = defaultvalues<D>[defaultindex];
    if (p.value == d.value && (d.dots == 0 || p.dots == d.dots)) return p.dots - d.dots;
    return digitsof(p.number) + p.dots;
}

// The characters a slot past the defaults costs for any length: more than
// any length costs under a default, so it is never the fewest; a length
// that no piece spells (one shorter than the shortest) costs unspelled
// under every default.
constexpr std::uint8_t padcost = 0xFF;
constexpr std::uint8_t unspelled = 0xFE;

// The separators between the pieces of a length weigh one character, or,
// where a tie restates the note, its tie and the note's name: weights 1 to
// those of the longest name and the tie, at index weight - 1. A rest's
// letter weighs 1 (rest).
template <const dialect &D> constexpr std::size_t longestname() {
    std::size_t longest = 0;
    for (std::string_view n : D.notenames)
        longest = std::max(longest, n.size());
    return longest;
}
template <const dialect &D>
constexpr std::size_t weightcount = D.tierestates ? D.tie.size() + longestname<D>() : 1;
template <const dialect &D> constexpr std::size_t weightofname(std::size_t namesize) {
    if constexpr (D.tierestates) return D.tie.size() + namesize - 1;
    return 0;
}
constexpr std::size_t restweight = 0;

// Lengths up to tablelength are spelled from a table of the fewest
// characters per default length; a longer one takes pieces of the whole note
// first until it fits (longpieces). They cost least per unit, so nothing
// shorter is lost.
constexpr std::int64_t tablelengthof(const dialect &d) { return 4 * d.wholenote; }
constexpr std::size_t wholeindex = 0;

template <const dialect &D> struct spellingtable {
    static constexpr std::size_t values = defaultslots<D>;
    static constexpr std::size_t lengths = tablelengthof(D) + 1;
    static constexpr std::size_t weights = weightcount<D>;
    using row = std::array<std::uint8_t, values>;
    // cost[w][l][d]: the characters of length l with default d, counting
    // separators of weight w + 1 between pieces; first[w][l][d]: the piece
    // to write first. A length's entries lie together, as the writer takes
    // them for every default.
    std::array<std::array<row, lengths>, weights> cost;
    std::array<std::array<row, lengths>, weights> first;
    // weight[l][d]: what the moves of the notes weigh length l by in a track
    // whose lengths suit default d (lengthweights), separators of weight 1.
    std::array<row, lengths> weight;
    // fields[w][l]: cost[w][l] as the search for the defaults takes it (see rowcap).
    std::array<std::array<std::array<std::uint64_t, values / 12>, lengths>, weights> fields;
};

// The cost of a change of default to a length's own and back, as the moves
// of the notes count it. The moves weigh lengths under the plain defaults
// alone (the note values): the dotted ones only shorten what they find.
constexpr std::int64_t defaultchange = 4;

template <const dialect &D>
std::array<std::uint64_t, defaultslots<D> / 12>
fieldsof(const std::array<std::uint8_t, defaultslots<D>> &row);

// A piece as the search of the table takes it: its length, and its part of
// a sum (see spelllengths).
struct piecestep {
    std::size_t length;
    std::uint32_t weight;
};

// The fewest characters of every length from 1 to the last of cost, with
// the pieces, into cost and first (the piece to write first), separators
// of weight separator. best[l] = fewest characters of l plus one separator,
// best[0] = 0, times 32, plus the pieces: of two spellings as short the one
// of fewer pieces ("4." rather than "4^8"), and of those the one whose first
// piece comes first. Each sum is kept times 64 with the piece in the low
// bits, so that the least sum names it; a length that cannot be spelled
// sums to far or more. The same for every dialect, weight and default.
void spelllengths(std::vector<piecestep> &steps, std::uint32_t separator, std::vector<std::uint8_t> &cost,
                  std::vector<std::uint8_t> &first, std::vector<std::uint32_t> &best) {
    // The pieces from the shortest: those that fit a length come first.
    std::sort(steps.begin(), steps.end(),
              [](const piecestep &a, const piecestep &b) { return a.length < b.length; });
    constexpr std::uint32_t far = std::uint32_t{1} << 30;
    best.assign(cost.size(), 0);
    cost[0] = 0;
    first[0] = 0;
    std::size_t fitting = 0;
    for (std::size_t l = 1; l < cost.size(); ++l) {
        while (fitting < steps.size() && steps[fitting].length <= l)
            ++fitting;
        std::uint32_t b = far;
        for (std::size_t i = 0; i < fitting; ++i)
            b = std::min(b, steps[i].weight + best[l - steps[i].length]);
        const bool spelled = b < far;
        best[l] = spelled ? b & ~std::uint32_t{63} : far;
        cost[l] = spelled ? static_cast<std::uint8_t>(b / 64 / 32 - separator) : unspelled;
        first[l] = spelled ? static_cast<std::uint8_t>(b & 63) : 0;
    }
}

// The lengths of the table under default d with separators of weight w + 1.
template <const dialect &D> void spelllengths(spellingtable<D> &t, std::size_t w, std::size_t d) {
    static_assert(piececount<D> <= 64);
    const auto separator = static_cast<std::uint32_t>(w + 1);
    std::vector<piecestep> steps(piececount<D>);
    for (std::size_t k = 0; k < piececount<D>; ++k)
        steps[k] = {
            static_cast<std::size_t>(pieces<D>[k].length),
            static_cast<std::uint32_t>((32 * (piececost<D>(pieces<D>[k], d) + separator) + 1) * 64 + k)};
    std::vector<std::uint8_t> cost(tablelengthof(D) + 1), first(tablelengthof(D) + 1);
    std::vector<std::uint32_t> best;
    spelllengths(steps, separator, cost, first, best);
    for (std::size_t l = 0; l < cost.size(); ++l) {
        t.cost[w][l][d] = cost[l];
        t.first[w][l][d] = first[l];
    }
}

template <const dialect &D> std::unique_ptr<spellingtable<D>> makespellingtable() {
    constexpr std::int64_t tablelength = tablelengthof(D);
    auto made = std::make_unique<spellingtable<D>>();
    spellingtable<D> &t = *made;
    for (std::size_t w = 0; w < weightcount<D>; ++w)
        for (std::size_t d = defaultcount<D>; d < defaultslots<D>; ++d)
            for (std::size_t l = 0; l <= tablelength; ++l) {
                t.cost[w][l][d] = padcost;
                t.first[w][l][d] = 0;
            }
    for (std::size_t d = defaultcount<D>; d < defaultslots<D>; ++d)
        for (std::size_t l = 0; l <= tablelength; ++l)
            t.weight[l][d] = padcost;
    for (std::size_t w = 0; w < weightcount<D>; ++w)
        for (std::size_t d = 0; d < defaultcount<D>; ++d)
            spelllengths<D>(t, w, d);
    for (std::size_t l = 1; l <= tablelength; ++l) {
        std::int64_t own = t.cost[0][l][0];
        for (std::size_t d = 1; d < D.notevaluecount; ++d)
            own = std::min<std::int64_t>(own, t.cost[0][l][d]);
        for (std::size_t d = 0; d < defaultcount<D>; ++d)
            t.weight[l][d] =
                static_cast<std::uint8_t>(std::min<std::int64_t>(t.cost[0][l][d], own + defaultchange));
    }
    for (std::size_t w = 0; w < weightcount<D>; ++w)
        for (std::size_t l = 0; l <= tablelength; ++l)
            t.fields[w][l] = fieldsof<D>(t.cost[w][l]);
    return made;
}

template <const dialect &D> const spellingtable<D> &table() {
    static const std::unique_ptr<spellingtable<D>> t = makespellingtable<D>();
    return *t;
}

// A length past the table takes pieces of the whole note first until it
// fits: per weight and default, the one of the fewest characters per unit
// with its separator, of those as few the one of fewer dots ("1" before
// "1.", and under "l1." the dotted whole that it leaves without a number).
struct longpiece {
    std::int64_t length;
    std::int64_t cost; // with its separator
    std::uint8_t piece;
};

template <const dialect &D>
constexpr std::array<std::array<longpiece, defaultslots<D>>, weightcount<D>> makelongpieces() {
    std::array<std::array<longpiece, defaultslots<D>>, weightcount<D>> out{};
    for (std::size_t w = 0; w < weightcount<D>; ++w)
        for (std::size_t d = 0; d < defaultslots<D>; ++d) {
            const auto separator = static_cast<std::int64_t>(w + 1);
            longpiece best{pieces<D>[0].length, separator + 1, 0};
            for (std::size_t k = 0; k < piececount<D> && d < defaultcount<D>; ++k) {
                if (pieces<D>[k].value != wholeindex) continue;
                const std::int64_t cost = piececost<D>(pieces<D>[k], d) + separator;
                if (k == 0 || cost * best.length < best.cost * pieces<D>[k].length)
                    best = {pieces<D>[k].length, cost, static_cast<std::uint8_t>(k)};
            }
            out[w][d] = best;
        }
    return out;
}
template <const dialect &D>
constexpr std::array<std::array<longpiece, defaultslots<D>>, weightcount<D>> longpieces = makelongpieces<D>();

// How many of the long piece a length takes ahead of the table.
constexpr std::int64_t leadingpieces(std::int64_t length, std::int64_t tablelength, const longpiece &p) {
    return length > tablelength ? (length - tablelength + p.length - 1) / p.length : 0;
}

// The characters of a length with default d and separators of weight w + 1.
template <const dialect &D>
std::int64_t costof(const spellingtable<D> &t, std::int64_t length, std::size_t defaultindex,
                    std::size_t w = 0) {
    if (length <= tablelengthof(D)) return t.cost[w][static_cast<std::size_t>(length)][defaultindex];
    const longpiece &p = longpieces<D>[w][defaultindex];
    const std::int64_t leading = leadingpieces(length, tablelengthof(D), p);
    return leading * p.cost + t.cost[w][static_cast<std::size_t>(length - leading * p.length)][defaultindex];
}

// The text of every piece after its separator: its number, then its dots;
// under its own default the number is left out, and under its own dotted
// default the dots too.
struct piecetext {
    char text[24];       // 16 bytes from any start of the text lie within it (see pieceview)
    std::uint8_t digits; // characters of the number
    std::uint8_t size;   // with the separator in front and the dots
};

template <const dialect &D> constexpr std::array<piecetext, piececount<D>> makepiecetexts() {
    constexpr const std::array<piece, piececount<D>> &pieces = mmlscribe::pieces<D>;
    std::array<piecetext, piececount<D>> out{};
    for (std::size_t k = 0; k < piececount<D>; ++k) {
        piecetext &p = out[k];
        std::size_t at = 1; // text[0] is the separator's
        char digits[4] = {};
        std::size_t count = 0;
        for (std::int32_t n = pieces[k].number; n > 0; n /= 10)
            digits[count++] = static_cast<char>('0' + n % 10);
        for (std::size_t i = count; i-- > 0;)
            p.text[at++] = digits[i];
        for (std::size_t d = 0; d < pieces[k].dots; ++d)
            p.text[at++] = D.dot[0];
        p.digits = static_cast<std::uint8_t>(count);
        p.size = static_cast<std::uint8_t>(at);
    }
    return out;
}

template <const dialect &D> constexpr std::array<piecetext, piececount<D>> piecetexts = makepiecetexts<D>();

// elided[d][k]: the characters of piece k's text that default d leaves out
// (its number, and the default's dots), or 0.
template <const dialect &D>
constexpr std::array<std::array<std::uint8_t, piececount<D>>, defaultslots<D>> makeelided() {
    std::array<std::array<std::uint8_t, piececount<D>>, defaultslots<D>> out{};
    for (std::size_t d = 0; d < defaultcount<D>; ++d) {
        const defaultvalue current = defaultvalues<D>[d];
        for (std::size_t k = 0; k < piececount<D>; ++k) {
            const piece &p = pieces<D>[k];
            if (p.value == current.value && (current.dots == 0 || p.dots == current.dots))
                out[d][k] = static_cast<std::uint8_t>(piecetexts<D>[k].digits + current.dots);
        }
    }
    return out;
}
template <const dialect &D>
constexpr std::array<std::array<std::uint8_t, piececount<D>>, defaultslots<D>> elided = makeelided<D>();

// A piece's text: size characters at text, and up to 16 bytes after text
// that may be read (so that the writer copies a fixed 16).
struct pieceview {
    const char *text;
    std::size_t size;
};
constexpr std::size_t pieceroom = 16;
static_assert(1 + 3 + 3 + pieceroom <= sizeof piecetext::text); // the separator, digits and dots

// Appends the pieces, commands and numbers to a string (for lengthtext and
// the parts of a score), as linewriter does to a stream.
struct stringline {
    std::string &text;
    void operator()(std::string_view s) { text += s; }
    void piece(pieceview p) { text.append(p.text, p.size); }
    void number(std::int64_t value) {
        char digits[24];
        const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text.append(digits, static_cast<std::size_t>(end - digits));
    }
    void command(const numbercommand &c, std::int64_t value) {
        text += c.letters;
        number(value);
    }
};

// Writes the pieces of length, each after separator but the first when
// leading is false (a note's tie); a rest gives its letter before every piece.
// Where the dialect's tie restates the note, name follows each tie, and the
// separators weigh w + 1 (see weightofname).
template <const dialect &D, typename Emit>
void spell(const spellingtable<D> &t, std::int64_t length, std::size_t defaultindex, char separator,
           bool leading, Emit &&emit, std::size_t w = 0, std::string_view name = {}) {
    constexpr const std::array<piece, piececount<D>> &pieces = mmlscribe::pieces<D>;
    const std::array<std::uint8_t, piececount<D>> &gone = elided<D>[defaultindex];
    bool start = !leading;
    auto write = [&](std::size_t k) {
        piecetext p = piecetexts<D>[k];
        p.text[0] = separator;
        std::size_t from = start ? 1 : 0;
        if constexpr (D.tierestates) {
            if (!start && !name.empty()) {
                emit(std::string_view(&separator, 1));
                emit(name);
                from = 1;
            }
        }
        start = false;
        if (gone[k] != 0) {
            // The number (and the default's dots) go; the separator (if
            // any) moves up to what is left.
            p.text[gone[k]] = p.text[0];
            from += gone[k];
        }
        emit.piece(pieceview{p.text + from, static_cast<std::size_t>(p.size - from)});
    };
    const longpiece &lead = longpieces<D>[w][defaultindex];
    const std::int64_t ahead = leadingpieces(length, tablelengthof(D), lead);
    for (std::int64_t i = 0; i < ahead; ++i)
        write(lead.piece);
    for (std::int64_t l = length - ahead * lead.length; l > 0;) {
        const std::size_t k = t.first[w][static_cast<std::size_t>(l)][defaultindex];
        write(k);
        l -= pieces[k].length;
    }
}

constexpr std::int32_t noteoctave = -99; // no octave set yet

// Calls rest, note and command for the items of a track in order, from its
// start. A note or command whose place lies before what is written already
// (only the wrapped ticks of a damaged file give that) is taken where the
// track stands.
template <typename Rest, typename Note, typename Command>
void walktrack(const std::vector<scorenote> &notes, const std::vector<scorecommand> &commands,
               std::int64_t unit, Rest &&rest, Note &&note, Command &&command) {
    std::size_t n = 0, c = 0;
    std::int64_t written = 0;
    while (n < notes.size() || c < commands.size()) {
        if (c < commands.size() && (n == notes.size() || commands[c].at <= notes[n].start)) {
            const scorecommand &cmd = commands[c++];
            if (cmd.at > written) {
                rest(cmd.at - written);
                written = cmd.at;
            }
            command(cmd);
        } else {
            const scorenote &sn = notes[n++];
            if (sn.start > written) {
                rest(sn.start - written);
                written = sn.start;
            }
            const std::int64_t end = std::max(sn.end, written + unit);
            note(sn, end - written);
            written = end;
        }
    }
}

// The characters of the default length's command ("l"), a note value and
// its dots.
template <const dialect &D> constexpr std::array<std::int64_t, defaultcount<D>> makedefaultcommands() {
    std::array<std::int64_t, defaultcount<D>> out{};
    for (std::size_t d = 0; d < defaultcount<D>; ++d)
        out[d] = static_cast<std::int64_t>(D.defaultlength.letters.size()) +
                 digitsof(D.notevalues[defaultvalues<D>[d].value]) + defaultvalues<D>[d].dots;
    return out;
}
template <const dialect &D>
constexpr std::array<std::int64_t, defaultcount<D>> defaultcommand = makedefaultcommands<D>();

// The default length before each length item that spells the track in the
// fewest characters: over the items, the fewest characters so far for each
// default, where "l" and a number before an item switches to its default.
//
// Only how far each default lies above the best one matters, and only up to
// one more than the longest "l" command: a default further behind is
// switched to from the best one before the next item in any case. So the
// state is that lead, capped (write/lanes.h).
template <const dialect &D> constexpr bool leadcapfits() {
    for (std::int64_t c : defaultcommand<D>)
        if (c >= leadcap) return false;
    return true;
}

template <const dialect &D>
std::array<std::uint64_t, defaultslots<D> / 12>
fieldsof(const std::array<std::uint8_t, defaultslots<D>> &row) {
    const std::uint8_t fewest = *std::min_element(row.begin(), row.begin() + defaultcount<D>);
    std::array<std::uint64_t, defaultslots<D> / 12> out{};
    for (std::size_t d = 0; d < defaultslots<D>; ++d) {
        const std::uint64_t field =
            d < defaultcount<D> ? std::min<std::uint8_t>(row[d] - fewest, rowcap) : rowcap;
        out[d / lanes::perword] |= field << (lanes::width * (d % lanes::perword));
    }
    return out;
}

namespace bytes {

// Eight bytes from p as the bytes of a word, the first the lowest.
inline std::uint64_t load(const std::uint8_t *p) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i)
        w |= std::uint64_t{p[i]} << (8 * i);
    return w;
}

} // namespace bytes

// A length item of the search, as spellwork::items holds it: its length
// above flag bits. The lowest says whether it is a rest; where the
// dialect's ties restate the note or it has notes by number, the next say
// whether it continues a tie (no default is set inside one), whether it is a
// note by number (which lasts the default length and spells none) and the
// weight of its separators (see weightofname).
template <const dialect &D> struct itembits {
    static constexpr bool plain = !D.tierestates && D.pitchnumber.letters.empty();
    static constexpr std::int64_t rest = 1, continues = 2, bynumber = 4;
    static constexpr unsigned weightshift = 3;
    static constexpr unsigned lengthshift = plain ? 1 : 5;
    static_assert(weightcount<D> <= 4);
    static constexpr std::int64_t of(std::int64_t length, std::int64_t flags, std::size_t w) {
        return (length << lengthshift) | flags | static_cast<std::int64_t>(w << weightshift);
    }
};

// The length of default d, or 0 for a slot past the defaults.
template <const dialect &D> constexpr std::array<std::int64_t, defaultslots<D>> makedefaultlengths() {
    std::array<std::int64_t, defaultslots<D>> out{};
    for (std::size_t d = 0; d < defaultcount<D>; ++d)
        out[d] = dottedlength<D>(defaultvalues<D>[d].value, defaultvalues<D>[d].dots);
    return out;
}
template <const dialect &D>
constexpr std::array<std::int64_t, defaultslots<D>> defaultlengths = makedefaultlengths<D>();

// The state of the search: per default, the characters so far less the
// fewest of any default. While every item may switch, that lead is capped
// in fields (lead); around an item that may not switch or whose costs are
// not a row of the table, it is kept whole, one number a default (whole).
constexpr std::int64_t far = std::numeric_limits<std::int64_t>::max() / 4; // not reached

// The defaults fill two words of fields (spellable dialects have at most
// 24), the same search for every dialect. The fields go by value, so that
// the loop over the items holds them where the compiler can keep them.
struct leadfields {
    static constexpr std::size_t slots = 2 * lanes::perword;
    static constexpr std::size_t words = 2;
    std::uint64_t word[words] = {};
};

// The search while every item may switch, over the leads in fields, with
// the characters of each default's command.
struct fieldsearch {
    leadfields command, aftercommand;
    explicit constexpr fieldsearch(const std::array<std::int64_t, leadfields::slots> &commands) {
        for (std::size_t d = 0; d < leadfields::slots; ++d)
            command.word[d / lanes::perword] |= static_cast<std::uint64_t>(commands[d])
                                                << (lanes::width * (d % lanes::perword));
        for (std::size_t w = 0; w < leadfields::words; ++w)
            aftercommand.word[w] = command.word[w] + lanes::low;
    }
    // At the start the first default is.
    static leadfields start(std::size_t first) {
        leadfields lead;
        for (std::size_t d = 0; d < leadfields::slots; ++d)
            lead.word[d / lanes::perword] |= std::uint64_t{d == first ? 0U : leadcap}
                                             << (lanes::width * (d % lanes::perword));
        return lead;
    }
    // An item whose costs less their fewest, capped, are row: the best
    // default before it is the lowest of those that lead by nothing; a
    // default is switched to where the best one and a command cost less
    // than keeping it. What is the same for every default leaves the leads
    // as they are.
    leadfields take(leadfields lead, const std::array<std::uint64_t, leadfields::words> &row, spellwork &work,
                    std::size_t i) const {
        constexpr std::size_t words = leadfields::words;
        std::uint64_t from[words], atbest[words], switches[words];
        for (std::size_t w = 0; w < words; ++w) {
            atbest[w] = lanes::zero(lead.word[w]);
            switches[w] = lanes::atleast(lead.word[w], aftercommand.word[w]);
            from[w] = lanes::select(switches[w], lead.word[w], command.word[w]);
        }
        work.switched[i] = lanes::bits(switches);
        work.bestbefore[i] = static_cast<std::uint8_t>(lanes::lowestguard(atbest));
        std::uint64_t cost[words];
        for (std::size_t w = 0; w < words; ++w)
            cost[w] = from[w] + row[w];
        std::uint64_t best = cost[0];
        for (std::size_t w = 1; w < words; ++w)
            best = lanes::min(best, cost[w]);
        const std::uint64_t bestfields = (lanes::least(best) & lanes::fieldmask) * lanes::low;
        for (std::size_t w = 0; w < words; ++w)
            lead.word[w] = lanes::min(cost[w] - bestfields, leadcap * lanes::low);
        return lead;
    }
    // The lowest default that leads by nothing.
    static std::size_t best(const leadfields &lead) {
        std::uint64_t atbest[leadfields::words];
        for (std::size_t w = 0; w < leadfields::words; ++w)
            atbest[w] = lanes::zero(lead.word[w]);
        return lanes::lowestguard(atbest);
    }
};

// The search around an item that may not switch or whose costs are not a
// row of the table: the leads whole, one number a default.
struct wholesearch {
    static constexpr std::size_t slots = leadfields::slots;
    std::array<std::int64_t, slots> whole{};
    const std::array<std::int64_t, slots> &commands;

    void uncap(const leadfields &lead) {
        for (std::size_t d = 0; d < slots; ++d)
            whole[d] = static_cast<std::int64_t>(
                (lead.word[d / lanes::perword] >> (lanes::width * (d % lanes::perword))) & lanes::fieldmask);
    }
    leadfields capped() const {
        leadfields lead;
        for (std::size_t d = 0; d < slots; ++d)
            lead.word[d / lanes::perword] |=
                static_cast<std::uint64_t>(std::min<std::int64_t>(whole[d], leadcap))
                << (lanes::width * (d % lanes::perword));
        return lead;
    }
    // An item of these costs per default; switchable: whether a default may
    // be set before it.
    void take(const std::array<std::int64_t, slots> &cost, bool switchable, spellwork &work, std::size_t i) {
        const std::size_t lowest =
            static_cast<std::size_t>(std::min_element(whole.begin(), whole.end()) - whole.begin());
        std::uint32_t mask = 0;
        for (std::size_t d = 0; d < slots; ++d) {
            const bool switches = switchable && commands[d] < whole[d];
            whole[d] = switches ? commands[d] : whole[d];
            mask |= static_cast<std::uint32_t>(switches) << lanes::bitof(d);
            whole[d] = std::min(whole[d] + cost[d], far);
        }
        const std::int64_t fewest = *std::min_element(whole.begin(), whole.end());
        for (std::int64_t &l : whole)
            l = l >= far ? far : l - fewest;
        work.switched[i] = mask;
        work.bestbefore[i] = static_cast<std::uint8_t>(lowest);
    }
};

// The characters of each default's command, and past the defaults one less
// than the cap (see rowcap).
template <const dialect &D> constexpr std::array<std::int64_t, leadfields::slots> makesearchcommands() {
    std::array<std::int64_t, leadfields::slots> out{};
    for (std::size_t d = 0; d < leadfields::slots; ++d)
        out[d] = d < defaultcount<D> ? defaultcommand<D>[d] : leadcap - 1;
    return out;
}

// The costs per default of a length item that is not taken as a row of
// the table's fields.
template <const dialect &D>
std::array<std::int64_t, defaultslots<D>> itemcosts(const spellingtable<D> &t, std::int64_t item) {
    using bits = itembits<D>;
    // An item of more characters than this counts as this many.
    constexpr std::int64_t mostperitem = 1 << 24;
    const std::int64_t length = item >> bits::lengthshift;
    const auto w = bits::plain ? 0 : static_cast<std::size_t>((item >> bits::weightshift) & 3);
    std::array<std::int64_t, defaultslots<D>> cost;
    if (!bits::plain && (item & bits::bynumber) != 0) {
        for (std::size_t d = 0; d < defaultslots<D>; ++d)
            cost[d] = defaultlengths<D>[d] == length ? 0 : far;
    } else if (length <= tablelengthof(D)) {
        const std::array<std::uint8_t, defaultslots<D>> &row = t.cost[w][static_cast<std::size_t>(length)];
        for (std::size_t d = 0; d < defaultslots<D>; ++d)
            cost[d] = row[d];
    } else {
        for (std::size_t d = 0; d < defaultslots<D>; ++d)
            cost[d] = std::min(costof(t, length, d, w), mostperitem);
    }
    return cost;
}

// The default lengths of the length items in work.items: in work.defaults,
// the default set before each, or keepdefault.
template <const dialect &D> void choosedefaults(const spellingtable<D> &t, spellwork &work) {
    using bits = itembits<D>;
    constexpr std::int64_t tablelength = tablelengthof(D);
    static_assert(leadcapfits<D>() && defaultslots<D> == leadfields::slots);
    const std::size_t count = work.items.size();
    work.switched.resize(count);
    work.bestbefore.resize(count);
    static constexpr std::array<std::int64_t, leadfields::slots> commands = makesearchcommands<D>();
    static constexpr fieldsearch fields(commands);
    wholesearch slow{{}, commands};
    leadfields lead = fieldsearch::start(notevalueindex(D, D.startlength));
    bool exact = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t item = work.items[i];
        const std::int64_t length = item >> bits::lengthshift;
        bool switchable = true, onerow = length <= tablelength;
        std::size_t w = 0;
        if constexpr (!bits::plain) {
            // The item before one that continues a tie ends where no
            // default may be set, so the leads after it stay whole.
            switchable = (item & bits::continues) == 0;
            const bool beforetie = i + 1 < count && (work.items[i + 1] & bits::continues) != 0;
            onerow = onerow && switchable && !beforetie && (item & bits::bynumber) == 0;
            w = static_cast<std::size_t>((item >> bits::weightshift) & 3);
        }
        if (onerow) {
            if (!bits::plain && exact) lead = slow.capped();
            exact = false;
            lead = fields.take(lead, t.fields[w][static_cast<std::size_t>(length)], work, i);
            continue;
        }
        if (!exact) slow.uncap(lead);
        slow.take(itemcosts<D>(t, item), switchable, work, i);
        // Where every item may switch, the leads are capped again at once.
        exact = !bits::plain;
        if (bits::plain) lead = slow.capped();
    }
    if (exact) lead = slow.capped();
    work.defaults.assign(count, keepdefault);
    std::size_t d = fieldsearch::best(lead);
    for (std::size_t i = count; i-- > 0;) {
        if (((work.switched[i] >> lanes::bitof(d)) & 1U) != 0) {
            work.defaults[i] = static_cast<std::uint8_t>(d);
            d = work.bestbefore[i];
        }
    }
}

// The default lengths of a track's length items.
template <const dialect &D>
void choosedefaults(const spellingtable<D> &t, const std::vector<scorenote> &notes,
                    const std::vector<scorecommand> &commands, std::int64_t unit, spellwork &work) {
    using bits = itembits<D>;
    work.items.clear();
    walktrack(
        notes, commands, unit,
        [&](std::int64_t length) { work.items.push_back(bits::of(length, bits::rest, 0)); },
        [&](const scorenote &, std::int64_t length) { work.items.push_back(bits::of(length, 0, 0)); },
        [](const scorecommand &) {});
    choosedefaults(t, work);
}

// What the moves of the notes weigh a length by, before the defaults are
// chosen: its characters under the default that suits the track's lengths
// as they stand, or under the one that suits it best and a change of
// default to it and back.
template <const dialect &D> struct lengthweights {
    static constexpr std::int64_t tablelength = tablelengthof(D);
    const spellingtable<D> &t;
    std::size_t trackdefault;
    // The weights of the lengths of the table under the track's default, as
    // a note's and as a rest's, side by side where the moves look them up.
    std::array<std::uint8_t, tablelength + 1> notes, rests;
    lengthweights(const spellingtable<D> &table, std::size_t d) : t(table), trackdefault(d) {
        for (std::size_t l = 0; l <= tablelength; ++l) {
            notes[l] = t.weight[l][trackdefault];
            rests[l] = l == 0 ? 0 : static_cast<std::uint8_t>(notes[l] + 1);
        }
    }
    std::int64_t note(std::int64_t length) const {
        if (length <= tablelength) return notes[static_cast<std::size_t>(length)];
        std::int64_t best = costof(t, length, trackdefault);
        for (std::size_t d = 0; d < D.notevaluecount; ++d)
            best = std::min(best, costof(t, length, d) + defaultchange);
        return best;
    }
    std::int64_t rest(std::int64_t length) const {
        if (length <= tablelength) return rests[static_cast<std::size_t>(length)];
        return note(length) + 1;
    }
};

// The plain default that spells the track's lengths, unmoved, in the fewest
// characters.
template <const dialect &D>
std::size_t trackdefaultof(const spellingtable<D> &t, const scoretrack &track, std::int64_t unit) {
    constexpr std::size_t count = D.notevaluecount;
    constexpr std::int64_t tablelength = tablelengthof(D);
    std::array<std::int64_t, count> total{};
    // The lengths of the table are summed per default in the bytes of words
    // (a length costs 17 characters at most, in a slot past the defaults, so
    // fifteen of them fit in a byte) and carried into the totals every
    // fifteen lengths.
    constexpr std::size_t words = (count + 7) / 8;
    constexpr std::int32_t perbyte = 15;
    std::uint64_t sums[words] = {};
    std::int32_t summed = 0;
    auto carry = [&] {
        for (std::size_t d = 0; d < count; ++d)
            total[d] += static_cast<std::int64_t>((sums[d / 8] >> (8 * (d % 8))) & 0xFF);
        for (std::uint64_t &w : sums)
            w = 0;
        summed = 0;
    };
    auto add = [&](std::int64_t length) {
        if (length <= tablelength) {
            const std::uint8_t *row = t.cost[0][static_cast<std::size_t>(length)].data();
            for (std::size_t w = 0; w < words; ++w)
                sums[w] += bytes::load(row + 8 * w);
            if (++summed == perbyte) carry();
            return;
        }
        for (std::size_t d = 0; d < count; ++d)
            total[d] += costof(t, length, d);
    };
    walktrack(
        track.notes, track.commands, unit, add, [&](const scorenote &, std::int64_t length) { add(length); },
        [](const scorecommand &) {});
    carry();
    return static_cast<std::size_t>(std::min_element(total.begin(), total.end()) - total.begin());
}

// Where the notes of a track are written when they may move: over the
// notes in order, the fewest characters of the notes and rests so far for
// each place the last note may end, the places being its written end moved
// by -4 to 4 grid units. A note starts no earlier than the note or command
// before it, and ends no later than the command after it. The rest after
// the last note, and the one from the start to the first command, count
// nothing: no move changes them.
constexpr std::int64_t endspread = 4;
constexpr std::size_t endplaces = 2 * endspread + 1;

// The place k of an end: the written end moved by k - endspread units.
constexpr std::int64_t placeshift(std::size_t k) { return static_cast<std::int64_t>(k) - endspread; }

// The search after a note, or after the commands that follow one.
struct movesearch {
    // The fewest characters so far per place of the last note's end, far
    // where it is not reached; reached from low to high. Right after
    // commands (or at the start of the track) the way on starts from one
    // place instead: fixedat, with fixedcost characters so far.
    std::array<std::int64_t, endplaces> best{};
    std::size_t low = 0, high = 0;
    bool fixed = true;
    std::int64_t fixedat = 0, fixedcost = 0;
    std::int64_t lastend = 0; // the written end of the last note, unmoved
    std::size_t command = 0;  // the next command
};

// The ways to a note's start: per move of the start by s units (at s + 1),
// the fewest characters up to it, and the move with the place of the end
// before it that they come from, the lowest among equals; far where the
// start may not move so or cannot be reached.
struct startways {
    std::array<std::int64_t, 3> cost = {far, far, far};
    std::array<endorigin, 3> origin = {endorigin{0, 0}, endorigin{1, 0}, endorigin{2, 0}};
};

bool movable(const scorenote &n) {
    return n.earliest != 0 || n.latest != 0 || n.shortest != 0 || n.longest != 0;
}

// The commands before note j fix a place: the note before it ends no later
// than the first of them (the place of its end chosen here), and this one
// starts no earlier than the last. False when no way passes them.
template <typename Weigh>
bool passcommands(movesearch &m, const scorenote &n, const std::vector<scorecommand> &commands, std::size_t j,
                  const Weigh &weigh, std::int64_t unit, spellwork &work) {
    if (m.command == commands.size() || commands[m.command].at > n.start) return true;
    const std::int64_t first = commands[m.command].at;
    if (first < m.lastend) return false;
    if (!m.fixed) {
        std::int64_t fewest = far;
        for (std::size_t k = m.low; k <= m.high; ++k) {
            const std::int64_t end = m.lastend + placeshift(k) * unit;
            if (m.best[k] >= far || end > first) continue;
            const std::int64_t cost = m.best[k] + weigh.rest(first - end);
            if (cost < fewest) {
                fewest = cost;
                work.endbefore[j - 1] = static_cast<std::uint8_t>(k);
            }
        }
        if (fewest >= far) return false;
        m.fixedcost = fewest;
    }
    while (m.command < commands.size() && commands[m.command].at <= n.start)
        m.fixedat = commands[m.command++].at;
    m.fixed = true;
    return true;
}

// The ways to the start of note n, moved by each s it may move by.
template <typename Weigh>
startways waystostart(const movesearch &m, const scorenote &n, const Weigh &weigh, std::int64_t unit) {
    startways in;
    if (m.fixed) {
        for (std::int64_t s = n.earliest; s <= n.latest; ++s) {
            const std::int64_t start = n.start + s * unit;
            if (start >= m.fixedat)
                in.cost[static_cast<std::size_t>(s + 1)] = m.fixedcost + weigh.rest(start - m.fixedat);
        }
        return in;
    }
    // The rests before the note, each weighed once: restweight[s - k + 9]
    // from the end before at place k to this start moved by s; far where
    // that end lies after the start.
    const std::array<std::int64_t, endplaces> best = m.best;
    const std::size_t low = m.low, high = m.high;
    std::array<std::int64_t, 2 * endplaces + 1> restweight;
    const std::int64_t gap = n.start - m.lastend;
    for (std::int64_t d = n.earliest - static_cast<std::int64_t>(high);
         d <= n.latest - static_cast<std::int64_t>(low); ++d) {
        const std::int64_t rest = gap + (d + endspread) * unit;
        restweight[static_cast<std::size_t>(d + endplaces)] = rest < 0 ? far : weigh.rest(rest);
    }
    for (std::int64_t s = n.earliest; s <= n.latest; ++s) {
        std::int64_t fewest = far;
        std::uint8_t from = 0;
        for (std::size_t k = low; k <= high; ++k) {
            const std::int64_t through =
                best[k] + restweight[static_cast<std::size_t>(s - static_cast<std::int64_t>(k)) + endplaces];
            const bool lower = through < fewest;
            fewest = lower ? through : fewest;
            from = lower ? static_cast<std::uint8_t>(k) : from;
        }
        in.cost[static_cast<std::size_t>(s + 1)] = fewest;
        in.origin[static_cast<std::size_t>(s + 1)] = endorigin{static_cast<std::uint8_t>(s + 1), from};
    }
    return in;
}

// The weights of note n's lengths: lengthweight[k - s + 1] for the note
// moved by s and ending at place k, a change of its length by k - s - 4
// units; far where its length may not change so much.
template <typename Weigh>
std::array<std::int64_t, endplaces + 2> lengthweightsof(const scorenote &n, const Weigh &weigh,
                                                        std::int64_t unit) {
    std::array<std::int64_t, endplaces + 2> lengthweight;
    lengthweight.fill(far);
    const std::int64_t length = n.end - n.start;
    for (std::int64_t l = n.shortest; l <= n.longest; ++l)
        lengthweight[static_cast<std::size_t>(l + endspread + 1)] = weigh.note(length + l * unit);
    return lengthweight;
}

// The last place of note n's end that stays before the next command, or
// -1 when none does.
std::int64_t lastplaceof(const movesearch &m, const scorenote &n, const std::vector<scorecommand> &commands,
                         std::int64_t unit) {
    std::int64_t last = static_cast<std::int64_t>(endplaces) - 1;
    if (m.command == commands.size()) return last;
    const std::int64_t cap = commands[m.command].at;
    while (last >= 0 && n.end + (last - endspread) * unit > cap)
        --last;
    return last;
}

// Takes note n into the search: per place of its end, the fewest characters
// from one start of each (the earliest among equals), and where they came
// from, in origins. False when it reaches no place.
template <typename Weigh>
bool takenote(movesearch &m, const scorenote &n, const std::vector<scorecommand> &commands,
              const Weigh &weigh, std::int64_t unit, endorigin *origins) {
    const startways in = waystostart(m, n, weigh, unit);
    const std::array<std::int64_t, endplaces + 2> lengthweight = lengthweightsof(n, weigh, unit);
    const std::int64_t lastplace = lastplaceof(m, n, commands, unit);
    std::array<std::int64_t, endplaces> next;
    for (std::size_t k = 0; k < endplaces; ++k) {
        // From the start moved by s = i - 1.
        std::int64_t cost = in.cost[0] + lengthweight[k + 2];
        endorigin from = in.origin[0];
        for (std::size_t i = 1; i < 3; ++i) {
            const std::int64_t through = in.cost[i] + lengthweight[k + 2 - i];
            from = through < cost ? in.origin[i] : from;
            cost = std::min(cost, through);
        }
        const bool reached = cost < far && static_cast<std::int64_t>(k) <= lastplace;
        next[k] = reached ? cost : far;
        origins[k] = reached ? from : endorigin{};
    }
    std::size_t low = 0;
    while (low < endplaces && next[low] >= far)
        ++low;
    if (low == endplaces) return false;
    std::size_t high = endplaces - 1;
    while (next[high] >= far)
        --high;
    m.best = next;
    m.low = low;
    m.high = high;
    m.fixed = false;
    m.lastend = n.end;
    return true;
}

// Back from the best place of the last end: each note's start and end.
void placenotes(std::vector<scorenote> &notes, const std::array<std::int64_t, endplaces> &best,
                std::int64_t unit, const spellwork &work) {
    std::size_t k = static_cast<std::size_t>(std::min_element(best.begin(), best.end()) - best.begin());
    for (std::size_t j = notes.size(); j-- > 0;) {
        const endorigin from = work.movedfrom[j * endplaces + k];
        scorenote &n = notes[j];
        n.end += placeshift(k) * unit;
        n.start += (static_cast<std::int64_t>(from.startmove) - 1) * unit;
        if (j == 0) break;
        // The end of the note before: chosen before the commands, or where this start came from.
        k = work.fixedbefore[j] ? work.endbefore[j - 1] : from.endbefore;
    }
}

// Moves the notes of the track in place where they spell shortest, weighed
// by weigh; returns false, leaving them as they are, when no way through is
// found.
template <typename Weigh>
bool movenotes(scoretrack &track, const Weigh &weigh, std::int64_t unit, spellwork &work) {
    std::vector<scorenote> &notes = track.notes;
    const std::vector<scorecommand> &commands = track.commands;
    // Every entry that is read back is written first.
    work.movedfrom.resize(notes.size() * endplaces);
    work.endbefore.resize(notes.size());
    work.fixedbefore.resize(notes.size());
    movesearch m;
    for (std::size_t j = 0; j < notes.size(); ++j) {
        const scorenote &n = notes[j];
        if (n.start < m.lastend) return false; // the wrapped ticks of a damaged file: no moves
        if (!passcommands(m, n, commands, j, weigh, unit, work)) return false;
        work.fixedbefore[j] = m.fixed;
        if (!takenote(m, n, commands, weigh, unit, work.movedfrom.data() + j * endplaces)) return false;
    }
    placenotes(notes, m.best, unit, work);
    return true;
}

template <const dialect &D>
bool movenotes(const spellingtable<D> &t, scoretrack &track, std::int64_t unit, spellwork &work) {
    if (std::none_of(track.notes.begin(), track.notes.end(), movable)) return false;
    return movenotes(track, lengthweights<D>{t, trackdefaultof(t, track, unit)}, unit, work);
}

// Appends to the line and breaks it, between items, once it holds a
// line's width of characters.
struct linewriter {
    mmlstream &out;
    std::size_t &column;
    std::size_t width;
    void operator()(std::string_view text) {
        put(out, text);
        column += text.size();
    }
    // The pieces of a length and the numbers go straight into the
    // stream's buffer, in a copy of a fixed size.
    void piece(pieceview p) {
        char *at = room(out, pieceroom);
        std::memcpy(at, p.text, pieceroom);
        advance(out, at + p.size);
        column += p.size;
    }
    void number(std::int64_t value) {
        constexpr std::size_t most = 24;
        char *at = room(out, most);
        char *end = std::to_chars(at, at + most, value).ptr;
        advance(out, end);
        column += static_cast<std::size_t>(end - at);
    }
    void command(const numbercommand &c, std::int64_t value) {
        (*this)(c.letters);
        number(value);
    }
    // A line that has grown long ends before the next item, so that no
    // line ends empty at the end of a track.
    void startitem() {
        if (column < width) return;
        put(out, '\n');
        column = 0;
    }
};

template <const dialect &D> void writecommand(linewriter &line, const scorecommand &c) {
    switch (c.kind) {
    case commandkind::tempo:
        line.command(D.tempo, c.value);
        return;
    case commandkind::program:
        line.command(D.program, c.value);
        return;
    case commandkind::pressure:
        line.command(D.pressure, c.value);
        return;
    case commandkind::controller:
        for (std::size_t i = 0; i < D.controllercount; ++i) {
            const controllercommand &own = D.controllers[i];
            if (c.number == own.controller) {
                line.command(own.command, static_cast<std::int64_t>(c.value) + own.offset);
                return;
            }
        }
        line.command(D.controller, c.number);
        line(D.controllerseparator);
        line.number(c.value);
        return;
    }
}

// The shortest move from octave from to octave to: a few octaves up or down
// with the commands of one step, more with the octave's own.
template <const dialect &D, typename Line> void writeoctave(Line &line, std::int32_t from, std::int32_t to) {
    const std::int32_t step = to - from;
    if (from != noteoctave && step != 0 && step >= -D.octavesteps && step <= D.octavesteps) {
        for (std::int32_t i = 0; i < (step > 0 ? step : -step); ++i)
            line(step > 0 ? D.octaveup : D.octavedown);
    } else if (step != 0) {
        line.command(D.octave, to);
    }
}

// The body of a track in dialect D.
template <const dialect &D>
void spelltrack(mmlstream &out, scoretrack &track, std::int64_t unit, spellwork &work) {
    static_assert(spellable<D>());
    const spellingtable<D> &t = table<D>();
    movenotes(t, track, unit, work);
    const std::vector<scorenote> &notes = track.notes;
    choosedefaults(t, notes, track.commands, unit, work);
    linewriter line{out, work.column, D.linewidth};
    std::size_t item = 0;
    std::size_t current = notevalueindex(D, D.startlength);
    std::int32_t octave = noteoctave;
    auto velocity = static_cast<std::uint8_t>(D.startvelocity);
    auto setdefault = [&] {
        const std::uint8_t d = work.defaults[item++];
        if (d == keepdefault) return;
        line.command(D.defaultlength, D.notevalues[defaultvalues<D>[d].value]);
        for (std::uint8_t dot = 0; dot < defaultvalues<D>[d].dots; ++dot)
            line(D.dot);
        current = d;
    };
    walktrack(
        notes, track.commands, unit,
        [&](std::int64_t length) {
            line.startitem();
            setdefault();
            spell(t, length, current, D.rest[0], true, line);
        },
        [&](const scorenote &n, std::int64_t length) {
            line.startitem();
            setdefault();
            if (n.velocity != velocity) {
                line.command(D.velocity, n.velocity);
                velocity = n.velocity;
            }
            // Octave middlecoctave starts at MIDI note 60.
            const std::int32_t to = n.pitch / 12 + D.middlecoctave - 5;
            writeoctave<D>(line, octave, to);
            octave = to;
            line(D.notenames[n.pitch % 12]);
            spell(t, length, current, D.tie[0], false, line);
        },
        [&](const scorecommand &c) {
            line.startitem();
            writecommand<D>(line, c);
        });
}

// The characters of a move from octave from to octave to, as writeoctave
// writes it.
template <const dialect &D> constexpr std::int64_t octavecost(std::int32_t from, std::int32_t to) {
    const std::int32_t step = to > from ? to - from : from - to;
    if (step == 0) return 0;
    if (step <= D.octavesteps)
        return step * static_cast<std::int64_t>((to > from ? D.octaveup : D.octavedown).size());
    return static_cast<std::int64_t>(D.octave.letters.size()) + (to < 0 ? 1 : 0) +
           digitsof(to < 0 ? -to : to);
}

template <const dialect &D> constexpr std::int32_t octaveofpitch(std::int32_t pitch) {
    return pitch / 12 + D.middlecoctave - 5; // octave middlecoctave starts at MIDI note 60
}

// Whether a note of the part may be written by number: a note that lasts a
// default length, continues into no other, and has a number.
template <const dialect &D> bool numberable(const partitem &n) {
    if constexpr (D.pitchnumber.letters.empty()) return false;
    const bool onedefault = std::find(defaultlengths<D>.begin(), defaultlengths<D>.begin() + defaultcount<D>,
                                      n.length) != defaultlengths<D>.begin() + defaultcount<D>;
    return onedefault && !n.tied &&
           D.pitchnumber.values.holds(static_cast<std::int64_t>(n.pitch) - D.numberbase);
}

// The octave of the next note named after item i, or -1 where none is.
std::int32_t nextoctaveof(const std::vector<partitem> &items, std::size_t i,
                          std::int32_t (*octaveof)(std::int32_t)) {
    bool aftertie = items[i].tied;
    for (std::size_t j = i + 1; j < items.size(); ++j) {
        if (items[j].kind != partkind::note) continue;
        if (!aftertie) return octaveof(items[j].pitch);
        aftertie = items[j].tied;
    }
    return -1;
}

// The length items of a part in work.items: each note named in its octave,
// or by number where that is shorter, looking one note ahead at the octave
// it leaves.
template <const dialect &D> void nameitems(const std::vector<partitem> &items, spellwork &work) {
    using bits = itembits<D>;
    work.items.clear();
    std::int32_t octave = D.startoctave;
    bool aftertie = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const partitem &n = items[i];
        if (n.kind == partkind::tempo) continue;
        if (n.kind == partkind::rest) {
            work.items.push_back(bits::of(n.length, bits::rest, restweight));
            continue;
        }
        const std::string_view name = D.notenames[n.pitch % 12];
        const std::size_t w = weightofname<D>(name.size());
        if (aftertie) { // named as the note it continues, which is never by number
            aftertie = n.tied;
            work.items.push_back(bits::of(n.length, bits::continues, w));
            continue;
        }
        aftertie = n.tied;
        const std::int32_t o = octaveofpitch<D>(n.pitch);
        const bool namable = D.octave.values.holds(o);
        const std::int32_t nextoctave = nextoctaveof(items, i, octaveofpitch<D>);
        auto after = [&](std::int32_t from) { return nextoctave < 0 ? 0 : octavecost<D>(from, nextoctave); };
        const std::int64_t byname =
            octavecost<D>(octave, o) + static_cast<std::int64_t>(name.size()) + after(o);
        const std::int64_t bynumber = static_cast<std::int64_t>(D.pitchnumber.letters.size()) +
                                      digitsof(n.pitch - D.numberbase) + after(octave);
        if (!namable || (numberable<D>(n) && bynumber < byname)) {
            work.items.push_back(bits::of(n.length, bits::bynumber, w));
            continue;
        }
        octave = o;
        work.items.push_back(bits::of(n.length, 0, w));
    }
}

// The text of a part in dialect D, from the state where a part starts.
template <const dialect &D>
void spellpart(const std::vector<partitem> &items, spellwork &work, std::string &out) {
    static_assert(spellable<D>() && !itembits<D>::plain);
    using bits = itembits<D>;
    const spellingtable<D> &t = table<D>();
    nameitems<D>(items, work);
    choosedefaults(t, work);
    stringline line{out};
    std::size_t item = 0;
    std::size_t current = notevalueindex(D, D.startlength);
    std::int32_t octave = D.startoctave;
    std::int64_t velocity = D.startvelocity;
    bool aftertie = false;
    for (const partitem &n : items) {
        if (n.kind == partkind::tempo) {
            line.command(D.tempo, n.length);
            continue;
        }
        const std::int64_t code = work.items[item];
        const std::uint8_t d = work.defaults[item++];
        if (d != keepdefault) {
            line.command(D.defaultlength, D.notevalues[defaultvalues<D>[d].value]);
            for (std::uint8_t dot = 0; dot < defaultvalues<D>[d].dots; ++dot)
                line(D.dot);
            current = d;
        }
        if (n.kind == partkind::rest) {
            spell(t, n.length, current, D.rest[0], true, line);
            continue;
        }
        if (!aftertie && n.volume != velocity) {
            line.command(D.velocity, n.volume);
            velocity = n.volume;
        }
        aftertie = n.tied;
        if ((code & bits::bynumber) != 0) {
            line.command(D.pitchnumber, n.pitch - D.numberbase);
            continue;
        }
        const std::int32_t to = octaveofpitch<D>(n.pitch);
        writeoctave<D>(line, octave, to);
        octave = to;
        const std::string_view name = D.notenames[n.pitch % 12];
        line(name);
        spell(t, n.length, current, D.tie[0], false, line, weightofname<D>(name.size()), name);
        if (n.tied) line(D.tie);
    }
}

} // namespace

std::int64_t lengthcost(std::int64_t length, std::size_t defaultindex) {
    return costof(table<compilermml>(), length, defaultindex);
}

std::string lengthtext(std::int64_t length, std::size_t defaultindex) {
    std::string text;
    spell(table<compilermml>(), length, defaultindex, compilermml.tie[0], false, stringline{text});
    return text;
}

std::size_t defaultlengthcount() { return defaultcount<compilermml>; }

std::string defaultlengthtext(std::size_t defaultindex) {
    const defaultvalue d = defaultvalues<compilermml>[defaultindex];
    std::string text = std::to_string(compilermml.notevalues[d.value]);
    text.append(d.dots, compilermml.dot[0]);
    return text;
}

bool movescorenotes(scoretrack &track, std::int64_t unit, spellwork &work) {
    return movenotes(table<compilermml>(), track, unit, work);
}

std::int64_t moveweight(const scoretrack &track, std::int64_t unit, std::int64_t length, bool rest) {
    const spellingtable<compilermml> &t = table<compilermml>();
    const lengthweights<compilermml> weigh{t, trackdefaultof(t, track, unit)};
    return rest ? weigh.rest(length) : weigh.note(length);
}

void writetrackbody(mmlstream &out, scoretrack &track, std::int64_t unit, spellwork &work) {
    spelltrack<compilermml>(out, track, unit, work);
}

std::size_t writegamepart(const std::vector<partitem> &items, spellwork &work, std::string &out) {
    const std::size_t before = out.size();
    spellpart<mabinogimml>(items, work, out);
    return out.size() - before;
}

std::int64_t gamenotelength(std::int64_t length) {
    const spellingtable<mabinogimml> &t = table<mabinogimml>();
    return costof(t, length, notevalueindex(mabinogimml, mabinogimml.startlength),
                  weightofname<mabinogimml>(1));
}

} // namespace mmlscribe
