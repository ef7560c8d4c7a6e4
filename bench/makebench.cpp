// Writes the benchmark's large Standard MIDI Files. Every byte follows from
// the seed (an integer generator of our own, no floating point, no library
// distribution), so every machine converts the same files.
//
//   makebench [--seed N] [--scale F] [--only NAME] OUTDIR
//
// writes NAME-1.mid and NAME-4.mid for each shape into OUTDIR (the second four
// times the first) and prints one line per file: name, bytes, events.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t division = 480;

// splitmix64: small, fast and the same everywhere.
struct rng {
    std::uint64_t state;
};

std::uint64_t nextrandom(rng &r) {
    std::uint64_t z = (r.state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A number from 0 to n - 1.
std::uint32_t below(rng &r, std::uint32_t n) {
    return static_cast<std::uint32_t>(((nextrandom(r) >> 32) * n) >> 32);
}

bool chance(rng &r, std::uint32_t percent) { return below(r, 100) < percent; }

std::uint32_t between(rng &r, std::uint32_t low, std::uint32_t high) {
    return low + below(r, high - low + 1);
}

// One event before it is written: its absolute tick and where its bytes (status
// byte included, delta time excluded) lie in the track's byte pool.
struct event {
    std::uint32_t tick;
    std::uint32_t offset;
    std::uint32_t size;
};

struct track {
    std::vector<event> events;
    std::vector<unsigned char> bytes;
};

// An event that lies ahead of the generator's time: note-offs and the later
// steps of a pitch-bend sweep. seq breaks ties so that the order never depends
// on the heap's implementation.
struct pending {
    std::uint32_t tick;
    std::uint32_t seq;
    unsigned char b[3];
};

bool later(const pending &a, const pending &b) { return a.tick != b.tick ? a.tick > b.tick : a.seq > b.seq; }

void die(const std::string &text) {
    std::fprintf(stderr, "makebench: %s\n", text.c_str());
    std::exit(1);
}

void addbytes(track &t, std::uint32_t tick, const unsigned char *data, std::size_t size) {
    if (!t.events.empty() && tick < t.events.back().tick) die("events out of order");
    t.events.push_back({tick, static_cast<std::uint32_t>(t.bytes.size()), static_cast<std::uint32_t>(size)});
    t.bytes.insert(t.bytes.end(), data, data + size);
}

void add(track &t, std::uint32_t tick, unsigned char status, unsigned char d1, unsigned char d2) {
    unsigned char b[3] = {status, d1, d2};
    // Program change and channel pressure carry one data byte.
    std::size_t size = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    addbytes(t, tick, b, size);
}

void putvlq(std::vector<unsigned char> &out, std::uint32_t value) {
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<unsigned char>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void addmeta(track &t, std::uint32_t tick, unsigned char type, std::string_view data) {
    std::vector<unsigned char> b{0xFF, type};
    putvlq(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    addbytes(t, tick, b.data(), b.size());
}

void addtempo(track &t, std::uint32_t tick, std::uint32_t microseconds) {
    char d[3] = {static_cast<char>(microseconds >> 16), static_cast<char>(microseconds >> 8),
                 static_cast<char>(microseconds)};
    addmeta(t, tick, 0x51, std::string_view(d, 3));
}

void addtimesig(track &t, std::uint32_t tick, std::uint32_t num, std::uint32_t den) {
    std::uint32_t log2den = 0;
    while ((1u << log2den) < den)
        ++log2den;
    char d[4] = {static_cast<char>(num), static_cast<char>(log2den), 24, 8};
    addmeta(t, tick, 0x58, std::string_view(d, 4));
}

void addsysex(track &t, std::uint32_t tick, std::string_view data) {
    std::vector<unsigned char> b{0xF0};
    putvlq(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    addbytes(t, tick, b.data(), b.size());
}

// How one voice plays: the step lengths it picks from, its register and how
// often it plays chords, overlaps notes, moves controllers and bends.
struct voicestyle {
    unsigned char channel;
    std::vector<std::uint32_t> steps;
    int low, high;
    std::uint32_t chordpercent;
    std::uint32_t overlappercent;
    std::uint32_t restpercent;
    std::uint32_t controlpercent;
    std::uint32_t bendpercent;
    bool noteoff80; // note-off as 0x80; otherwise note-on with velocity 0
    bool named;     // a track name (format 1 tracks only)
};

struct voiceresult {
    std::uint32_t noteevents = 0;
    std::uint32_t endtick = 0;
};

// Appends one voice from starttick on until it has written `quota` note events
// (note-ons plus note-offs) or has reached `limit`, whichever comes first.
voiceresult writevoice(track &t, rng &r, const voicestyle &style, std::uint32_t starttick,
                       std::uint32_t quota, std::uint32_t limit) {
    unsigned char ch = style.channel;
    std::vector<pending> heap;
    std::uint32_t seq = 0;
    auto schedule = [&](std::uint32_t tick, unsigned char b0, unsigned char b1, unsigned char b2) {
        heap.push_back({tick, seq++, {b0, b1, b2}});
        std::push_heap(heap.begin(), heap.end(), later);
    };
    auto flush = [&](std::uint32_t upto) {
        while (!heap.empty() && heap.front().tick <= upto) {
            std::pop_heap(heap.begin(), heap.end(), later);
            pending p = heap.back();
            heap.pop_back();
            add(t, p.tick, p.b[0], p.b[1], p.b[2]);
        }
    };

    std::uint32_t tick = starttick;
    if (style.named) {
        std::string name = "Part " + std::to_string(static_cast<int>(ch) + 1);
        addmeta(t, tick, 0x03, name);
    }
    add(t, tick, static_cast<unsigned char>(0xC0 | ch), static_cast<unsigned char>(below(r, 128)), 0);
    add(t, tick, static_cast<unsigned char>(0xB0 | ch), 7, static_cast<unsigned char>(between(r, 80, 127)));
    add(t, tick, static_cast<unsigned char>(0xB0 | ch), 10, static_cast<unsigned char>(below(r, 128)));

    voiceresult result;
    int pitch = (style.low + style.high) / 2;
    std::uint32_t measure = division * 4;
    bool sustain = false;
    while (result.noteevents < quota && tick < limit) {
        std::uint32_t step = style.steps[below(r, static_cast<std::uint32_t>(style.steps.size()))];
        // Events at one tick: the note-offs due first, then controllers, then the new notes.
        flush(tick);
        if (chance(r, style.restpercent)) {
            tick += step;
            continue;
        }
        if (tick % measure < step && chance(r, 30)) {
            sustain = !sustain;
            add(t, tick, static_cast<unsigned char>(0xB0 | ch), 64, sustain ? 127 : 0);
        }
        if (chance(r, style.controlpercent))
            add(t, tick, static_cast<unsigned char>(0xB0 | ch), chance(r, 50) ? 11 : 1,
                static_cast<unsigned char>(below(r, 128)));

        std::uint32_t length = step;
        if (chance(r, style.overlappercent))
            length += 1 + below(r, step / 4 + 1); // legato: the note outlasts the next note-on
        else
            length -= below(r, step / 8 + 1); // a little air before the next note

        if (chance(r, style.bendpercent) && length >= 8) {
            // A sweep up and back over the note, reset when it ends.
            for (std::uint32_t k = 1; k < 8; ++k) {
                std::uint32_t value = 8192 + (k < 4 ? k : 8 - k) * 1024;
                schedule(tick + k * length / 8, static_cast<unsigned char>(0xE0 | ch),
                         static_cast<unsigned char>(value & 0x7F), static_cast<unsigned char>(value >> 7));
            }
            schedule(tick + length, static_cast<unsigned char>(0xE0 | ch), 0, 64);
        }

        pitch += static_cast<int>(below(r, 9)) - 4;
        pitch = std::clamp(pitch, style.low, style.high);
        std::uint32_t notes = chance(r, style.chordpercent) ? between(r, 2, 4) : 1;
        static const int intervals[4] = {0, 4, 7, 12};
        for (std::uint32_t k = 0; k < notes; ++k) {
            auto note = static_cast<unsigned char>(std::clamp(pitch + intervals[k], 0, 127));
            add(t, tick, static_cast<unsigned char>(0x90 | ch), note,
                static_cast<unsigned char>(between(r, 40, 127)));
            std::uint32_t end = tick + length - (k > 0 ? below(r, length / 4 + 1) : 0);
            if (end <= tick) end = tick + 1;
            if (style.noteoff80)
                schedule(end, static_cast<unsigned char>(0x80 | ch), note, 64);
            else
                schedule(end, static_cast<unsigned char>(0x90 | ch), note, 0);
        }
        result.noteevents += 2 * notes;
        tick += step;
    }
    flush(UINT32_MAX);
    result.endtick = t.events.empty() ? starttick : t.events.back().tick;
    return result;
}

// The opening meta events of a conductor track: name, copyright, key, and
// the first time signature and tempo.
void opening(track &t) {
    addmeta(t, 0, 0x03, "mmlscribe benchmark");
    addmeta(t, 0, 0x02, "generated by makebench");
    addmeta(t, 0, 0x59, std::string_view("\x00\x00", 2));
}

// The chunk bytes of one track, with running status and a closing end of
// track at endtick (or at its last event, if later). Meta and system events
// cancel running status, as the SMF standard has it.
void putchunk(std::vector<unsigned char> &out, const std::vector<const track *> &sources,
              std::uint32_t endtick, std::uint64_t &events) {
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    std::size_t start = out.size();
    // Merge the sources by tick through a heap of (next tick, source); the
    // earlier source wins a tie.
    std::vector<std::size_t> next(sources.size(), 0);
    std::vector<std::pair<std::uint32_t, std::size_t>> heads;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!sources[i]->events.empty()) heads.emplace_back(sources[i]->events[0].tick, i);
    auto after = [](const auto &x, const auto &y) { return x > y; };
    std::make_heap(heads.begin(), heads.end(), after);
    std::uint32_t now = 0;
    unsigned char running = 0;
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), after);
        std::size_t best = heads.back().second;
        heads.pop_back();
        const track &t = *sources[best];
        const event &e = t.events[next[best]++];
        if (next[best] < t.events.size()) {
            heads.emplace_back(t.events[next[best]].tick, best);
            std::push_heap(heads.begin(), heads.end(), after);
        }
        putvlq(out, e.tick - now);
        now = e.tick;
        const unsigned char *b = t.bytes.data() + e.offset;
        std::size_t size = e.size;
        if (b[0] < 0xF0) {
            if (b[0] == running) {
                ++b;
                --size;
            }
            running = t.bytes[e.offset];
        } else {
            running = 0;
        }
        out.insert(out.end(), b, b + size);
        ++events;
    }
    putvlq(out, endtick > now ? endtick - now : 0);
    out.insert(out.end(), {0xFF, 0x2F, 0x00});
    ++events;
    std::size_t length = out.size() - start;
    for (int k = 0; k < 4; ++k)
        out[start - 4 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(length >> (24 - 8 * k));
}

struct smffile {
    std::vector<unsigned char> bytes;
    std::uint64_t events = 0;
};

// Format 1: one chunk per track, the first one the conductor track. Format 0:
// all tracks merged into one chunk.
smffile assemble(int format, const std::vector<track> &tracks, std::uint32_t endtick) {
    smffile f;
    std::size_t chunks = format == 0 ? 1 : tracks.size();
    if (chunks > 65535) die("too many tracks");
    f.bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (std::size_t field : {static_cast<std::size_t>(format), chunks, static_cast<std::size_t>(division)}) {
        f.bytes.push_back(static_cast<unsigned char>(field >> 8));
        f.bytes.push_back(static_cast<unsigned char>(field));
    }
    std::size_t total = 0;
    for (const track &t : tracks) {
        total += t.bytes.size() + t.events.size() * 2;
        if (!t.events.empty()) endtick = std::max(endtick, t.events.back().tick);
    }
    f.bytes.reserve(total + 16 * tracks.size() + 64);
    if (format == 0) {
        std::vector<const track *> all;
        for (const track &t : tracks)
            all.push_back(&t);
        putchunk(f.bytes, all, endtick, f.events);
    } else {
        // Each part ends after its own last event; the conductor track ends
        // with the song.
        for (const track &t : tracks)
            putchunk(f.bytes, {&t}, &t == &tracks[0] ? endtick : 0, f.events);
    }
    return f;
}

// A style for channel ch of a full arrangement: drums on channel 9, bass
// below, pads with chords, leads with bends.
voicestyle arrangement(unsigned char ch, bool named) {
    voicestyle s{ch, {240, 240, 480, 120}, 48, 72, 20, 15, 5, 4, 2, ch % 2 == 1, named};
    if (ch == 9) {
        s.steps = {120, 120, 240};
        s.low = 35;
        s.high = 51;
        s.chordpercent = 40;
        s.overlappercent = 0;
        s.bendpercent = 0;
    } else if (ch % 4 == 0) {
        s.low = 28;
        s.high = 52;
        s.chordpercent = 0;
    } else if (ch % 4 == 2) {
        s.steps = {480, 960, 240};
        s.chordpercent = 70;
        s.overlappercent = 40;
    } else {
        s.low = 60;
        s.high = 96;
        s.bendpercent = 6;
    }
    return s;
}

// Dense notes on 16 channels: about `noteevents` note-ons and note-offs in
// all. Format 1 has a conductor track and one track per channel; format 0
// puts all of it into one track.
smffile dense(rng &r, std::uint64_t noteevents, int format) {
    std::vector<track> tracks(17);
    std::uint32_t endtick = 0;
    auto quota = static_cast<std::uint32_t>(noteevents / 16);
    for (unsigned char ch = 0; ch < 16; ++ch) {
        track &t = tracks[ch + 1u];
        if (ch == 0) addsysex(t, 0, std::string_view("\x7E\x7F\x09\x01\xF7", 5)); // GM on
        voiceresult v = writevoice(t, r, arrangement(ch, format == 1), 0, quota, UINT32_MAX);
        endtick = std::max(endtick, v.endtick);
    }
    opening(tracks[0]);
    addtimesig(tracks[0], 0, 4, 4);
    addtempo(tracks[0], 0, 500000);
    return assemble(format, tracks, endtick);
}

// A tempo map of `tempos` changes, one every 32nd note, drifting between 40
// and 200 quarter notes per minute, over four voices of moderate density.
smffile tempomap(rng &r, std::uint64_t tempos) {
    std::vector<track> tracks(5);
    track &c = tracks[0];
    opening(c);
    addtimesig(c, 0, 4, 4);
    std::uint32_t spacing = division / 8;
    std::int64_t tempo = 500000;
    for (std::uint64_t k = 0; k < tempos; ++k) {
        tempo += static_cast<std::int64_t>(below(r, 20001)) - 10000;
        tempo = std::clamp<std::int64_t>(tempo, 300000, 1500000);
        addtempo(c, static_cast<std::uint32_t>(k * spacing), static_cast<std::uint32_t>(tempo));
    }
    auto endtick = static_cast<std::uint32_t>(tempos * spacing);
    for (unsigned char ch = 0; ch < 4; ++ch) {
        voicestyle s = arrangement(ch, true);
        s.steps = {480, 240, 960};
        writevoice(tracks[ch + 1u], r, s, 0, UINT32_MAX, endtick);
    }
    return assemble(1, tracks, endtick);
}

// `count` tracks (a conductor and count - 1 parts), each part a few notes at
// some place within a 64-measure song.
smffile manytracks(rng &r, std::uint64_t count) {
    std::vector<track> tracks(count);
    std::uint32_t measure = division * 4;
    std::uint32_t endtick = 64 * measure;
    opening(tracks[0]);
    addtimesig(tracks[0], 0, 4, 4);
    addtempo(tracks[0], 0, 600000);
    addtempo(tracks[0], 32 * measure, 450000);
    for (std::size_t i = 1; i < count; ++i) {
        voicestyle s = arrangement(static_cast<unsigned char>(i % 16), true);
        s.steps = {480, 960, 240};
        s.restpercent = 0;
        writevoice(tracks[i], r, s, below(r, 56) * measure, 2 * between(r, 3, 8), endtick);
    }
    return assemble(1, tracks, endtick);
}

// `count` time signatures, a new one at the start of every measure, over
// four voices.
smffile timesigs(rng &r, std::uint64_t count) {
    static const std::uint32_t meters[][2] = {{4, 4}, {3, 4},  {6, 8}, {5, 4}, {7, 8},
                                              {2, 4}, {12, 8}, {9, 8}, {5, 8}, {3, 2}};
    std::vector<track> tracks(5);
    track &c = tracks[0];
    opening(c);
    addtempo(c, 0, 500000);
    std::uint32_t tick = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint32_t *m = meters[below(r, 10)];
        addtimesig(c, tick, m[0], m[1]);
        tick += m[0] * division * 4 / m[1];
    }
    std::uint32_t endtick = tick;
    for (unsigned char ch = 0; ch < 4; ++ch) {
        voicestyle s = arrangement(ch, true);
        s.steps = {960, 1920, 480};
        writevoice(tracks[ch + 1u], r, s, 0, UINT32_MAX, endtick);
    }
    return assemble(1, tracks, endtick);
}

// `count` notes stacked in one part over a 64-measure song, each begun
// before any has ended: every note kept (/V) takes a voice of its own, so
// the layout writes thousands of voices in every block.
smffile stacked(rng &r, std::uint64_t count) {
    std::vector<track> tracks(2);
    opening(tracks[0]);
    addtimesig(tracks[0], 0, 4, 4);
    addtempo(tracks[0], 0, 500000);
    const std::uint64_t half = 32 * division * 4;
    std::vector<unsigned char> notes(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        notes[k] = static_cast<unsigned char>(36 + below(r, 48));
        add(tracks[1], static_cast<std::uint32_t>(k * half / count), 0x90, notes[k], 80);
    }
    for (std::uint64_t k = 0; k < count; ++k)
        add(tracks[1], static_cast<std::uint32_t>(half + k * half / count), 0x80, notes[k], 0);
    return assemble(1, tracks, static_cast<std::uint32_t>(2 * half));
}

// `count` tracks (a conductor and count - 1 parts) of one note each that
// sounds through a 64-measure song, and count text events spread over it in
// the conductor track: every block that a master event ends has every part
// live.
smffile masterlists(rng &r, std::uint64_t count) {
    (void)r;
    std::vector<track> tracks(count);
    opening(tracks[0]);
    addtimesig(tracks[0], 0, 4, 4);
    addtempo(tracks[0], 0, 500000);
    const std::uint32_t endtick = 64 * division * 4;
    for (std::uint64_t k = 1; k < count; ++k)
        addmeta(tracks[0], static_cast<std::uint32_t>(k * endtick / count), 0x01, "m");
    for (std::size_t i = 1; i < count; ++i) {
        const auto channel = static_cast<unsigned char>(i % 16);
        add(tracks[i], 0, static_cast<unsigned char>(0x90 | channel), 60, 90);
        add(tracks[i], endtick, static_cast<unsigned char>(0x80 | channel), 60, 0);
    }
    return assemble(1, tracks, endtick);
}

void writefile(const std::string &path, const smffile &f) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) die("cannot create " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
    if (std::fclose(out) != 0) ok = false;
    if (!ok) die("cannot write " + path);
}

constexpr const char *shapes[] = {"dense16",  "single0", "tempomap",   "manytracks",
                                  "timesigs", "stacked", "masterlists"};

} // namespace

int main(int argc, char **argv) {
    std::uint64_t seed = 20240601;
    double scale = 1.0;
    std::string only;
    std::string outdir;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if ((a == "--seed" || a == "--scale" || a == "--only") && i + 1 < argc) {
            std::string_view v = argv[++i];
            if (a == "--seed") seed = std::strtoull(v.data(), nullptr, 10);
            if (a == "--scale") scale = std::strtod(v.data(), nullptr);
            if (a == "--only") only = v;
        } else if (a.empty() || a[0] == '-' || !outdir.empty()) {
            die("usage: makebench [--seed N] [--scale F] [--only SHAPE] OUTDIR");
        } else {
            outdir = a;
        }
    }
    if (outdir.empty()) die("usage: makebench [--seed N] [--scale F] [--only SHAPE] OUTDIR");
    if (!(scale > 0 && scale <= 16)) die("--scale must lie in (0, 16]");
    if (!only.empty() && std::find(std::begin(shapes), std::end(shapes), only) == std::end(shapes))
        die("unknown shape " + only);

    for (const char *shape : shapes) {
        if (!only.empty() && only != shape) continue;
        for (std::uint64_t size : {1, 4}) {
            // Each file has its own stream of numbers, so one shape's content
            // does not depend on which others are written.
            rng r{seed * 0x9E3779B97F4A7C15ULL + size};
            for (const char *p = shape; *p != '\0'; ++p)
                r.state = (r.state ^ static_cast<unsigned char>(*p)) * 0x100000001B3ULL;
            auto units = [&](double base) {
                return std::max<std::uint64_t>(2, static_cast<std::uint64_t>(base * scale) * size);
            };
            std::string name(shape);
            smffile f;
            if (name == "dense16") f = dense(r, units(1000000), 1);
            if (name == "single0") f = dense(r, units(1000000), 0);
            if (name == "tempomap") f = tempomap(r, units(100000));
            if (name == "manytracks") f = manytracks(r, units(2000));
            if (name == "timesigs") f = timesigs(r, units(25000));
            if (name == "stacked") f = stacked(r, units(2000));
            if (name == "masterlists") f = masterlists(r, units(15000));
            std::string file = name + "-" + std::to_string(size) + ".mid";
            writefile(outdir + "/" + file, f);
            std::printf("%s\t%zu\t%llu\n", file.c_str(), f.bytes.size(),
                        static_cast<unsigned long long>(f.events));
        }
    }
    return 0;
}
