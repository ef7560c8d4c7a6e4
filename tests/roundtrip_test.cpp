// Round trip through a real client: the output is cut into voices by label,
// each voice is compiled back to a Standard MIDI File by mml2smf (a third
// party's MML compiler, run with Node), the compiled file is read with this
// project's reader, and the notes it plays are compared with the notes of the
// source file, in musical time (128th notes), never in seconds.
//
// The compiler's dialect differs from the output in three points, and only
// those are adapted here: a rest chain "r4^8" is written "r4 r8" (the
// compiler ties only notes), a tempo below t4 is written t4 (it cannot store
// a slower one; the comparison is in musical time, so the value does not
// matter), and "#" lines are left out (it knows no such lines; they belong to
// no voice anyway, since they carry no label). Each voice so adapted must
// compile; the notes are read from a second compile of it without its tempo
// commands, since the compiler delays the note after a tempo command (see
// adaptvoice).
//
// The compiler sounds a note for 6/8 of its written length (its default gate
// time, q6); the written length is read back from the compiled file as the
// sounding length × 8/6.
//
// Without node or mml2smf (installed by .ci/roundtrip into build/mml2smf) the
// tests skip; with MMLSCRIBE_ROUNDTRIP=required in the environment they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "diag/diag.h"
#include "gamereader.h"
#include "model/dialect.h"
#include "read/smf.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe::testing {
namespace {

constexpr double eps = 1e-9;

// Ticks per quarter note of the compiled files (compile.mjs).
constexpr double compiledtimebase = 3840;

struct fixture {
    std::string name;
    bytes file;
};

// A note as played or as written in the source, times in 128th notes.
struct playednote {
    int voice = 0; // the list index of the source, or the output label
    int pitch = 0;
    double onset = 0;
    double length = 0;
};

// Pairs note-ons with note-offs: a note-off ends the earliest-started
// sounding note of its number that began before it, else one that began at
// that very tick; a note still sounding at the end ends at endtick.
struct tickednote {
    int pitch;
    std::int32_t on;
    std::int32_t off;
};

std::vector<tickednote> pairnotes(const midiseq &seq, std::int32_t list) {
    std::vector<tickednote> notes;
    std::vector<std::size_t> sounding; // indices into notes
    const eventlist &events = seq.lists[static_cast<std::size_t>(list)];
    for (std::size_t i = 0; i < events.count; ++i) {
        const midievent e = eventof(seq.image, events.records[i]);
        if (e.kind != 0 && e.kind != 1) continue;
        int pitch = e.data[0];
        if (e.kind == 1) {
            sounding.push_back(notes.size());
            notes.push_back({pitch, e.tick, -1});
            continue;
        }
        auto pick = sounding.end();
        for (auto it = sounding.begin(); it != sounding.end(); ++it) {
            const tickednote &s = notes[*it];
            if (s.pitch != pitch) continue;
            if (s.on < e.tick) {
                if (pick == sounding.end() || notes[*pick].on == e.tick || s.on < notes[*pick].on) pick = it;
            } else if (s.on == e.tick && pick == sounding.end()) {
                pick = it;
            }
        }
        if (pick == sounding.end()) continue;
        notes[*pick].off = e.tick;
        sounding.erase(pick);
    }
    for (std::size_t i : sounding)
        notes[i].off = seq.endtick;
    return notes;
}

std::vector<tickednote> sourcenotes(const midiseq &seq, std::int32_t list) {
    std::vector<tickednote> notes = pairnotes(seq, list);
    std::stable_sort(notes.begin(), notes.end(),
                     [](const tickednote &a, const tickednote &b) { return a.on < b.on; });
    return notes;
}

// The notes that the track writer writes for one list on the grid (/Q
// without /V), in list order, with where they start as written. The list is
// one voice: a note-on ends the sounding note, a note-off ends it if it has
// the note's number and lies after its note-on, and a note still sounding
// when the list runs out is not written. An item runs from the written
// position to the grid point of its end; a note takes at least one 128th,
// so one that its grid span does not hold pushes the next item by the
// difference, and the next rest takes the push back. The tempo cuts and
// splits of the layout change none of this.
struct gridnote {
    int pitch;
    std::int32_t on;     // tick of the note-on
    std::int64_t start;  // where it is written, in 128th notes
    std::int64_t pushed; // by how much a note before it pushed it
    std::int32_t end;    // the tick where it ends as written
};

std::int64_t gridpoint(std::int32_t tick, std::int32_t timebase) {
    std::int64_t n = std::int64_t{64} * tick + timebase;
    std::int64_t d = std::int64_t{2} * timebase;
    return n / d - (n % d != 0 && n < 0 ? 1 : 0);
}

std::vector<gridnote> gridnotes(const midiseq &seq, std::int32_t list, std::int32_t timebase) {
    std::vector<gridnote> out;
    bool sounding = false;
    midievent soundingon{};
    std::int32_t written = 0;
    std::int64_t at = 0; // the written position
    gridnote current{};
    auto item = [&](bool note, std::int32_t to) {
        std::int64_t end = gridpoint(to, timebase);
        if (note) {
            current.end = to;
            out.push_back(current);
            at = std::max(end, at + 1);
        } else {
            at = std::max(end, at);
        }
    };
    const eventlist &events = seq.lists[static_cast<std::size_t>(list)];
    for (std::size_t i = 0; i < events.count; ++i) {
        const midievent e = eventof(seq.image, events.records[i]);
        if (e.kind == 1) {
            if (e.tick > written) item(sounding, e.tick);
            sounding = true;
            soundingon = e;
            written = e.tick;
            std::int64_t start = std::max(at, gridpoint(e.tick, timebase));
            current = {e.data[0], e.tick, start, start - gridpoint(e.tick, timebase), e.tick};
        } else if (e.kind == 0) {
            if (!sounding) {
                if (e.tick > written) item(false, e.tick);
                written = e.tick;
            } else if (e.data[0] == soundingon.data[0] && e.tick > soundingon.tick) {
                item(true, e.tick);
                sounding = false;
                written = e.tick;
            }
        } else if (!sounding) {
            if (e.tick > written) item(false, e.tick);
            written = e.tick;
        }
    }
    return out;
}

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

bool required() { return env("MMLSCRIBE_ROUNDTRIP") == "required"; }

std::string nodeprogram() {
    std::string n = env("MMLSCRIBE_NODE");
    return n.empty() ? "node" : n;
}

std::string mml2smfmodule() {
    std::string m = env("MMLSCRIBE_MML2SMF");
    return m.empty() ? MMLSCRIBE_MML2SMF : m;
}

// Why the round trip cannot run here, or empty when it can.
std::string missingclient() {
    if (!std::filesystem::exists(mml2smfmodule())) return "mml2smf is not installed at " + mml2smfmodule();
    try {
        runresult r = runcommand(newtempfolder(), {nodeprogram(), "--version"});
        if (r.status != 0) return "node does not run";
    } catch (const std::exception &) {
        return "node is not installed";
    }
    return "";
}

#define NEEDCLIENT()                                                                                         \
    do {                                                                                                     \
        std::string why = missingclient();                                                                   \
        if (!why.empty()) {                                                                                  \
            if (required()) FAIL() << why;                                                                   \
            GTEST_SKIP() << why;                                                                             \
        }                                                                                                    \
    } while (0)

// ---- Fixtures --------------------------------------------------------------

bytes readbytes(const std::string &path) {
    std::string s = readfile(path);
    return bytes(s.begin(), s.end());
}

// A small deterministic generator, the same on every platform.
struct lcg {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    int range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

struct timedevent {
    std::int32_t tick;
    int order; // at one tick: note-offs (0) before other events (1) before note-ons (2), then 3
    bytes data;
};

bytes tracktext(std::vector<timedevent> events, std::int32_t end) {
    std::stable_sort(events.begin(), events.end(), [](const timedevent &a, const timedevent &b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    bytes out;
    std::int32_t at = 0;
    for (const timedevent &e : events) {
        out = out + vlq(static_cast<std::uint32_t>(e.tick - at)) + e.data;
        at = e.tick;
    }
    return track(out + endoftrack(static_cast<std::uint32_t>(std::max(end, at) - at)));
}

void addnote(std::vector<timedevent> &events, int channel, int pitch, std::int32_t on, std::int32_t off) {
    auto ch = static_cast<unsigned char>(channel);
    auto p = static_cast<unsigned char>(pitch);
    events.push_back({on, 2, {static_cast<unsigned char>(0x90 | ch), p, 90}});
    events.push_back({off, 0, {static_cast<unsigned char>(0x80 | ch), p, 0}});
}

// A polyphonic, humanized piece of eight 4/4 measures: chords whose notes
// start and end off the grid, a melody whose notes overlap or leave gaps,
// bursts of notes shorter than a 128th, a repeated note that overlaps
// itself, and tempo changes at ticks where notes sound. Format 1 puts tempo,
// chords and melody in three tracks, format 0 the parts on channels 0 and 1.
bytes generatedpiece(int division, int format, std::uint64_t seed) {
    lcg rng{seed};
    const int q = division;
    const std::int32_t end = 32 * q;
    auto jitter = [&](int spread) { return rng.range(-spread, spread); };

    std::vector<timedevent> tempo;
    tempo.push_back({0, 1, bytes{0xFF, 0x58, 4, 4, 2, 24, 8}});
    tempo.push_back({0, 1, bytes{0xFF, 0x51, 3} + be(500000, 3)});
    for (int k = 1; k <= 3; ++k) {
        std::int32_t at = k * 8 * q + jitter(q / 3);
        // One change is slower than the client can store (t3).
        std::uint32_t us =
            k == 2 && seed % 2 == 0 ? 0xFFFFFF : static_cast<std::uint32_t>(rng.range(300000, 900000));
        tempo.push_back({at, 1, bytes{0xFF, 0x51, 3} + be(us, 3)});
    }

    std::vector<timedevent> chords;
    for (std::int32_t beat = 0; beat < 30; beat += rng.range(1, 2)) {
        int size = rng.range(1, 3);
        int root = rng.range(48, 64);
        std::int32_t length = q * rng.range(2, 8) / 4;
        for (int k = 0; k < size; ++k) {
            std::int32_t on = std::max(0, beat * q + jitter(q / 12));
            std::int32_t off = on + length + jitter(q / 10);
            addnote(chords, 0, root + 4 * k + (k > 1 ? -1 : 0), on, std::min(off, end));
        }
    }

    std::vector<timedevent> melody;
    std::int32_t at = q / 2 + jitter(q / 16);
    while (at < end - 2 * q) {
        int pitch = rng.range(67, 84);
        int shape = rng.range(0, 9);
        if (shape == 0) {
            // A burst: notes shorter than a 128th, each within a 128th of the last.
            int count = rng.range(2, 4);
            for (int k = 0; k < count; ++k) {
                std::int32_t len = std::max(1, rng.range(1, q / 40 + 1));
                addnote(melody, 1, pitch + 2 * k, at, at + len);
                at += std::max(len, rng.range(1, std::max(1, q / 36)));
            }
            at += q / 4;
        } else if (shape == 1) {
            // The same note again before the first has ended.
            std::int32_t len = q / 2 + jitter(q / 16);
            addnote(melody, 1, pitch, at, at + len);
            addnote(melody, 1, pitch, at + len / 2, at + len + q / 4);
            at += len + q / 2;
        } else {
            std::int32_t step = q * rng.range(1, 4) / 2;
            // Legato (overlapping the next note), or staccato with a gap.
            std::int32_t len = shape < 5 ? step + q / 8 + jitter(q / 20) : step * 2 / 3 + jitter(q / 20);
            addnote(melody, 1, pitch, at, at + std::max(1, len));
            at += step + jitter(q / 24);
        }
    }

    if (format == 0) {
        std::vector<timedevent> all = tempo;
        all.insert(all.end(), chords.begin(), chords.end());
        all.insert(all.end(), melody.begin(), melody.end());
        return header(0, 1, division) + tracktext(all, end);
    }
    return header(1, 3, division) + tracktext(tempo, end) + tracktext(chords, end) + tracktext(melody, end);
}

// Files of the other tests, built from bytes here.
std::vector<fixture> builtfixtures() {
    std::vector<fixture> out;
    // The three-track example of the layouts: tempo changes, a note cut by one.
    bytes t0 = tempo(0, 500000) + meta(0, 0x58, {4, 2, 24, 8}) + tempo(2880, 400000) + endoftrack(960);
    bytes t1 = ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) + ev(0, {0x90, 64, 100}) +
               ev(1440, {0x80, 64, 0}) + ev(480, {0x90, 67, 100}) + ev(960, {0x80, 67, 0}) + endoftrack(480);
    bytes t2 = ev(0, {0xC0, 5}) + ev(960, {0x90, 48, 100}) + ev(2880, {0x80, 48, 0}) + endoftrack(0);
    out.push_back({"layout-example", header(1, 3, 480) + track(t0) + track(bytes{}) + track(t1) + track(t2)});
    // A chord and a note that a tempo change cuts, in one track.
    bytes c = ev(0, {0x90, 60, 100}) + ev(0, {0x90, 64, 100}) + ev(0, {0x90, 67, 100}) +
              ev(480, {0x80, 60, 0}) + ev(0, {0x80, 64, 0}) + ev(0, {0x80, 67, 0}) + ev(0, {0x91, 72, 100}) +
              tempo(240, 400000) + ev(480, {0x81, 72, 0}) + endoftrack(0);
    out.push_back({"chord-tempo-cut", header(0, 1, 480) + track(c)});
    // A notice of rights in a later track, among notes.
    bytes r = ev(0, {0x90, 62, 100}) + meta(240, 0x02, text("Someone")) + ev(240, {0x80, 62, 0}) +
              ev(0, {0x90, 64, 100}) + ev(480, {0x80, 64, 0}) + endoftrack(0);
    out.push_back(
        {"rights-in-track", header(1, 2, 96 * 5) + track(tempo(0, 500000) + endoftrack(960)) + track(r)});
    return out;
}

// A file the reader takes, whose song lasts at most 2048 quarter notes.
// Longer ones (a seed with an event at tick 2^31) make outputs of gigabytes
// that no player is meant for.
bool playable(const bytes &file) {
    try {
        std::unique_ptr<midiseq> seq = readsmfimage(file);
        return seq->division > 0 && seq->endtick / seq->division <= 2048;
    } catch (const failure &) {
        return false;
    }
}

std::vector<fixture> allfixtures() {
    std::vector<fixture> out;
    out.push_back({"demo", readbytes(std::string(MMLSCRIBE_SOURCE_DIR) + "/examples/demo.mid")});
    for (fixture &f : builtfixtures())
        out.push_back(std::move(f));
    std::vector<std::filesystem::path> seeds;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(MMLSCRIBE_SOURCE_DIR) + "/fuzz/corpus"))
        seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    for (const auto &p : seeds) {
        const bytes b = readbytes(p.string());
        // The seed's first line is its switches; the file follows.
        fuzzcase c;
        if (!readfuzzcase(b.data(), b.size(), c) || c.filesize == 0) continue;
        bytes file(c.file, c.file + c.filesize);
        if (!playable(file)) continue;
        // Many seeds hold the same file with other switch settings, which the
        // round trip does not use: each file is played once.
        if (std::any_of(out.begin(), out.end(), [&](const fixture &f) { return f.file == file; })) continue;
        out.push_back({"seed-" + p.filename().string(), file});
    }
    std::uint64_t seed = 1;
    for (int division : {96, 120, 192, 384, 480, 1000})
        for (int format : {0, 1}) {
            out.push_back({"generated-" + std::to_string(division) + "-f" + std::to_string(format),
                           generatedpiece(division, format, seed)});
            ++seed;
        }
    return out;
}

// ---- Cutting and adapting the output ---------------------------------------

// The end of the line that starts at i: its newline outside a comment, or the
// end of the text.
std::size_t lineend(const std::string &text, std::size_t i) {
    while (i < text.size() && text[i] != '\n') {
        if (text.compare(i, 2, "/*") == 0) {
            std::size_t close = text.find("*/", i + 2);
            if (close == std::string::npos) return text.size();
            i = close + 2;
        } else {
            ++i;
        }
    }
    return i;
}

// Each line that starts with labels ("Tr00", or "Tr01Tr02" on a tempo line)
// goes, without them, to the voice of every label. Lines without a label
// (master comments, block markers, "#" lines) belong to no voice.
std::map<int, std::string> cutvoices(const std::string &text) {
    std::map<int, std::string> voices;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = lineend(text, i);
        std::vector<int> labels;
        std::size_t at = i;
        while (at + 2 < end && text.compare(at, 2, "Tr") == 0 &&
               std::isdigit(static_cast<unsigned char>(text[at + 2]))) {
            at += 2;
            int label = 0;
            while (at < end && std::isdigit(static_cast<unsigned char>(text[at])))
                label = label * 10 + (text[at++] - '0');
            labels.push_back(label);
        }
        if (text.compare(i, 1, "#") != 0)
            for (int label : labels)
                voices[label] += text.substr(at, end - at) + "\n";
        i = end + 1;
    }
    return voices;
}

// The two rewrites the compiler needs, outside comments: rest chains split
// into single rests, tempos below t4 raised to t4. With keeptempo false the
// tempo commands are left out instead, and *tempoplaces gets where each one
// stood, in 128th notes from the start of the voice.
//
// The notes are compared in a compile of the voice without its tempo
// commands: mml2smf 0.3.1 writes a tempo command (like its control and
// program commands) after the delay it holds for the rest before it, or for
// the part of the last note's length after its gate time, but never clears
// that delay, so it delays the next note once more. The comparison is in
// musical time, so leaving the tempo commands out changes nothing of what it
// compares; the compile of the output as it stands shows that every file
// compiles.
std::string adaptvoice(const std::string &voice, bool keeptempo = true,
                       std::vector<double> *tempoplaces = nullptr) {
    std::string out;
    std::size_t i = 0;
    double place = 0; // in 128th notes
    auto digits = [&](std::size_t from) {
        std::size_t j = from;
        while (j < voice.size() && std::isdigit(static_cast<unsigned char>(voice[j])))
            ++j;
        return j;
    };
    // The length of note value text ("8"), in 128th notes; no value is the
    // compiler's default length, a quarter.
    auto length = [](const std::string &value) { return value.empty() ? 32.0 : 128.0 / std::stoi(value); };
    while (i < voice.size()) {
        if (voice.compare(i, 2, "/*") == 0) {
            std::size_t close = voice.find("*/", i + 2);
            std::size_t stop = close == std::string::npos ? voice.size() : close + 2;
            out += voice.substr(i, stop - i);
            i = stop;
        } else if (voice[i] == 'r') {
            std::size_t j = digits(i + 1);
            out += voice.substr(i, j - i);
            place += length(voice.substr(i + 1, j - i - 1));
            while (j < voice.size() && voice[j] == '^') {
                std::size_t k = digits(j + 1);
                out += " r" + voice.substr(j + 1, k - j - 1);
                place += length(voice.substr(j + 1, k - j - 1));
                j = k;
            }
            i = j;
        } else if (voice[i] >= 'a' && voice[i] <= 'g') {
            std::size_t j = i + 1;
            while (j < voice.size() && (voice[j] == '+' || voice[j] == '-'))
                ++j;
            std::size_t k = digits(j);
            place += length(voice.substr(j, k - j));
            while (k < voice.size() && voice[k] == '^') {
                std::size_t m = digits(k + 1);
                place += length(voice.substr(k + 1, m - k - 1));
                k = m;
            }
            out += voice.substr(i, k - i);
            i = k;
        } else if (voice[i] == 't') {
            std::size_t j = digits(i + 1);
            std::string number = voice.substr(i + 1, j - i - 1);
            if (!keeptempo) {
                if (tempoplaces) tempoplaces->push_back(place);
            } else {
                out += !number.empty() && number.size() < 3 && std::stoi(number) < 4 ? "t4"
                                                                                     : voice.substr(i, j - i);
            }
            i = j;
        } else {
            out += voice[i++];
        }
    }
    return out;
}

// ---- Running the round trip -------------------------------------------------

// A comment line of /V at the head of the output: "/*Tr16: voice 1 of Tr00*/".
struct voicename {
    int label, voice, owner;
};

// The comment lines that open the text; fault gets the first line that
// starts like one and is not.
std::vector<voicename> readvoicenames(const std::string &text, std::string &fault) {
    std::vector<voicename> out;
    std::size_t i = 0;
    while (text.compare(i, 4, "/*Tr") == 0 && i + 4 < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[i + 4]))) {
        std::size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(i, end - i);
        voicename n{};
        char close[3] = {};
        int used = 0;
        if (std::sscanf(line.c_str(), "/*Tr%d: voice %d of Tr%d%2c%n", &n.label, &n.voice, &n.owner, close,
                        &used) != 4 ||
            std::string(close) != "*/" || static_cast<std::size_t>(used) != line.size()) {
            fault = line;
            break;
        }
        out.push_back(n);
        i = end + 1;
    }
    return out;
}

struct voiceresult {
    bool compiled = false; // the voice as written compiles
    std::string error;
    std::vector<double> tempoplaces; // where its tempo commands stand, in 128th notes
    std::vector<playednote> notes;   // played by the compile without tempo commands
};

struct fileresult {
    std::string name;
    std::string file; // base name of the converted file in the work folder
    std::int32_t division = 0;
    std::int32_t listcount = 0;
    std::map<int, std::vector<tickednote>> source; // by list index
    std::map<int, std::vector<gridnote>> ongrid;   // by list index, as /Q alone writes them
    std::vector<voicename> voicenames;             // the comment lines of /V, in order
    std::string voicenamefault;                    // a comment line that is not one
    std::map<int, voiceresult> voices;             // by output label
    bool compiled() const {
        return std::all_of(voices.begin(), voices.end(), [](const auto &v) { return v.second.compiled; });
    }
};

// The notes a compiled voice plays, with the halves of a note that a tempo
// change cut joined again: a note that starts where a tempo command stood
// and where the last note of its pitch ended.
std::vector<playednote> playednotes(const midiseq &seq, int voice, const std::vector<double> &tempoplaces) {
    std::vector<playednote> out;
    for (const tickednote &t : sourcenotes(seq, 0)) {
        double onset = t.on * 32 / compiledtimebase;
        double length = (t.off - t.on) * 8.0 / 6 * 32 / compiledtimebase;
        bool joined = false;
        for (auto it = out.rbegin(); it != out.rend(); ++it) {
            if (it->pitch != t.pitch) continue;
            bool touches = std::fabs(it->onset + it->length - onset) < eps;
            bool attempo = std::any_of(tempoplaces.begin(), tempoplaces.end(),
                                       [&](double place) { return std::fabs(place - onset) < eps; });
            if (touches && attempo) {
                it->length += length;
                joined = true;
            }
            break;
        }
        if (!joined) out.push_back({voice, t.pitch, onset, length});
    }
    return out;
}

// Converts every fixture with the switches and plays every voice back. Files
// the program does not convert (exit status other than 0) are left out.
std::vector<fileresult> roundtrip(const std::vector<std::string> &switches) {
    std::vector<fixture> fixtures = allfixtures();
    std::string folder = newtempfolder();
    std::vector<fileresult> results;
    std::string list;
    std::vector<std::pair<std::size_t, int>> jobs; // result index, label
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        std::string name = "f" + std::to_string(f);
        writefile(folder, name + ".mid", fixtures[f].file);
        std::vector<std::string> args = switches;
        args.push_back(name + ".mid");
        runresult run = runnative(folder, args);
        if (run.status != 0) continue;
        fileresult r;
        r.name = fixtures[f].name;
        r.file = name;
        std::unique_ptr<midiseq> seq = readsmfimage(fixtures[f].file);
        r.division = seq->division;
        r.listcount = seq->listcount;
        for (std::int32_t l = 0; l < seq->listcount; ++l) {
            std::vector<tickednote> notes = sourcenotes(*seq, l);
            if (!notes.empty()) r.source[l] = std::move(notes);
            std::vector<gridnote> written = gridnotes(*seq, l, seq->division);
            if (!written.empty()) r.ongrid[l] = std::move(written);
        }
        std::string text = readfile(folder + "/" + name + ".mid.mml");
        r.voicenames = readvoicenames(text, r.voicenamefault);
        std::map<int, std::string> voices = cutvoices(text);
        for (const auto &[label, text] : voices) {
            std::string voicename = name + "-" + std::to_string(label);
            std::string adapted = adaptvoice(text);
            writefile(folder, voicename + ".mml", bytes(adapted.begin(), adapted.end()));
            list += folder + "/" + voicename + ".mml\t" + folder + "/" + voicename + ".out.mid\n";
            std::string notempo = adaptvoice(text, false, &r.voices[label].tempoplaces);
            writefile(folder, voicename + ".notes.mml", bytes(notempo.begin(), notempo.end()));
            list += folder + "/" + voicename + ".notes.mml\t" + folder + "/" + voicename + ".notes.mid\n";
            jobs.push_back({results.size(), label});
        }
        results.push_back(std::move(r));
    }
    writefile(folder, "list", bytes(list.begin(), list.end()));
    runresult node =
        runcommand(folder, {nodeprogram(), std::string(MMLSCRIBE_SOURCE_DIR) + "/tests/roundtrip/compile.mjs",
                            mml2smfmodule(), folder + "/list"});
    if (node.status != 0) throw std::runtime_error("compile.mjs failed: " + node.err);
    for (const auto &[index, label] : jobs) {
        fileresult &r = results[index];
        voiceresult &v = r.voices[label];
        std::string voicename = r.file + "-" + std::to_string(label);
        bool found = false;
        std::string compiled = readfile(folder + "/" + voicename + ".out.mid", &found);
        if (!found) {
            v.error = readfile(folder + "/" + voicename + ".out.mid.err");
            continue;
        }
        std::string played = readfile(folder + "/" + voicename + ".notes.mid", &found);
        if (!found) {
            v.error = "without its tempo commands: " + readfile(folder + "/" + voicename + ".notes.mid.err");
            continue;
        }
        try {
            readsmfimage(bytes(compiled.begin(), compiled.end()));
            std::unique_ptr<midiseq> seq = readsmfimage(bytes(played.begin(), played.end()));
            v.notes = playednotes(*seq, label, v.tempoplaces);
            v.compiled = true;
        } catch (const failure &f) {
            v.error = "the compiled file does not read: " + f.message;
        }
    }
    // MMLSCRIBE_ROUNDTRIP_KEEP=1 keeps the converted files and the voices
    // for a look at a mismatch.
    if (env("MMLSCRIBE_ROUNDTRIP_KEEP").empty())
        std::filesystem::remove_all(folder);
    else
        std::cout << "round trip: files kept in " << folder << "\n";
    return results;
}

// ---- Matching ---------------------------------------------------------------

// What is wrong with the comment lines of r, or empty: one line for each
// extra voice of the output (labels from listcount on), in order of label,
// naming a list of the file, the voices of each list numbered from 1.
std::string voicenamefaults(const fileresult &r) {
    if (!r.voicenamefault.empty()) return r.name + ": \"" + r.voicenamefault + "\" is no voice name\n";
    std::vector<int> extra;
    for (const auto &[label, v] : r.voices)
        if (label >= r.listcount) extra.push_back(label);
    std::string out;
    if (extra.size() != r.voicenames.size())
        out += r.name + ": " + std::to_string(extra.size()) + " extra voices, " +
               std::to_string(r.voicenames.size()) + " voice names\n";
    std::map<int, int> voices; // per list, the voices named so far
    for (std::size_t k = 0; k < r.voicenames.size(); ++k) {
        const voicename &n = r.voicenames[k];
        std::string line = r.name + ": voice name of Tr" + std::to_string(n.label);
        if (n.label != r.listcount + static_cast<int>(k)) out += line + " out of order\n";
        if (n.owner < 0 || n.owner >= r.listcount || r.source.count(n.owner) == 0)
            out += line + " names Tr" + std::to_string(n.owner) + ", which has no notes\n";
        if (n.voice != ++voices[n.owner]) out += line + " has voice number " + std::to_string(n.voice) + "\n";
    }
    return out;
}

double at128(std::int32_t tick, std::int32_t division) { return tick * 32.0 / division; }

struct figures {
    int files = 0, compiledfiles = 0;
    int notes = 0, atplace = 0, onsetatplace = 0, unmatched = 0;
    std::string report() const {
        std::ostringstream s;
        s << compiledfiles << "/" << files << " files compiled; " << notes << " source notes, " << atplace
          << " (" << std::fixed;
        s.precision(1);
        s << (notes ? 100.0 * atplace / notes : 0) << "%) played at their place with their length, "
          << onsetatplace << " (" << (notes ? 100.0 * onsetatplace / notes : 0)
          << "%) starting at their place";
        return s.str();
    }
};

// Matches every source note of list l against the voices in its set: the
// list's own label, and with extra voices those that the voice names give
// to the list. Returns the source notes that found no note of their pitch,
// onset within half a 128th and length within one 128th (a true length below
// a 128th counting as one), and the played notes that no source note took.
struct matchresult {
    int atplace = 0, onsetatplace = 0, unmatched = 0;
    std::vector<std::string> misses;
};

matchresult matchfile(const fileresult &r, bool extravoices) {
    matchresult m;
    std::map<int, std::vector<bool>> used;
    for (const auto &[label, v] : r.voices)
        used[label].assign(v.notes.size(), false);
    for (const auto &[list, notes] : r.source) {
        std::vector<int> set{list};
        if (extravoices)
            for (const voicename &n : r.voicenames)
                if (n.owner == list) set.push_back(n.label);
        for (const tickednote &n : notes) {
            double onset = at128(n.on, r.division);
            double length = std::max(1.0, at128(n.off, r.division) - onset);
            int bestlabel = -1;
            std::size_t best = 0;
            bool onsetonly = false;
            for (int label : set) {
                auto v = r.voices.find(label);
                if (v == r.voices.end()) continue;
                for (std::size_t k = 0; k < v->second.notes.size(); ++k) {
                    const playednote &p = v->second.notes[k];
                    if (used[label][k] || p.pitch != n.pitch || std::fabs(p.onset - onset) > 0.5 + eps)
                        continue;
                    onsetonly = true;
                    if (std::fabs(p.length - length) > 1 + eps) continue;
                    bestlabel = label;
                    best = k;
                    break;
                }
                if (bestlabel >= 0) break;
            }
            if (onsetonly) ++m.onsetatplace;
            if (bestlabel >= 0) {
                used[bestlabel][best] = true;
                ++m.atplace;
            } else if (m.misses.size() < 5) {
                std::ostringstream s;
                s << r.name << ": list " << list << " note " << n.pitch << " at tick " << n.on << " (128th "
                  << onset << ", length " << length << ")"
                  << (onsetonly ? " plays with another length" : " is not played there");
                m.misses.push_back(s.str());
            }
        }
    }
    for (const auto &[label, v] : r.voices)
        for (std::size_t k = 0; k < v.notes.size(); ++k) {
            if (used[label][k]) continue;
            ++m.unmatched;
            if (m.misses.size() < 10)
                m.misses.push_back(r.name + ": voice Tr" + std::to_string(label) + " plays note " +
                                   std::to_string(v.notes[k].pitch) + " at 128th " +
                                   std::to_string(v.notes[k].onset) + ", which no source note took");
        }
    return m;
}

figures measure(const std::vector<fileresult> &results, bool extravoices, std::vector<std::string> *misses) {
    figures f;
    for (const fileresult &r : results) {
        ++f.files;
        if (!r.compiled()) continue;
        ++f.compiledfiles;
        matchresult m = matchfile(r, extravoices);
        for (const auto &[list, notes] : r.source)
            f.notes += static_cast<int>(notes.size());
        f.atplace += m.atplace;
        f.onsetatplace += m.onsetatplace;
        f.unmatched += m.unmatched;
        if (misses) misses->insert(misses->end(), m.misses.begin(), m.misses.end());
    }
    return f;
}

// The voices the compiler rejected, one line each.
std::string compilefailures(const std::vector<fileresult> &results) {
    std::string out;
    for (const fileresult &r : results)
        for (const auto &[label, v] : r.voices) {
            if (v.compiled) continue;
            out += r.name + " voice Tr" + std::to_string(label) + ": " + v.error.substr(0, 200) + "\n";
        }
    return out;
}

// ---- /M: the output compiled whole ------------------------------------------

// Whether the installed compiler has the two mends of .ci/roundtrip, which
// /M output needs (tests/roundtrip/mend.mjs).
std::string unmended() {
    bool found = false;
    std::string text = readfile(mml2smfmodule(), &found);
    if (!found) return "mml2smf is not installed at " + mml2smfmodule();
    std::size_t mends = 0;
    for (std::size_t at = text.find("mmlscribe mend"); at != std::string::npos;
         at = text.find("mmlscribe mend", at + 1))
        ++mends;
    return mends == 2 ? "" : "mml2smf at " + mml2smfmodule() + " lacks the mends of tests/roundtrip/mend.mjs";
}

#define NEEDMENDEDCLIENT()                                                                                   \
    do {                                                                                                     \
        NEEDCLIENT();                                                                                        \
        std::string why = unmended();                                                                        \
        if (!why.empty()) {                                                                                  \
            if (required()) FAIL() << why;                                                                   \
            GTEST_SKIP() << why;                                                                             \
        }                                                                                                    \
    } while (0)

// What a file plays, by MIDI channel, with times in 128th notes.
struct mnote {
    int channel, pitch, velocity;
    double onset, length;
};
struct mevent {
    int channel, kind, number, value; // kind 3 controller (below 120), 4 program, 5 channel pressure
    double place;
};
struct mtempo {
    double place;
    std::uint32_t microseconds;
};
struct mplayed {
    std::vector<mnote> notes;
    std::vector<mevent> events;
    std::vector<mtempo> tempos;
    int pitchbends = 0;
};

std::uint32_t bigendian(const midievent &e) {
    std::uint32_t v = 0;
    for (std::int32_t i = 0; i < e.length; ++i)
        v = (v << 8) | e.data[i];
    return v;
}

// Reads every list of seq: the channel of a message from its status byte,
// or for running status from the message before it in the list; notes
// paired as /V pairs them (a note-off ends the oldest sounding note of its
// channel and number that began no later; one never ended lasts to the
// end); messages with a data byte of 128 or more are skipped, as /M skips
// them.
mplayed readplayed(const midiseq &seq, double ticksper128) {
    mplayed p;
    auto place = [&](std::int32_t tick) { return tick / ticksper128; };
    auto tempoof = [&](const midievent &e) {
        if (e.metatype == 0x51) p.tempos.push_back({place(e.tick), bigendian(e)});
    };
    for (std::size_t i = 0; i < seq.master.count; ++i)
        tempoof(eventof(seq.image, seq.master.records[i]));
    for (std::int32_t l = 0; l < seq.listcount; ++l) {
        const eventlist &list = seq.lists[static_cast<std::size_t>(l)];
        int channel = 0;
        std::map<int, std::vector<std::size_t>> sounding; // channel * 128 + pitch: notes, oldest first
        std::size_t first = p.notes.size();
        for (std::size_t i = 0; i < list.count; ++i) {
            const eventrecord &r = list.records[i];
            const midievent e = eventof(seq.image, r);
            if (e.metatype >= 0) {
                tempoof(e);
                continue;
            }
            if (e.kind == 7) continue;
            const std::size_t at = dataoffset(r);
            if (seq.image.data()[at - 1] >= 0x80) channel = seq.image.data()[at - 1] & 0x0F;
            if (std::any_of(e.data, e.data + e.length, [](unsigned char b) { return b >= 0x80; })) continue;
            if (e.kind == 1) {
                sounding[channel * 128 + e.data[0]].push_back(p.notes.size());
                p.notes.push_back({channel, e.data[0], e.data[1], place(e.tick), -1});
            } else if (e.kind == 0) {
                std::vector<std::size_t> &queue = sounding[channel * 128 + e.data[0]];
                if (queue.empty() || p.notes[queue.front()].onset > place(e.tick)) continue;
                mnote &n = p.notes[queue.front()];
                n.length = place(e.tick) - n.onset;
                queue.erase(queue.begin());
            } else if ((e.kind == 3 && e.data[0] < 120) || e.kind == 4 || e.kind == 5) {
                p.events.push_back({channel, e.kind, e.kind == 3 ? e.data[0] : 0,
                                    e.kind == 3 ? e.data[1] : e.data[0], place(e.tick)});
            } else if (e.kind == 6) {
                ++p.pitchbends;
            }
        }
        for (std::size_t k = first; k < p.notes.size(); ++k)
            if (p.notes[k].length < 0) p.notes[k].length = place(seq.endtick) - p.notes[k].onset;
    }
    return p;
}

// The files counted in the characters per note: real-world-like ones
// (sequenced songs, drums, triplets, the demo), and, as a figure of their
// own, the humanized pieces, whose every onset lies off the grid by up to a
// 48th note.
enum class counted { no, reallike, humanized };

struct mfixture {
    std::string name;
    bytes file;
    counted as;
};

// Eighth-note triplets in a melody and quarter-note triplets in chords,
// with changing velocities, for four measures, and a change of tempo.
bytes tripletpiece(int division) {
    auto at = [&](std::int64_t thirds) {
        return static_cast<std::int32_t>((2 * thirds * division + 3) / 6); // thirds of a quarter, rounded
    };
    std::vector<timedevent> melody, chords;
    for (int k = 0; k < 48; ++k) {
        auto pitch = static_cast<unsigned char>(60 + (k * 5) % 17);
        auto velocity = static_cast<unsigned char>(60 + (k * 7) % 50);
        melody.push_back({at(k), 2, {0x90, pitch, velocity}});
        melody.push_back({at(k + 1), 0, {0x80, pitch, 0}});
    }
    for (int k = 0; k < 24; ++k)
        for (unsigned char root : {48, 52, 55}) {
            auto pitch = static_cast<unsigned char>(root + (k % 3));
            chords.push_back({at(2 * k), 2, {0x91, pitch, 80}});
            chords.push_back({at(2 * k + 2), 0, {0x81, pitch, 0}});
        }
    std::vector<timedevent> tempo{{0, 1, bytes{0xFF, 0x51, 3} + be(500000, 3)},
                                  {at(24), 1, bytes{0xFF, 0x51, 3} + be(450000, 3)}};
    const std::int32_t end = at(48);
    return header(1, 3, division) + tracktext(tempo, end) + tracktext(melody, end) + tracktext(chords, end);
}

// A drum kit on channel 10 (kicks of no length at all, snares, hi-hats of
// changing velocity) under a bass line with a program change.
bytes drumpiece() {
    const int q = 480;
    std::vector<timedevent> t{{0, 1, {0xC0, 33}}, {0, 1, {0xC9, 0}}};
    for (int beat = 0; beat < 16; ++beat) {
        t.push_back({beat * q, 2, {0x99, 36, 120}});
        t.push_back({beat * q, 3, {0x89, 36, 0}});
        if (beat % 2 == 1) {
            t.push_back({beat * q, 2, {0x99, 38, 100}});
            t.push_back({beat * q + 60, 0, {0x89, 38, 0}});
        }
        for (int half = 0; half < 2; ++half) {
            const std::int32_t on = beat * q + half * q / 2;
            t.push_back({on, 2, {0x99, 42, static_cast<unsigned char>(half == 0 ? 90 : 60)}});
            t.push_back({on + 30, 0, {0x89, 42, 0}});
        }
        auto pitch = static_cast<unsigned char>(36 + (beat * 7) % 12);
        t.push_back({beat * q, 2, {0x90, pitch, 100}});
        t.push_back({beat * q + q * 3 / 4, 0, {0x80, pitch, 0}});
    }
    return header(0, 1, q) + tracktext(t, 16 * q);
}

// Long notes under controller curves: modulation every 10 ticks,
// expression every 15, channel pressure every 40, and pitch bends every 5
// (which have no command and are counted).
bytes curvepiece() {
    const int q = 480;
    std::vector<timedevent> t{{0, 1, {0xB0, 7, 110}}, {0, 1, {0xB0, 10, 20}}};
    for (int k = 0; k < 8; ++k) {
        auto pitch = static_cast<unsigned char>(60 + k);
        t.push_back({k * 2 * q, 2, {0x90, pitch, static_cast<unsigned char>(70 + 5 * k)}});
        t.push_back({k * 2 * q + 2 * q - 7, 0, {0x80, pitch, 0}});
    }
    for (int tick = 0; tick < 16 * q; tick += 5) {
        if (tick % 10 == 0) t.push_back({tick, 1, {0xB0, 1, static_cast<unsigned char>((tick / 10) % 128)}});
        if (tick % 15 == 0)
            t.push_back({tick, 1, {0xB0, 11, static_cast<unsigned char>(127 - (tick / 15) % 64)}});
        if (tick % 40 == 0) t.push_back({tick, 1, {0xD0, static_cast<unsigned char>((tick / 40) % 100)}});
        t.push_back(
            {tick, 1, {0xE0, static_cast<unsigned char>(tick % 128), static_cast<unsigned char>(64)}});
    }
    return header(0, 1, q) + tracktext(t, 16 * q);
}

// Sixteen tracks on the sixteen channels (channel 10 drums), each with its
// program, volume and pan, notes of changing velocity, chords in some, and
// a tempo track with changes.
bytes sixteenpiece(std::uint64_t seed) {
    lcg rng{seed};
    const int q = 96;
    const std::int32_t end = 16 * q;
    bytes out = header(1, 17, q);
    std::vector<timedevent> tempo{{0, 1, bytes{0xFF, 0x51, 3} + be(500000, 3)},
                                  {5 * q + 7, 1, bytes{0xFF, 0x51, 3} + be(612345, 3)},
                                  {11 * q, 1, bytes{0xFF, 0x51, 3} + be(380000, 3)}};
    out = out + tracktext(tempo, end);
    for (int ch = 0; ch < 16; ++ch) {
        auto c = static_cast<unsigned char>(ch);
        std::vector<timedevent> t{
            {0, 1, bytes{0xFF, 0x03, 5} + text("Part" + std::string(1, char('A' + ch)))},
            {0, 1, {static_cast<unsigned char>(0xC0 | c), static_cast<unsigned char>(ch * 7)}},
            {0, 1, {static_cast<unsigned char>(0xB0 | c), 7, static_cast<unsigned char>(80 + ch)}},
            {0, 1, {static_cast<unsigned char>(0xB0 | c), 10, static_cast<unsigned char>(ch * 8)}}};
        for (std::int32_t at = rng.range(0, q / 2); at < end - q;) {
            int size = ch % 4 == 0 ? rng.range(1, 3) : 1;
            std::int32_t length = q * rng.range(1, 4) / 2 + rng.range(-3, 3);
            for (int k = 0; k < size; ++k) {
                auto pitch =
                    static_cast<unsigned char>(ch == 9 ? 35 + rng.range(0, 12) : 40 + 2 * ch + 4 * k);
                auto velocity = static_cast<unsigned char>(rng.range(40, 120));
                t.push_back({at, 2, {static_cast<unsigned char>(0x90 | c), pitch, velocity}});
                t.push_back({at + std::max(1, length), 0, {static_cast<unsigned char>(0x80 | c), pitch, 0}});
            }
            at += std::max(1, length + rng.range(-2, q / 3));
        }
        out = out + tracktext(t, end);
    }
    return out;
}

// A sequenced song of eight measures, as notation programs and step
// sequencers write them: a melody of common note values a few ticks short of
// their full length, with accents and an expression change per measure;
// block chords; a staccato bass; a drum pattern on channel 10; programs,
// volumes and pans at the start, and a change of tempo.
bytes songpiece(int division, std::uint64_t seed) {
    lcg rng{seed};
    const int q = division;
    const std::int32_t end = 32 * q;
    auto control = [](int channel, int number, int value) {
        return bytes{static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(number),
                     static_cast<unsigned char>(value)};
    };
    auto note = [](std::vector<timedevent> &t, int channel, int pitch, int velocity, std::int32_t on,
                   std::int32_t off) {
        t.push_back({on,
                     2,
                     {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(pitch),
                      static_cast<unsigned char>(velocity)}});
        t.push_back(
            {off, 0, {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(pitch), 0}});
    };
    std::vector<timedevent> conductor{{0, 1, bytes{0xFF, 0x58, 4, 4, 2, 24, 8}},
                                      {0, 1, bytes{0xFF, 0x51, 3} + be(500000, 3)},
                                      {16 * q, 1, bytes{0xFF, 0x51, 3} + be(461538, 3)}};
    std::vector<timedevent> melody{
        {0, 1, {0xC0, 73}}, {0, 1, control(0, 7, 100)}, {0, 1, control(0, 10, 70)}};
    const int scale[] = {0, 2, 4, 5, 7, 9, 11, 12};
    const std::int32_t steps[] = {q / 2, q / 2, q, q / 2, q / 4, q / 4, q * 3 / 2, q / 2};
    for (std::int32_t at = 0, k = 0; at < end; ++k) {
        const std::int32_t step = steps[rng.range(0, 7)];
        if (at % (4 * q) == 0) melody.push_back({at, 1, control(0, 11, 90 + 5 * (at / (4 * q)) % 30)});
        const int pitch = 72 + scale[rng.range(0, 7)] - (rng.range(0, 3) == 0 ? 12 : 0);
        const int velocity = at % (4 * q) == 0 ? 110 : 96;
        if (rng.range(0, 7) != 0) note(melody, 0, pitch, velocity, at, at + step - q / 48);
        at += step;
        (void)k;
    }
    std::vector<timedevent> chords{{0, 1, {0xC1, 0}}, {0, 1, control(1, 7, 80)}, {0, 1, control(1, 10, 40)}};
    const int roots[] = {48, 53, 55, 48, 45, 50, 55, 48};
    for (int m = 0; m < 8; ++m)
        for (int h = 0; h < 2; ++h)
            for (int third : {0, 4, 7})
                note(chords, 1, roots[m] + third, 80, m * 4 * q + h * 2 * q, m * 4 * q + h * 2 * q + 2 * q);
    std::vector<timedevent> bass{{0, 1, {0xC2, 33}}, {0, 1, control(2, 7, 110)}};
    for (int m = 0; m < 8; ++m)
        for (int b = 0; b < 8; ++b) {
            const std::int32_t on = m * 4 * q + b * q / 2;
            note(bass, 2, roots[m] - 12 + (b % 4 == 3 ? 7 : 0), 90, on, on + q / 4);
        }
    std::vector<timedevent> drums{{0, 1, control(9, 7, 120)}};
    for (int beat = 0; beat < 32; ++beat) {
        const std::int32_t on = beat * q;
        note(drums, 9, beat % 2 == 0 ? 36 : 38, 100, on, on + q / 8);
        for (int h = 0; h < 2; ++h)
            note(drums, 9, 42, h == 0 ? 80 : 60, on + h * q / 2, on + h * q / 2 + q / 8);
    }
    return header(1, 5, division) + tracktext(conductor, end) + tracktext(melody, end) +
           tracktext(chords, end) + tracktext(bass, end) + tracktext(drums, end);
}

std::vector<mfixture> mfixtures() {
    std::vector<mfixture> out;
    for (fixture &f : allfixtures()) {
        // The seeds that measure the cost of many voices give a compiler of
        // quadratic appends a thousand tracks of thousands of commands.
        if (f.name.rfind("seed-cost-", 0) == 0) continue;
        const counted as = f.name == "demo"                     ? counted::reallike
                           : f.name.rfind("generated-", 0) == 0 ? counted::humanized
                                                                : counted::no;
        out.push_back({f.name, std::move(f.file), as});
    }
    for (int division : {96, 120, 480, 1000})
        out.push_back({"triplets-" + std::to_string(division), tripletpiece(division), counted::reallike});
    out.push_back({"drums", drumpiece(), counted::reallike});
    out.push_back({"curves", curvepiece(), counted::no});
    out.push_back({"sixteen", sixteenpiece(7), counted::reallike});
    for (int division : {96, 480, 960})
        out.push_back({"song-" + std::to_string(division), songpiece(division, 3), counted::reallike});
    return out;
}

struct mresult {
    std::string name;
    counted as = counted::no;
    std::string text;  // the output
    std::string error; // the compiler's, or a fault of the compiled file
    mplayed source, played;
    std::size_t sourcenotes = 0;
};

// Converts every fixture with /M and the switches, and compiles each output
// whole. Files the program does not convert are left out.
std::vector<mresult> mroundtrip(const std::vector<std::string> &switches) {
    std::vector<mfixture> fixtures = mfixtures();
    std::string folder = newtempfolder();
    std::vector<mresult> results;
    std::string list;
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        std::string name = "m" + std::to_string(f);
        writefile(folder, name + ".mid", fixtures[f].file);
        std::vector<std::string> args{"/M"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(name + ".mid");
        if (runnative(folder, args).status != 0) continue;
        mresult r;
        r.name = fixtures[f].name;
        r.as = fixtures[f].as;
        r.text = readfile(folder + "/" + name + ".mid.mml");
        std::unique_ptr<midiseq> seq = readsmfimage(fixtures[f].file);
        r.source = readplayed(*seq, seq->division / 32.0);
        r.sourcenotes = r.source.notes.size();
        list += folder + "/" + name + ".mid.mml\t" + folder + "/" + name + ".out.mid\n";
        r.error = name; // until compiled
        results.push_back(std::move(r));
    }
    writefile(folder, "list", bytes(list.begin(), list.end()));
    runresult node =
        runcommand(folder, {nodeprogram(), std::string(MMLSCRIBE_SOURCE_DIR) + "/tests/roundtrip/compile.mjs",
                            mml2smfmodule(), folder + "/list"});
    if (node.status != 0) throw std::runtime_error("compile.mjs failed: " + node.err);
    for (mresult &r : results) {
        const std::string base = folder + "/" + r.error;
        bool found = false;
        std::string compiled = readfile(base + ".out.mid", &found);
        if (!found) {
            r.error = "does not compile: " + readfile(base + ".out.mid.err");
            continue;
        }
        r.error.clear();
        try {
            std::unique_ptr<midiseq> seq = readsmfimage(bytes(compiled.begin(), compiled.end()));
            r.played = readplayed(*seq, compiledtimebase / 32);
        } catch (const failure &f) {
            r.error = "the compiled file does not read: " + f.message;
        }
    }
    if (env("MMLSCRIBE_ROUNDTRIP_KEEP").empty())
        std::filesystem::remove_all(folder);
    else
        std::cout << "round trip: files kept in " << folder << "\n";
    return results;
}

// Matches what the source plays against what the compiled file plays: each
// source note to an unused played note of its channel, pitch and velocity
// with the onset within onsetbound and the length within lengthbound; each
// program, controller and pressure to an unused one of its channel, kind,
// number and value within onsetbound of its place; each tempo change to one
// of the nearest whole tempo (as the compiler stores it) at its place.
// Everything left over on either side is a miss.
struct mmatch {
    int notes = 0, notesplayed = 0, events = 0, eventsplayed = 0, tempos = 0, temposplayed = 0;
    int extra = 0; // played without a source
    std::vector<std::string> misses;
};

void miss(mmatch &m, const std::string &what) {
    if (m.misses.size() < 12) m.misses.push_back(what);
}

void matchm(const mresult &r, double onsetbound, double lengthbound, mmatch &m) {
    std::ostringstream where;
    // The played notes and events by what must match exactly, so that each
    // source one looks only at its candidates.
    std::map<std::tuple<int, int, int>, std::vector<std::size_t>> notesby, eventsby;
    for (std::size_t k = 0; k < r.played.notes.size(); ++k) {
        const mnote &p = r.played.notes[k];
        notesby[{p.channel, p.pitch, p.velocity}].push_back(k);
    }
    for (std::size_t k = 0; k < r.played.events.size(); ++k) {
        const mevent &p = r.played.events[k];
        eventsby[{p.channel * 8 + p.kind, p.number, p.value}].push_back(k);
    }
    const std::vector<std::size_t> nothing;
    auto candidates = [&](const auto &by,
                          const std::tuple<int, int, int> &key) -> const std::vector<std::size_t> & {
        auto found = by.find(key);
        return found == by.end() ? nothing : found->second;
    };
    // Each source note, in order of onset, takes the earliest unused played
    // note that fits, with the played notes of a key in order of onset: of
    // two notes of one pitch a few units apart, each may be played a unit
    // off towards the other, and the earlier must not take the later's.
    for (auto &[key, played] : notesby)
        std::stable_sort(played.begin(), played.end(), [&](std::size_t a, std::size_t b) {
            return r.played.notes[a].onset < r.played.notes[b].onset;
        });
    std::vector<std::size_t> sources(r.source.notes.size());
    for (std::size_t k = 0; k < sources.size(); ++k)
        sources[k] = k;
    std::stable_sort(sources.begin(), sources.end(), [&](std::size_t a, std::size_t b) {
        return r.source.notes[a].onset < r.source.notes[b].onset;
    });
    std::vector<bool> used(r.played.notes.size(), false);
    for (const std::size_t source : sources) {
        const mnote &n = r.source.notes[source];
        ++m.notes;
        bool hit = false;
        for (std::size_t k : candidates(notesby, {n.channel, n.pitch, n.velocity})) {
            if (hit) break;
            const mnote &p = r.played.notes[k];
            if (used[k] || p.channel != n.channel || p.pitch != n.pitch || p.velocity != n.velocity ||
                std::fabs(p.onset - n.onset) > onsetbound + eps ||
                std::fabs(p.length - n.length) > lengthbound + eps)
                continue;
            used[k] = hit = true;
        }
        if (hit)
            ++m.notesplayed;
        else
            miss(m, r.name + ": note " + std::to_string(n.pitch) + " of channel " +
                        std::to_string(n.channel + 1) + " at 128th " + std::to_string(n.onset) + " (length " +
                        std::to_string(n.length) + ", velocity " + std::to_string(n.velocity) +
                        ") is not played");
    }
    for (std::size_t k = 0; k < used.size(); ++k)
        if (!used[k]) {
            ++m.extra;
            miss(m, r.name + ": note " + std::to_string(r.played.notes[k].pitch) + " at 128th " +
                        std::to_string(r.played.notes[k].onset) + " is played but not in the source");
        }
    std::vector<bool> eventused(r.played.events.size(), false);
    for (const mevent &e : r.source.events) {
        ++m.events;
        bool hit = false;
        for (std::size_t k : candidates(eventsby, {e.channel * 8 + e.kind, e.number, e.value})) {
            if (hit) break;
            const mevent &p = r.played.events[k];
            if (eventused[k] || p.channel != e.channel || p.kind != e.kind || p.number != e.number ||
                p.value != e.value || std::fabs(p.place - e.place) > onsetbound + eps)
                continue;
            eventused[k] = hit = true;
        }
        if (hit)
            ++m.eventsplayed;
        else
            miss(m, r.name + ": event of kind " + std::to_string(e.kind) + " (" + std::to_string(e.number) +
                        ", " + std::to_string(e.value) + ") of channel " + std::to_string(e.channel + 1) +
                        " at 128th " + std::to_string(e.place) + " is not played");
    }
    for (std::size_t k = 0; k < eventused.size(); ++k)
        if (!eventused[k]) {
            ++m.extra;
            miss(m, r.name + ": an event at 128th " + std::to_string(r.played.events[k].place) +
                        " is played but not in the source");
        }
    std::vector<bool> tempoused(r.played.tempos.size(), false);
    for (const mtempo &t : r.source.tempos) {
        ++m.tempos;
        constexpr std::uint64_t minute = 60000000;
        std::uint64_t bpm = t.microseconds == 0
                                ? minute
                                : (2 * minute + t.microseconds) / (2 * std::uint64_t{t.microseconds});
        bpm = std::clamp<std::uint64_t>(bpm, 4, minute);
        const auto stored = static_cast<std::uint32_t>(minute / bpm);
        bool hit = false;
        for (std::size_t k = 0; k < r.played.tempos.size() && !hit; ++k)
            if (!tempoused[k] && r.played.tempos[k].microseconds == stored &&
                std::fabs(r.played.tempos[k].place - t.place) <= onsetbound + eps)
                tempoused[k] = hit = true;
        if (hit)
            ++m.temposplayed;
        else
            miss(m, r.name + ": tempo " + std::to_string(bpm) + " at 128th " + std::to_string(t.place) +
                        " is not played");
    }
    for (bool u : tempoused)
        if (!u) ++m.extra;
}

// Characters per source note, white space not counted, for each file that
// has notes and is counted.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
}

std::vector<double> charspernote(const std::vector<mresult> &results, counted as) {
    std::vector<double> out;
    for (const mresult &r : results) {
        if (r.as != as || r.sourcenotes == 0) continue;
        const auto chars = std::count_if(r.text.begin(), r.text.end(),
                                         [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
        out.push_back(static_cast<double>(chars) / static_cast<double>(r.sourcenotes));
        if (!env("MMLSCRIBE_ROUNDTRIP_VERBOSE").empty())
            std::cout << "  " << r.name << ": " << out.back() << " characters per note\n";
    }
    return out;
}

// Plays every fixture with /M and the switches; the grid unit in 128ths
// sets the bounds: onsets and places within half a 128th, or half a unit of
// a coarser grid, lengths within a 128th, or one unit.
void checkmroundtrip(const std::vector<std::string> &switches, double unit, const std::string &label) {
    std::vector<mresult> results = mroundtrip(switches);
    mmatch m;
    std::string failures;
    int files = 0;
    for (const mresult &r : results) {
        ++files;
        if (!r.error.empty()) {
            failures += r.name + ": " + r.error.substr(0, 300) + "\n";
            continue;
        }
        matchm(r, std::max(0.5, unit / 2), std::max(1.0, unit), m);
    }
    std::vector<double> perfile = charspernote(results, counted::reallike);
    std::vector<double> humanized = charspernote(results, counted::humanized);
    std::cout << "round trip, " << label << ": " << files << " files, " << m.notesplayed << " of " << m.notes
              << " notes, " << m.eventsplayed << " of " << m.events
              << " programs, controllers and pressures, " << m.temposplayed << " of " << m.tempos
              << " tempi at their place; " << m.extra << " played without a source; characters per note over "
              << perfile.size() << " real-world-like files: median " << median(perfile) << ", highest "
              << (perfile.empty() ? 0 : *std::max_element(perfile.begin(), perfile.end())) << "; over "
              << humanized.size() << " humanized files: median " << median(humanized) << "\n";
    EXPECT_EQ(failures, "");
    EXPECT_GT(files, 50);
    EXPECT_EQ(m.notesplayed, m.notes);
    EXPECT_EQ(m.eventsplayed, m.events);
    EXPECT_EQ(m.temposplayed, m.tempos);
    EXPECT_EQ(m.extra, 0);
    EXPECT_LE(median(perfile), 7.0);
    std::string all;
    for (const std::string &line : m.misses)
        all += line + "\n";
    EXPECT_EQ(all, "");
}

// ---- The tests --------------------------------------------------------------

TEST(RoundTripAdapt, CutsVoicesAndAdaptsOnlyWhatTheCompilerLacks) {
    std::string text = "Tr00 o4c4^8 r4^8^16 /*Text r4^8 t2*/\n"
                       "Tr00Tr01 t3\n"
                       "/*Time 4/4*/\n"
                       "#MAKER Someone*/\n"
                       "Tr01 r2 o3a+16 /*Text a\nb*/ t120\n"
                       "\n/*1:01:000*/\n";
    std::map<int, std::string> voices = cutvoices(text);
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(adaptvoice(voices[0]), " o4c4^8 r4 r8 r16 /*Text r4^8 t2*/\n t4\n");
    EXPECT_EQ(adaptvoice(voices[1]), " t4\n r2 o3a+16 /*Text a\nb*/ t120\n");
    // For the note comparison the tempo commands go, and their places are kept.
    std::vector<double> places;
    EXPECT_EQ(adaptvoice(voices[0], false, &places), " o4c4^8 r4 r8 r16 /*Text r4^8 t2*/\n \n");
    EXPECT_EQ(places, std::vector<double>{104});
    places.clear();
    EXPECT_EQ(adaptvoice(voices[1], false, &places), " \n r2 o3a+16 /*Text a\nb*/ \n");
    EXPECT_EQ(places, (std::vector<double>{0, 72}));
}

TEST(RoundTripAdapt, GridNotesPushAsTheWriterDoes) {
    // Timebase 96, three ticks a 128th. Two notes of one tick push: the second
    // starts a 128th late, and the rest after them takes the push back. A
    // chord keeps only its last note; a note-off at its note-on's tick is
    // ignored; the note still sounding when the list runs out is not written.
    bytes t = ev(0, {0x90, 60, 100}) + ev(1, {0x80, 60, 0}) + ev(0, {0x90, 62, 100}) + ev(1, {0x80, 62, 0}) +
              ev(10, {0x90, 64, 100}) + ev(0, {0x90, 67, 100}) + ev(0, {0x80, 67, 0}) +
              ev(20, {0x90, 69, 100}) + endoftrack(96);
    std::unique_ptr<midiseq> seq = readsmfimage(header(0, 1, 96) + track(t));
    std::vector<gridnote> notes = gridnotes(*seq, 0, 96);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].pitch, 60);
    EXPECT_EQ(notes[0].pushed, 0);
    EXPECT_EQ(notes[1].pitch, 62);
    EXPECT_EQ(notes[1].start, 1);
    EXPECT_EQ(notes[1].pushed, 1);
    EXPECT_EQ(notes[2].pitch, 67);
    EXPECT_EQ(notes[2].start, 4);
    EXPECT_EQ(notes[2].pushed, 0);
}

TEST(RoundTripAdapt, PairsNotesAsTheVoiceRuleDoes) {
    // 60 on at 0 and at 240; the first note-off (480) ends the earlier one.
    // 62 on and off at 960 in that order: the note-off ends the note of that tick.
    bytes t = ev(0, {0x90, 60, 100}) + ev(240, {0x90, 60, 100}) + ev(240, {0x80, 60, 0}) +
              ev(240, {0x80, 60, 0}) + ev(240, {0x90, 62, 100}) + ev(0, {0x80, 62, 0}) +
              ev(0, {0x90, 64, 100}) + endoftrack(480);
    std::unique_ptr<midiseq> seq = readsmfimage(header(0, 1, 480) + track(t));
    std::vector<tickednote> notes = sourcenotes(*seq, 0);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].on, 0);
    EXPECT_EQ(notes[0].off, 480);
    EXPECT_EQ(notes[1].on, 240);
    EXPECT_EQ(notes[1].off, 720);
    EXPECT_EQ(notes[2].off, 960);
    EXPECT_EQ(notes[3].off, 1440); // still sounding at the end
}

TEST(RoundTrip, DefaultOutputCompiles) {
    NEEDCLIENT();
    std::vector<fileresult> results = roundtrip({});
    figures f = measure(results, false, nullptr);
    std::cout << "round trip, default: " << f.report() << "\n";
    EXPECT_GT(f.files, 20);
    EXPECT_EQ(compilefailures(results), "");
}

TEST(RoundTrip, GridPlacesEveryWrittenNote) {
    NEEDCLIENT();
    std::vector<fileresult> results = roundtrip({"/Q"});
    EXPECT_EQ(compilefailures(results), "");
    figures f = measure(results, false, nullptr);
    std::cout << "round trip, /Q: " << f.report() << "\n";
    // Each list is one voice. Every note it writes plays within half a 128th
    // of its true onset, but where notes shorter than a 128th follow one
    // another within a 128th: each is written as one 128th and pushes the
    // next, and the next rest takes the push back. A pushed note may start
    // late by its push, and no later. The push also passes through a note
    // that it leaves no more than one 128th (counted in pastburst): with
    // notes at 128ths 62.94 (lasting 0.06), 63.01 (1.47) and 64.48, the
    // first takes 63, the second is pushed to 64 and takes it, and the third
    // can start no earlier than 65.
    std::vector<std::string> misses;
    int written = 0, played = 0, pushed = 0, pastburst = 0;
    for (const fileresult &r : results) {
        if (!r.compiled()) continue;
        for (const auto &[list, notes] : r.ongrid) {
            auto v = r.voices.find(list);
            std::vector<playednote> none;
            const std::vector<playednote> &got = v == r.voices.end() ? none : v->second.notes;
            std::vector<bool> used(got.size(), false);
            for (std::size_t i = 0; i < notes.size(); ++i) {
                const gridnote &n = notes[i];
                ++written;
                if (n.pushed > 0 && i > 0 && at128(notes[i - 1].end - notes[i - 1].on, r.division) >= 1)
                    ++pastburst;
                double onset = at128(n.on, r.division);
                bool hit = false;
                for (std::size_t k = 0; k < got.size() && !hit; ++k) {
                    if (used[k] || got[k].pitch != n.pitch) continue;
                    double d = got[k].onset - onset;
                    if (d >= -0.5 - eps && d <= static_cast<double>(n.pushed) + 0.5 + eps)
                        used[k] = hit = true;
                }
                if (hit) {
                    ++played;
                    if (n.pushed > 0) ++pushed;
                } else if (misses.size() < 10) {
                    std::ostringstream s;
                    s << r.name << ": list " << list << " note " << n.pitch << " at tick " << n.on
                      << " (128th " << onset << ") is not played within half a 128th";
                    if (n.pushed > 0) s << " plus its push of " << n.pushed;
                    misses.push_back(s.str());
                }
            }
            for (std::size_t k = 0; k < got.size(); ++k)
                if (!used[k] && misses.size() < 10)
                    misses.push_back(r.name + ": list " + std::to_string(list) + " plays note " +
                                     std::to_string(got[k].pitch) + " at 128th " +
                                     std::to_string(got[k].onset) + ", where the source has none");
        }
    }
    std::cout << "round trip, /Q: " << played << " of " << written << " written notes played at their place, "
              << pushed << " of them pushed by a burst, " << pastburst
              << " by a push that passed through a note of a 128th or more\n";
    std::string all;
    for (const std::string &m : misses)
        all += m + "\n";
    EXPECT_EQ(all, "");
}

TEST(RoundTrip, VoicesAndGridPlayEveryNote) {
    NEEDCLIENT();
    std::vector<fileresult> results = roundtrip({"/V", "/Q"});
    EXPECT_EQ(compilefailures(results), "");
    std::string names;
    int extravoices = 0;
    for (const fileresult &r : results) {
        names += voicenamefaults(r);
        extravoices += static_cast<int>(r.voicenames.size());
    }
    EXPECT_EQ(names, "");
    std::vector<std::string> misses;
    figures f = measure(results, true, &misses);
    std::cout << "round trip, /V /Q: " << f.report() << "; " << extravoices << " extra voices, "
              << f.unmatched << " played notes without a source note\n";
    EXPECT_EQ(f.compiledfiles, f.files);
    EXPECT_EQ(f.atplace, f.notes);
    EXPECT_EQ(f.unmatched, 0);
    std::string all;
    for (const std::string &m : misses)
        all += m + "\n";
    EXPECT_EQ(all, "");
}

TEST(RoundTripCompiler, EveryNoteVelocityCommandAndTempoPlaysAtItsPlace) {
    NEEDMENDEDCLIENT();
    checkmroundtrip({}, 1.0 / 3, "/M");
}

TEST(RoundTripCompiler, OnTheGridOf128thsAndOfSixtyFourths) {
    NEEDMENDEDCLIENT();
    checkmroundtrip({"/Q"}, 1, "/M /Q");
    checkmroundtrip({"/Q64"}, 2, "/M /Q64");
}

TEST(RoundTripCompiler, TripletsAtDivision480PlayExactlyAndPitchBendsAreCounted) {
    NEEDMENDEDCLIENT();
    for (const mresult &r : mroundtrip({})) {
        if (r.name == "triplets-480") {
            // Every onset and length exactly where the source has it.
            ASSERT_EQ(r.error, "");
            ASSERT_EQ(r.played.notes.size(), r.source.notes.size());
            std::vector<std::pair<double, int>> source, played;
            for (const mnote &n : r.source.notes)
                source.push_back({n.onset * 1000 + n.length, n.pitch});
            for (const mnote &n : r.played.notes)
                played.push_back({n.onset * 1000 + n.length, n.pitch});
            std::sort(source.begin(), source.end());
            std::sort(played.begin(), played.end());
            for (std::size_t k = 0; k < source.size(); ++k) {
                EXPECT_NEAR(played[k].first, source[k].first, 1e-6);
                EXPECT_EQ(played[k].second, source[k].second);
            }
            EXPECT_NE(r.text.find("l12"), std::string::npos);
            EXPECT_NE(r.text.find("l6"), std::string::npos);
        }
        if (r.name == "curves") {
            EXPECT_EQ(
                r.text.rfind("/* left out: " + std::to_string(r.source.pitchbends) + " pitch bends */\n", 0),
                0u);
            EXPECT_EQ(r.played.pitchbends, 0);
        }
    }
}

// The page's reader of MML (web/mml.js) takes what /M writes: its grammar
// table and texts of every length and command checked by
// tests/web/dialect.mjs against the library's description of the dialect,
// then the /M text of every fixture, on the grid of 128ths too, and of every
// MIDI file in the folder MMLSCRIBE_REALFILES names, where it is set, read
// whole. Needs node alone.
TEST(RoundTripPageReader, ReadsTheCompilerOutputOfEveryFixture) {
    try {
        if (runcommand(newtempfolder(), {nodeprogram(), "--version"}).status != 0)
            throw std::runtime_error("");
    } catch (const std::exception &) {
        if (required()) FAIL() << "node does not run";
        GTEST_SKIP() << "node does not run";
    }
    const std::string folder = newtempfolder();
    const std::string json = jsonof(compilermml);
    writefile(folder, "dialect.json", bytes(json.begin(), json.end()));
    std::vector<std::pair<std::string, bytes>> inputs;
    for (mfixture &f : mfixtures())
        inputs.emplace_back(f.name, std::move(f.file));
    std::size_t fixtures = inputs.size();
    const std::string real = env("MMLSCRIBE_REALFILES");
    if (!real.empty()) {
        std::vector<std::filesystem::path> paths;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(real))
            if (entry.is_regular_file()) paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        for (const std::filesystem::path &p : paths)
            inputs.emplace_back(p.string(), readbytes(p.string()));
    }
    std::string list;
    std::size_t converted = 0;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const std::string name = "p" + std::to_string(f);
        writefile(folder, name + ".mid", inputs[f].second);
        for (const char *grid : {"", "/Q"}) {
            // The fixtures on both grids; a folder's files as they come.
            if (f >= fixtures && grid[0] != 0) continue;
            std::vector<std::string> args{"/M"};
            if (grid[0] != 0) args.emplace_back(grid);
            args.push_back(name + ".mid");
            if (runnative(folder, args).status != 0) continue;
            const std::string text = name + (grid[0] != 0 ? ".q" : "") + ".mml";
            std::filesystem::rename(folder + "/" + name + ".mid.mml", folder + "/" + text);
            list += folder + "/" + text + "\n";
            ++converted;
        }
    }
    writefile(folder, "list", bytes(list.begin(), list.end()));
    const runresult node =
        runcommand(folder, {nodeprogram(), std::string(MMLSCRIBE_SOURCE_DIR) + "/tests/web/dialect.mjs",
                            std::string(MMLSCRIBE_SOURCE_DIR) + "/web/mml.js", folder + "/dialect.json",
                            folder + "/list"});
    std::cout << "page reader: " << converted << " outputs of " << inputs.size() << " files\n";
    EXPECT_EQ(node.status, 0) << node.out << node.err;
    if (node.status == 0) std::cout << node.out;
    EXPECT_GT(converted, fixtures);
    if (env("MMLSCRIBE_ROUNDTRIP_KEEP").empty()) std::filesystem::remove_all(folder);
}

// The game's scores (/Gmabinogi) of every fixture of the round trip, read
// back with the tests' reader of the game's MML: every note at its place
// with its pitch and volume, the tempo map, every scroll within its budget;
// and the characters a player pastes per source note, against what /M
// writes for the same file.
TEST(RoundTripGame, EveryFixtureReadBackAndShorterThanACompilersText) {
    std::vector<double> game, compiler, humanized, humanizedcompiler;
    std::size_t notes = 0, found = 0, moved = 0, tempos = 0, temposfound = 0, temposmoved = 0, scrolls = 0,
                files = 0, humanizedclose = 0;
    std::string over;
    for (const mfixture &f : mfixtures()) {
        for (const std::vector<std::string> &switches :
             std::vector<std::vector<std::string>>{{"/Gmabinogi"}, {"/Gmabinogi+song", "/RP"}}) {
            const gamecheck c = checkgame(f.file, switches);
            EXPECT_EQ(c.faults.substr(0, 2000), "") << f.name << " " << switches.front();
            EXPECT_EQ(c.found, c.notes) << f.name << " " << switches.front();
            EXPECT_EQ(c.temposfound + c.temposmoved, c.tempos) << f.name << " " << switches.front();
            if (switches.size() > 1) continue;
            ++files;
            notes += c.notes;
            found += c.found;
            moved += c.moved;
            tempos += c.tempos;
            temposfound += c.temposfound;
            temposmoved += c.temposmoved;
            scrolls += c.scrolls;
            if (c.notes == 0 || f.as == counted::no) continue;
            settings run;
            std::string diagnostic;
            applyswitch(run, "/M", diagnostic);
            const conversion m = convert(f.file.data(), f.file.size(), run);
            const auto mchars = std::count_if(m.text.begin(), m.text.end(), [](char ch) {
                return !std::isspace(static_cast<unsigned char>(ch));
            });
            const double perg = static_cast<double>(c.characters) / static_cast<double>(c.notes);
            const double perm = static_cast<double>(mchars) / static_cast<double>(c.notes);
            if (!env("MMLSCRIBE_ROUNDTRIP_VERBOSE").empty())
                std::cout << "  " << f.name << ": " << perg << " characters per note, /M " << perm << "\n";
            if (f.as == counted::humanized) {
                humanized.push_back(perg);
                humanizedcompiler.push_back(perm);
                if (perg <= 1.1 * perm)
                    ++humanizedclose;
                else
                    over += f.name + ": " + std::to_string(perg) + " against " + std::to_string(perm) + "\n";
                continue;
            }
            game.push_back(perg);
            compiler.push_back(perm);
            if (perg > 1.1 * perm)
                over += f.name + ": " + std::to_string(perg) + " against " + std::to_string(perm) + "\n";
        }
    }
    std::cout << "round trip, /Gmabinogi: " << files << " files, " << found << " of " << notes << " notes ("
              << moved << " moved by octaves), " << temposfound << " of " << tempos
              << " tempi at their place (" << temposmoved << " moved by a tick or two), " << scrolls
              << " scrolls; characters per note over " << game.size() << " real-world-like files: median "
              << median(game) << " (/M " << median(compiler) << "), over " << humanized.size()
              << " humanized files: median " << median(humanized) << " (/M " << median(humanizedcompiler)
              << ", " << humanizedclose << " files within a tenth above it)\n";
    EXPECT_GT(files, 50u);
    EXPECT_LE(median(game), 4.2);
    // Played-in notes, each moved by a tick or two where that spells
    // shorter, take about as many characters as /M's (11.8 a note when
    // they kept their places, 10.6 when a move cost two characters and a
    // tie's restated note none).
    EXPECT_LE(median(humanized), 10.0);
    EXPECT_EQ(over, "");
}

} // namespace
} // namespace mmlscribe::testing
