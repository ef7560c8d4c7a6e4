// The WebAssembly face of the library, for the page's worker, over convert().
// The worker copies the file's bytes and the switches into the module's
// memory, calls mmlscribe_convertinto (which hands the text to the worker
// piece by piece as it is written) or mmlscribe_convert, and reads the
// status, the MML text and the diagnostic bytes through the five numbers it
// returns a pointer to. The result stays valid until the next call or
// mmlscribe_release.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <emscripten/emscripten.h>

#include "mmlscribe/convert.h"
#include "mmlscribe/scores.h"
#include "mmlscribe/summary.h"

namespace {

mmlscribe::conversion last;

// status, text address, text size, diagnostics address, diagnostics size
std::uint32_t answer[5];

template <typename T> std::uint32_t address(const T *bytes) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(bytes));
}

std::uint32_t address(const std::string &bytes) { return address(bytes.data()); }

// switches: the switches as the command line takes them ("/P", "/S2",
// "/T3/2"), each ended by a newline, read by the library's switch parser.
// False at a text that is no switch, with the command line's diagnostic.
bool settingsof(const char *switches, std::size_t size, mmlscribe::settings &run, std::string &diagnostic) {
    const std::string_view list(switches, size);
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        if (end == std::string_view::npos) end = list.size();
        if (!mmlscribe::applyswitch(run, list.substr(at, end - at), diagnostic)) return false;
        at = end + 1;
    }
    return true;
}

mmlscribe::summary lastsummary;
std::vector<std::uint32_t> summarywords;

// Each piece of text to the worker (mmlscribetake in worker.js), which keeps
// it outside the module's memory: the module never holds the whole text.
EM_JS(void, mmlscribetake, (const char *bytes, std::size_t count), { Module.mmlscribetake(bytes, count); });

struct workersink final : mmlscribe::sink {
    bool write(const char *bytes, std::size_t count) override {
        mmlscribetake(bytes, count);
        return true;
    }
};

void answerwith(const mmlscribe::conversion &result) {
    answer[0] = static_cast<std::uint32_t>(result.status);
    answer[1] = address(result.text);
    answer[2] = static_cast<std::uint32_t>(result.text.size());
    answer[3] = address(result.diagnostics);
    answer[4] = static_cast<std::uint32_t>(result.diagnostics.size());
}

} // namespace

// The text goes to the worker as it is written; the answer gives no text.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t *mmlscribe_convertinto(const unsigned char *data,
                                                                     std::size_t size, const char *switches,
                                                                     std::size_t switchessize) {
    last = mmlscribe::conversion();
    mmlscribe::settings run;
    if (settingsof(switches, switchessize, run, last.diagnostics)) {
        workersink out; // the page sets its limit with /L
        mmlscribe::outcome ended = mmlscribe::convert(data, size, run, out);
        last.status = ended.status;
        last.diagnostics = std::move(ended.diagnostics);
    } else {
        last.status = 1;
    }
    answerwith(last);
    return answer;
}

extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t *mmlscribe_convert(const unsigned char *data, std::size_t size,
                                                                 const char *switches,
                                                                 std::size_t switchessize) {
    // The previous result goes first, so that a large file does not need
    // room for two texts at once.
    last = mmlscribe::conversion();
    mmlscribe::settings run;
    if (settingsof(switches, switchessize, run, last.diagnostics))
        last = mmlscribe::convert(data, size, run);
    else
        last.status = 1;
    answerwith(last);
    return answer;
}

// The summary of the file's lists (with notes: what a player needs) as
// 32-bit words: status, single track, division, end tick, lists, notes,
// tempo changes, program changes, then the address and size of the
// diagnostics, of the title, of the lists' words (12 each: list, channels,
// events, notes, lowest, highest, most at once, voices, name address and
// size, programs address and count), of the notes (4 words each: start, end,
// list, channel | pitch << 8 | velocity << 16), of the tempo changes (tick,
// microseconds) and of the program changes (tick, channel | program << 8).
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t *mmlscribe_summary(const unsigned char *data, std::size_t size,
                                                                 const char *switches,
                                                                 std::size_t switchessize, std::int32_t notes,
                                                                 std::int32_t voices) {
    lastsummary = mmlscribe::summary();
    summarywords = std::vector<std::uint32_t>();
    mmlscribe::settings run;
    if (settingsof(switches, switchessize, run, lastsummary.diagnostics))
        lastsummary = mmlscribe::summarize(data, size, run, notes != 0, voices != 0);
    else
        lastsummary.status = 1;
    const mmlscribe::summary &s = lastsummary;
    const auto word = [](auto value) { return static_cast<std::uint32_t>(value); };
    std::vector<std::uint32_t> lists;
    for (const mmlscribe::listsummary &l : s.lists) {
        const std::uint32_t each[] = {word(l.list),
                                      l.channels,
                                      word(l.events),
                                      word(l.notes),
                                      word(l.lowest),
                                      word(l.highest),
                                      word(l.mostatonce),
                                      word(l.voices),
                                      address(l.name),
                                      word(l.name.size()),
                                      address(l.programs.data()),
                                      word(l.programs.size())};
        lists.insert(lists.end(), std::begin(each), std::end(each));
    }
    std::vector<std::uint32_t> spans;
    spans.reserve(s.notes.size() * 4);
    for (const mmlscribe::notespan &n : s.notes) {
        const std::uint32_t each[] = {word(n.start), word(n.end), word(n.list),
                                      n.channel | (std::uint32_t{n.pitch} << 8) |
                                          (std::uint32_t{n.velocity} << 16)};
        spans.insert(spans.end(), std::begin(each), std::end(each));
    }
    std::vector<std::uint32_t> changes;
    for (const mmlscribe::tempochange &t : s.tempos) {
        changes.push_back(word(t.tick));
        changes.push_back(word(t.microseconds));
    }
    const std::size_t programsat = changes.size();
    for (const mmlscribe::programchange &p : s.programs) {
        changes.push_back(word(p.tick));
        changes.push_back(p.channel | (std::uint32_t{p.program} << 8));
    }
    summarywords = {word(s.status),
                    word(s.singletrack),
                    word(s.division),
                    word(s.endtick),
                    word(s.lists.size()),
                    word(s.notes.size()),
                    word(s.tempos.size()),
                    word(s.programs.size()),
                    address(s.diagnostics),
                    word(s.diagnostics.size()),
                    address(s.title),
                    word(s.title.size()),
                    0,
                    0,
                    0,
                    0};
    // The parts after the header, then their addresses in the header.
    const std::size_t header = summarywords.size();
    summarywords.insert(summarywords.end(), lists.begin(), lists.end());
    const std::size_t spansat = summarywords.size();
    summarywords.insert(summarywords.end(), spans.begin(), spans.end());
    spans = std::vector<std::uint32_t>();
    const std::size_t changesat = summarywords.size();
    summarywords.insert(summarywords.end(), changes.begin(), changes.end());
    summarywords[12] = address(summarywords.data() + header);
    summarywords[13] = address(summarywords.data() + spansat);
    summarywords[14] = address(summarywords.data() + changesat);
    summarywords[15] = address(summarywords.data() + changesat + programsat);
    lastsummary.notes = std::vector<mmlscribe::notespan>();
    return summarywords.data();
}

std::vector<std::uint32_t> scorewords;
std::string scorefaults;

// The game's scores of a text (what /Gmabinogi wrote), read as the game plays
// them (readscores), as 32-bit words: status (1 for a switch that is none),
// then the count and address of the notes (4 words each: onset, length,
// scroll, pitch | volume << 8 | part << 16, in the game's ticks), of the
// tempi (3 each: place, quarter notes per minute, scroll) and of the scrolls
// (4 each: score, start, end, line), then the address and size of the
// faults (a line each), their number and the characters of the scores.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t *
mmlscribe_readscores(const char *text, std::size_t size, const char *switches, std::size_t switchessize) {
    scorewords = std::vector<std::uint32_t>(12, 0);
    scorefaults = std::string();
    mmlscribe::settings run;
    if (!settingsof(switches, switchessize, run, scorefaults)) {
        scorewords[0] = 1;
        return scorewords.data();
    }
    mmlscribe::scorereading read = mmlscribe::readscores(std::string_view(text, size), run);
    // Places past what a word holds are held at its end (no score of ours
    // comes near).
    const auto tick = [](std::int64_t at) {
        return static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(at, 0, std::numeric_limits<std::int32_t>::max()));
    };
    const std::size_t notesat = scorewords.size();
    for (const mmlscribe::scrollnote &n : read.notes) {
        const std::uint32_t each[] = {tick(n.onset), tick(n.length), n.scroll,
                                      static_cast<std::uint32_t>(n.pitch) |
                                          (static_cast<std::uint32_t>(n.volume) << 8) | (n.part << 16)};
        scorewords.insert(scorewords.end(), std::begin(each), std::end(each));
    }
    read.notes = std::vector<mmlscribe::scrollnote>();
    const std::size_t temposat = scorewords.size();
    for (const mmlscribe::scrolltempo &t : read.tempos) {
        const std::uint32_t each[] = {tick(t.at), static_cast<std::uint32_t>(t.bpm), t.scroll};
        scorewords.insert(scorewords.end(), std::begin(each), std::end(each));
    }
    const std::size_t scrollsat = scorewords.size();
    for (const mmlscribe::scrollread &s : read.scrolls) {
        const std::uint32_t each[] = {static_cast<std::uint32_t>(s.score), tick(s.start), tick(s.end),
                                      static_cast<std::uint32_t>(s.line)};
        scorewords.insert(scorewords.end(), std::begin(each), std::end(each));
    }
    for (const std::string &f : read.faults)
        scorefaults += f + "\n";
    const std::uint32_t header[] = {0,
                                    static_cast<std::uint32_t>((temposat - notesat) / 4),
                                    address(scorewords.data() + notesat),
                                    static_cast<std::uint32_t>((scrollsat - temposat) / 3),
                                    address(scorewords.data() + temposat),
                                    static_cast<std::uint32_t>(read.scrolls.size()),
                                    address(scorewords.data() + scrollsat),
                                    address(scorefaults),
                                    static_cast<std::uint32_t>(scorefaults.size()),
                                    static_cast<std::uint32_t>(read.faults.size()),
                                    static_cast<std::uint32_t>(read.characters),
                                    0};
    std::copy(std::begin(header), std::end(header), scorewords.begin());
    return scorewords.data();
}

// Lets the last result go, so that its memory serves the next call.
extern "C" EMSCRIPTEN_KEEPALIVE void mmlscribe_release() {
    last = mmlscribe::conversion();
    lastsummary = mmlscribe::summary();
    summarywords = std::vector<std::uint32_t>();
    scorewords = std::vector<std::uint32_t>();
    scorefaults = std::string();
}

// Gives the page room for a file; null when there is none.
extern "C" EMSCRIPTEN_KEEPALIVE unsigned char *mmlscribe_alloc(std::size_t size) {
    return new (std::nothrow) unsigned char[size == 0 ? 1 : size];
}

extern "C" EMSCRIPTEN_KEEPALIVE void mmlscribe_free(unsigned char *data) { delete[] data; }
