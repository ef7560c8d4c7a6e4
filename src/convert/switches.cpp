// The switches of the command line, read into settings: the one table and
// the one parser that the command line, the page, the fuzz harness and the
// benchmark share.
#include "convert/switches.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "diag/diag.h"
#include "model/dialect.h"

namespace mmlscribe {

namespace {

// A decimal number read as strtol reads one: blanks skipped, one optional
// sign, digits up to the first other character; no digit gives 0. The value
// saturates at the limits of the signed 32-bit range.
std::int32_t parsenumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) value = limit; // stays within range however many digits follow
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// The ways a value is read, each into the setting it is given.

// Nothing: the switch is on, and anything after the letter is ignored.
template <bool settings::*field> bool readflag(settings &run, std::string_view /*value*/) {
    run.*field = true;
    return true;
}

// A number, required, taken unchanged.
template <std::int32_t settings::*field> bool readnumber(settings &run, std::string_view value) {
    if (value.empty()) return false;
    run.*field = parsenumber(value);
    return true;
}

// A number, required; a negative one counts as 0.
template <std::int32_t settings::*field> bool readcount(settings &run, std::string_view value) {
    if (value.empty()) return false;
    const std::int32_t number = parsenumber(value);
    run.*field = number < 0 ? 0 : number;
    return true;
}

// One of the names of a list, in either case, as its index.
template <auto field, const auto &names> bool readname(settings &run, std::string_view value) {
    const std::int32_t index = nameindex(names, value);
    if (index < 0) return false;
    run.*field = static_cast<std::remove_reference_t<decltype(run.*field)>>(index);
    return true;
}

// A switch of the command line alone, with a value that is required or not
// (anything after the letter is taken then, or ignored): the settings stay as
// they were, and the command line reads the value from its argument.
template <bool required> bool readcommandline(settings & /*run*/, std::string_view value) {
    return !required || !value.empty();
}

// /T a/b, required: the value cut at slashes, empty pieces skipped; the first
// piece is tnum, the second tden, the rest ignored.
bool readtimescale(settings &run, std::string_view value) {
    if (value.empty()) return false;
    int piece = 0;
    std::size_t i = 0;
    while (i < value.size() && piece < 2) {
        if (value[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = value.find('/', i);
        if (end == std::string_view::npos) end = value.size();
        const std::int32_t number = parsenumber(value.substr(i, end - i));
        if (piece == 0) {
            run.tnum = number;
            run.tnumusable = true;
        } else {
            run.tden = number;
        }
        ++piece;
        i = end;
    }
    if (piece == 0) run.tnumusable = false;
    return true;
}

// /Q, and /Q<n> with n a note value of the compiler's MML (the grid of /M):
// digits right after the letter are the number, anything else after it is
// ignored. A number that is no such note value makes no switch.
bool readgrid(settings &run, std::string_view value) {
    std::size_t digits = 0;
    std::int64_t n = 0;
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits)
        if (n <= compilermml.wholenote) n = n * 10 + (value[digits] - '0');
    if (digits > 0 && !isnotevalue(compilermml, n)) return false;
    run.grid = true;
    if (digits > 0) run.gridnotes = static_cast<std::int32_t>(n);
    return true;
}

// /L<n>: n MiB of output at most, 0 for no limit. Unlike the numbers of the
// older switches the value must be digits and nothing else, so that a slip
// of the keyboard never lifts the limit.
bool readlimit(settings &run, std::string_view value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // Beyond 2^43 MiB the bytes would leave the 64-bit range: as good as none.
    constexpr std::int64_t most = INT64_MAX >> 20;
    std::int64_t mebibytes = 0;
    for (char digit : value)
        mebibytes = mebibytes > most / 10 ? most : mebibytes * 10 + (digit - '0');
    if (mebibytes > most) mebibytes = most;
    run.outputlimit = mebibytes == 0 ? nolimit : mebibytes << 20;
    return true;
}

// /G<profile>: the name of a game's profile in either case, "+song" after
// it for a score with a song part (which leaves each part the budget of
// the table).
constexpr std::string_view games[] = {"mabinogi"};
constexpr std::string_view withsong[] = {"+song"};

bool readgame(settings &run, std::string_view value) {
    const std::size_t suffix = withsong[0].size();
    const bool song = value.size() > suffix && nameindex(withsong, value.substr(value.size() - suffix)) == 0;
    const std::int32_t index = nameindex(games, song ? value.substr(0, value.size() - suffix) : value);
    if (index < 0) return false;
    run.game = gamemabinogi + index;
    run.songpart = song;
    return true;
}

// /R<rank>: the Compose ranks, from Practice (P) through F to A and 9 to 1.
constexpr std::string_view ranks[] = {"P", "F", "E", "D", "C", "B", "A", "9",
                                      "8", "7", "6", "5", "4", "3", "2", "1"};

// The help and the samples of each switch.
constexpr switchhelp helpp[] = {{"/P", "one section per track, instead of all tracks block by block"}};
constexpr switchhelp helps[] = {{"/Sn", "a block every n measures (default 1)"}};
constexpr switchhelp helpo[] = {{"/On", "the blocks' measure grid shifted by n measures (default 0)"}};
constexpr switchhelp helpt[] = {
    {"/Ta[/b]", "every duration written a/b times as long (/T2: a quarter as a half)"}};
constexpr switchhelp helpv[] = {{"/V", "every note kept: chords and overlaps become further voices"}};
constexpr switchhelp helpq[] = {{"/Q", "lengths on the grid of 128th notes, so that no voice drifts"},
                                {"/Qn", "with /M, the grid of n-th notes instead (n divides 384: /Q64)"}};
constexpr switchhelp helpm[] = {{"/M", "MML for a compiler (mml2smf): one track per voice, with velocities,\n"
                                       "programs and controllers, on the grid of 384ths of a whole note"}};
constexpr switchhelp helpl[] = {{"/Ln", "at most n MiB of output, 0 for no limit (default: the larger of\n"
                                        "64 MiB and 1 KiB per event of the music)"}};

constexpr switchhelp helpb[] = {{"/B", "many files: every name a file or a folder (walked for .mid,\n"
                                       ".midi, .smf, .kar), on every core, with a summary at the end"}};
constexpr switchhelp helpd[] = {{"/Dfolder", "the outputs under folder instead of beside their inputs"}};

constexpr switchhelp helpg[] = {{"/Gmabinogi", "score scrolls for Mabinogi's Compose skill, ready to paste\n"
                                               "(/Gmabinogi+song: the score has a song part)"}};
constexpr switchhelp helpr[] = {{"/Rr", "with /G, the Compose rank whose budgets the scrolls keep to:\n"
                                        "1 to 9, A to F, P for Practice (default 1)"}};
constexpr std::string_view letteralone[] = {""};
constexpr std::string_view gamesamples[] = {"mabinogi"};
constexpr std::string_view ranksamples[] = {"P"};
constexpr std::string_view splits[] = {"2", "0", "-1", "1000000"};
constexpr std::string_view offsets[] = {"1"};
constexpr std::string_view timescales[] = {"2/3", "1/4"};
constexpr std::string_view grids[] = {"", "64"};
constexpr std::string_view limits[] = {"1"};

constexpr switchrow table[] = {
    {'P', readflag<&settings::pertrack>, switchscope::library, helpp, letteralone},
    {'S', readnumber<&settings::splitevery>, switchscope::library, helps, splits},
    {'O', readcount<&settings::splitoffset>, switchscope::library, helpo, offsets},
    {'T', readtimescale, switchscope::library, helpt, timescales},
    {'V', readflag<&settings::voices>, switchscope::library, helpv, letteralone},
    {'Q', readgrid, switchscope::library, helpq, grids},
    {'M', readflag<&settings::compiler>, switchscope::library, helpm, letteralone},
    {'L', readlimit, switchscope::library, helpl, limits},
    {'B', readcommandline<false>, switchscope::commandline, helpb, letteralone},
    {'D', readcommandline<true>, switchscope::commandline, helpd, {}},
    {'G', readgame, switchscope::library, helpg, gamesamples},
    {'R', readname<&settings::rank, ranks>, switchscope::library, helpr, ranksamples},
};

} // namespace

std::span<const switchrow> switchtable() { return table; }

const switchrow *switchrowof(std::string_view text) {
    if (text.size() < 2 || text[0] != '/') return nullptr;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    for (const switchrow &row : table)
        if (row.letter == letter) return &row;
    return nullptr;
}

std::int32_t nameindex(std::span<const std::string_view> names, std::string_view value) {
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (std::size_t i = 0; i < names.size(); ++i)
        if (same(names[i], value)) return static_cast<std::int32_t>(i);
    return -1;
}

bool applyswitch(settings &run, std::string_view text, std::string &diagnostic) {
    const switchrow *row = switchrowof(text);
    if (row == nullptr || !row->read(run, text.substr(2))) {
        diagnostic = join(msg::badswitch, text);
        return false;
    }
    return true;
}

std::vector<std::vector<std::string>> switchsets() {
    const auto word = [](const switchrow &row, std::string_view sample) {
        return std::string{'/', row.letter} + std::string(sample);
    };
    std::vector<std::vector<std::string>> sets{{}};
    for (const switchrow &row : table)
        if (row.scope == switchscope::library)
            for (std::string_view sample : row.samples)
                sets.push_back({word(row, sample)});
    for (std::size_t a = 0; a < std::size(table); ++a)
        for (std::size_t b = a + 1; b < std::size(table); ++b) {
            const switchrow &first = table[a];
            const switchrow &second = table[b];
            if (first.scope != switchscope::library || second.scope != switchscope::library ||
                second.samples.empty())
                continue;
            for (std::string_view sample : first.samples)
                sets.push_back({word(first, sample), word(second, second.samples.front())});
        }
    return sets;
}

std::string switchusage() {
    std::string lines;
    for (const switchrow &row : table)
        for (const switchhelp &help : row.help) {
            std::string form(help.form);
            form.resize(std::max<std::size_t>(form.size() + 1, 10), ' ');
            lines += "  " + form;
            for (std::size_t at = 0; at <= help.text.size();) {
                std::size_t end = help.text.find('\n', at);
                if (end == std::string_view::npos) end = help.text.size();
                if (at > 0) lines += std::string(12, ' ');
                lines += std::string(help.text.substr(at, end - at)) + "\n";
                at = end + 1;
            }
        }
    return lines;
}

} // namespace mmlscribe
