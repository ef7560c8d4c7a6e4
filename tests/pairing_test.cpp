// Note pairing and voices: the one module that the voice split (/V), the
// score of /M and the summary take their notes from, where the three
// readings differ, and that the three agree on every file we have.
#include "transform/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diag/diag.h"
#include "mmlscribe/summary.h"
#include "read/smf.h"
#include "smfbytes.h"
#include "transform/compilerscore.h"
#include "transform/grid.h"
#include "transform/voices.h"

namespace mmlscribe {
namespace {

using namespace testing;

bytes on(std::uint32_t delta, int note, int channel = 0, int velocity = 100) {
    return ev(delta, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note),
                      static_cast<unsigned char>(velocity)});
}
bytes off(std::uint32_t delta, int note, int channel = 0) {
    return ev(delta, {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 0});
}

// A two-track file whose list 1 holds the events.
bytes twotracks(const bytes &events) { return header(1, 2, 96) + track(tempo(0, 500000)) + track(events); }

// The end tick of every note of list 1 as each reading pairs it, in order of
// note-ons.
struct readings {
    std::vector<std::int32_t> voices, score, summary;
};

readings pairlist(const bytes &file) {
    auto seq = readsmfimage(file);
    const eventlist &list = seq->lists[1];
    readings r;
    soundingnotes bynumber(numberkeys);
    std::vector<std::uint32_t> codes;
    pairbynumber(list, seq->endtick, bynumber, codes);
    r.voices = bynumber.ends;
    soundingnotes bychannel(channelkeys);
    std::vector<channelnote> notes;
    pairbychannel(*seq, list, bychannel, notes);
    r.score = bychannel.ends;
    soundingnotes summary(summarykeys);
    beginlist(summary);
    channeltracker channel;
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &e = list.records[i];
        if (kindof(e) != midi::systemevent) stepbychannel(summary, e, channel.of(seq->image, e));
    }
    endsounding(summary, seq->endtick);
    r.summary = summary.ends;
    return r;
}

using ends = std::vector<std::int32_t>;

// What the three readings share, and where each differs as it must.
TEST(Pairing, EachReadingPairsAsItsStageNeeds) {
    struct row {
        const char *name;
        bytes events;
        ends voices, score, summary;
    };
    // Eight deltas of 2^28 - 1 ticks pass 2^31 - 8: the ticks wrap.
    bytes wrapping;
    for (int k = 0; k < 7; ++k)
        wrapping = wrapping + meta(0x0FFFFFFF, 0x01, text("x"));
    const std::int32_t late = 0x7FFFFFF8;
    const row rows[] = {
        {"a note-off ends the oldest note of its number; one never ended lasts to the end",
         on(0, 60) + on(48, 60) + off(48, 60) + on(0, 60) + off(96, 62), ends{96, 192, 192},
         ends{96, 192, 192}, ends{96, 192, 192}},
        {"a note-off before any note of its number ends nothing", off(0, 60) + on(48, 60) + off(48, 60),
         ends{96}, ends{96}, ends{96}},
        {"a note-off at a note's very onset ends it", on(48, 60) + off(0, 60) + on(48, 60) + off(48, 60),
         ends{48, 144}, ends{48, 144}, ends{48, 144}},
        {"two channels of one track: the voice split keys by number alone",
         on(0, 60, 0) + on(0, 60, 1) + off(48, 60, 1) + off(48, 60, 0), ends{48, 96}, ends{96, 48},
         ends{96, 48}},
        {"a velocity byte of 128 or more: the score leaves the note out",
         on(0, 60, 0, 0x85) + off(48, 60) + on(0, 60) + off(48, 60), ends{48, 96}, ends{96}, ends{48, 96}},
        {"ticks past 2^31: only the summary lets a note-off end a note begun after it",
         wrapping + on(0x0FFFFFFF, 60) + off(16, 60), ends{late}, ends{late},
         ends{static_cast<std::int32_t>(0x80000008u)}},
    };
    for (const row &r : rows) {
        const readings got = pairlist(twotracks(r.events));
        EXPECT_EQ(got.voices, r.voices) << r.name;
        EXPECT_EQ(got.score, r.score) << r.name;
        EXPECT_EQ(got.summary, r.summary) << r.name;
    }
}

// A list that failed halfway leaves notes in the queues; the next list
// starts from none.
TEST(Pairing, AListStartsWithNothingSounding) {
    soundingnotes s(numberkeys);
    beginlist(s);
    beginnote(s, 60, 0);
    beginnote(s, 200, 0);
    beginlist(s);
    EXPECT_EQ(endnote(s, 60, 10), nonote);
    EXPECT_EQ(beginnote(s, 60, 10), 0);
    EXPECT_EQ(endnote(s, 200, 20), nonote);
    EXPECT_EQ(endnote(s, 60, 20), 0);
    endsounding(s, 30);
    EXPECT_EQ(s.ends, ends{20});
    EXPECT_EQ(s.live, 0u);
}

struct span {
    std::int64_t onset, end;
};

std::vector<std::int32_t> assign(voicepool &pool, const std::vector<span> &notes) {
    clearvoices(pool);
    std::vector<std::int32_t> got;
    for (const span &n : notes)
        got.push_back(takevoice(pool, n.onset, n.end));
    return got;
}

// Notes of a pseudo-random passage, in order of onset, up to about 60 at
// once, or about longest / 2 with a shorter longest note.
std::vector<span> passage(std::uint32_t seed, int count, std::uint32_t longest = 120) {
    std::vector<span> notes;
    std::int64_t onset = 0;
    for (int k = 0; k < count; ++k) {
        seed = seed * 1664525u + 1013904223u;
        onset += (seed >> 8) % 3;
        notes.push_back({onset, onset + 1 + static_cast<std::int64_t>((seed >> 12) % longest)});
    }
    return notes;
}

// The default policy takes the lowest free voice, on the heaps past 32
// voices as in a row. A chooser picks among the free voices, lowest first,
// while they are searched in a row; on the heaps, as the pool never
// searches more than 32 voices a note, the lowest free voice takes it.
TEST(Pairing, VoicesGoToTheLowestFreeUnlessAChooserPicks) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
        for (const std::uint32_t longest : {16u, 120u}) {
            const std::vector<span> notes = passage(seed, 2000, longest);
            const bool many = longest > 60;
            voicepool plain, lowest, highest, none;
            const std::vector<std::int32_t> byplain = assign(plain, notes);
            EXPECT_EQ(voicecount(plain) > manyvoices, many) << seed;
            EXPECT_EQ(plain.heaps, many);
            auto chosen = [&](voicepool &pool, auto choose) {
                clearvoices(pool);
                std::vector<std::int32_t> got;
                for (const span &n : notes)
                    got.push_back(takechosenvoice(pool, n.onset, n.end, choose));
                return got;
            };
            EXPECT_EQ(chosen(lowest, [](const std::vector<std::int32_t> &free) { return free.front(); }),
                      byplain)
                << seed;
            // A chooser that declines gets what the default policy gives.
            EXPECT_EQ(chosen(none, [](const std::vector<std::int32_t> &) { return nonote; }), byplain)
                << seed;
            // The highest chooser sees every free voice, ascending, and its
            // pick is busy until the note's end; past 32 voices the heaps
            // decide.
            std::vector<std::vector<std::int32_t>> offered;
            const std::vector<std::int32_t> byhighest =
                chosen(highest, [&](const std::vector<std::int32_t> &free) {
                    offered.push_back(free);
                    return free.back();
                });
            if (!many) EXPECT_NE(byhighest, byplain) << seed;
            EXPECT_EQ(highest.heaps, many);
            std::vector<std::int64_t> busy;
            std::size_t asked = 0;
            bool heaps = false;
            for (std::size_t k = 0; k < notes.size(); ++k) {
                std::vector<std::int32_t> free;
                for (std::size_t v = 0; v < busy.size(); ++v)
                    if (busy[v] <= notes[k].onset) free.push_back(static_cast<std::int32_t>(v));
                const auto v = static_cast<std::size_t>(byhighest[k]);
                if (free.empty()) {
                    EXPECT_EQ(v, busy.size()) << seed << " note " << k;
                    busy.push_back(notes[k].end);
                    heaps = heaps || busy.size() >= manyvoices;
                    continue;
                }
                if (heaps) {
                    EXPECT_EQ(v, static_cast<std::size_t>(free.front())) << seed << " note " << k;
                } else {
                    ASSERT_LT(asked, offered.size());
                    EXPECT_EQ(offered[asked++], free) << seed << " note " << k;
                    EXPECT_EQ(v, static_cast<std::size_t>(free.back()));
                }
                busy[v] = notes[k].end;
            }
            EXPECT_EQ(asked, offered.size());
        }
}

// Onsets that go back (ticks past 2^31): the voice split keeps a voice it
// found free, the score judges it again at the earlier onset.
TEST(Pairing, AVoiceFoundFreeStaysFreeOnlyWhenKept) {
    const std::vector<span> notes{{0, 10}, {0, 20}, {30, 40}, {15, 16}};
    voicepool kept, judged;
    judged.keepfree = false;
    EXPECT_EQ(assign(kept, notes), (std::vector<std::int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(assign(judged, notes), (std::vector<std::int32_t>{0, 1, 0, 2}));
}

// A note as the three stages give it, on the grid of 128ths: onset, end (at
// least one unit after it), pitch, velocity.
using gridnote = std::tuple<std::int64_t, std::int64_t, int, int>;
using voicesof = std::vector<std::vector<gridnote>>; // the voices of a list that hold notes

// The notes of the voice lists of list index, voice by voice.
voicesof splitnotes(const midiseq &seq, std::int32_t index, const gridscale &scale) {
    std::vector<const eventlist *> lists{&seq.lists[static_cast<std::size_t>(index)]};
    for (std::size_t j = 0; j < seq.voices.owner.size(); ++j)
        if (seq.voices.owner[j] == index)
            lists.push_back(&seq.lists[static_cast<std::size_t>(seq.voices.filelists) + j]);
    voicesof voices;
    for (const eventlist *list : lists) {
        std::vector<gridnote> notes;
        for (std::size_t i = 0; i < list->count; ++i) {
            const eventrecord &r = list->records[i];
            if (r.kind == midi::noteon) {
                const std::int64_t onset = scale.of(r.tick);
                const int velocity = seq.image.data()[dataoffset(r) + 1];
                notes.emplace_back(onset, onset + 1, r.type, velocity);
            } else if (r.kind == pairednoteoff) {
                std::get<1>(notes.back()) = std::max(scale.of(r.tick), std::get<0>(notes.back()) + 1);
            }
        }
        if (!notes.empty()) voices.push_back(std::move(notes));
    }
    return voices;
}

// The tracks of list index in the score, for channel (or every channel with
// -1), that hold notes, in 128ths with unit 3.
voicesof scorenotes(const compilerscore &score, std::int32_t index, std::int32_t channel) {
    voicesof voices;
    for (const scoretrack &t : score.tracks) {
        if (t.list != index || t.notes.empty() || (channel >= 0 && t.channel != channel)) continue;
        std::vector<gridnote> notes;
        for (const scorenote &n : t.notes)
            notes.emplace_back(n.start / 3, n.end / 3, n.pitch, n.velocity);
        voices.push_back(std::move(notes));
    }
    return voices;
}

// The notes of every voice, in order.
std::vector<gridnote> flattened(const voicesof &voices) {
    std::vector<gridnote> notes;
    for (const std::vector<gridnote> &voice : voices)
        notes.insert(notes.end(), voice.begin(), voice.end());
    std::sort(notes.begin(), notes.end());
    return notes;
}

// What a list is to the readings: the channels of its notes, whether every
// note event's data bytes are in range, and whether its ticks never go back.
struct listshape {
    std::uint32_t channels = 0;
    bool inrange = true;
    bool inorder = true;
};

listshape shapeof(const midiseq &seq, const eventlist &list) {
    listshape shape;
    channeltracker channel;
    for (std::size_t i = 0; i < list.count; ++i) {
        const eventrecord &r = list.records[i];
        if (i > 0 && r.tick < list.records[i - 1].tick) shape.inorder = false;
        if (kindof(r) == midi::systemevent || metatypeof(r) >= 0) continue;
        const std::int32_t ch = channel.of(seq.image, r);
        if (!isnoteevent(r)) continue;
        shape.channels |= std::uint32_t{1} << ch;
        if (!databytesinrange(seq.image, r)) shape.inrange = false;
    }
    return shape;
}

// The files we have: every fuzz seed (the file after its switches) and the
// example.
std::vector<std::pair<std::string, bytes>> everyfile() {
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
    std::vector<std::pair<std::string, bytes>> files{{"demo.mid", readbytes(root / "examples/demo.mid")}};
    for (const auto &entry : std::filesystem::directory_iterator(root / "fuzz/corpus")) {
        const bytes seed = readbytes(entry.path());
        const bytes magic = text("MThd");
        const auto at = std::search(seed.begin(), seed.end(), magic.begin(), magic.end());
        if (at != seed.end()) files.emplace_back(entry.path().filename().string(), bytes(at, seed.end()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct agreement {
    int lists = 0;      // lists with notes compared
    int voicelists = 0; // of which the voice split was compared too
};

// One file: the summary's notes are the score's, channel by channel, on a
// list whose note events are all in range and in tick order; on such a list
// of one channel the voice split makes as many voices as the score makes
// tracks, of the same notes. Adds to counted what it compared.
void checkagreement(const std::string &name, const bytes &file, agreement &counted) {
    std::unique_ptr<midiseq> seq;
    try {
        seq = readsmfimage(file);
    } catch (const failure &) {
        return; // the reader's faults are its own tests'
    }
    const std::int32_t timebase = timebaseof(settings{}, seq->division);
    if (timebase == 0) return;
    const gridscale scale(timebase);
    const compilerscore score = scoreof(*seq, timebase, 3);
    const summary s = summarize(file.data(), file.size(), settings{}, true, false);
    ASSERT_EQ(s.status, 0) << name;
    std::vector<listshape> shapes;
    for (const eventlist &list : seq->lists)
        shapes.push_back(shapeof(*seq, list));

    // The summary's notes per list and channel, on the grid.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<gridnote>> heard;
    for (const notespan &n : s.notes) {
        const std::int64_t onset = scale.of(n.start);
        heard[{n.list, n.channel}].emplace_back(onset, std::max(scale.of(n.end), onset + 1), n.pitch,
                                                n.velocity);
    }
    for (std::int32_t list = 0; list < seq->listcount; ++list) {
        const listshape &shape = shapes[static_cast<std::size_t>(list)];
        if (shape.channels == 0 || !shape.inrange || !shape.inorder) continue;
        ++counted.lists;
        for (std::int32_t ch = 0; ch < 16; ++ch) {
            std::vector<gridnote> scored;
            for (const std::vector<gridnote> &voice : scorenotes(score, list, ch))
                scored.insert(scored.end(), voice.begin(), voice.end());
            std::vector<gridnote> summed = heard[{list, ch}];
            std::sort(scored.begin(), scored.end());
            std::sort(summed.begin(), summed.end());
            EXPECT_EQ(summed, scored) << name << " list " << list << " channel " << ch;
        }
    }

    if (seq->endtick <= 0) return; // no voice split, as a conversion makes none
    settings run;
    run.voices = run.grid = true;
    const std::unique_ptr<midiseq> split = splitvoices(std::move(seq), timebase, run);
    for (std::int32_t list = 0; list < split->voices.filelists; ++list) {
        const listshape &shape = shapes[static_cast<std::size_t>(list)];
        if (shape.channels == 0 || !shape.inrange || !shape.inorder) continue;
        if ((shape.channels & (shape.channels - 1)) != 0) continue; // two channels: keyed apart by the score
        ++counted.voicelists;
        // As many voices, with the same notes; the score gives each note to
        // the voice where it spells shortest, so a note may stand in another
        // voice than the split's, but never over a note before it.
        const voicesof voiced = splitnotes(*split, list, scale), scored = scorenotes(score, list, -1);
        EXPECT_EQ(voiced.size(), scored.size()) << name << " list " << list;
        EXPECT_EQ(flattened(voiced), flattened(scored)) << name << " list " << list;
        for (const std::vector<gridnote> &voice : scored)
            for (std::size_t k = 1; k < voice.size(); ++k)
                EXPECT_LE(std::get<1>(voice[k - 1]), std::get<0>(voice[k])) << name << " list " << list;
    }
}

// /V /Q splits a list into as many voices as /M /Q makes tracks, of the
// same notes, and the summary's notes are the score's, over every seed and
// the example.
TEST(Pairing, VoiceSplitScoreAndSummaryAgreeOnEveryFile) {
    agreement counted;
    std::string warnings; // the reader's, of the damaged seeds
    collectwarnings(&warnings);
    for (const auto &[name, file] : everyfile())
        checkagreement(name, file, counted);
    collectwarnings(nullptr);
    // Most of the files are made to reach other code; enough of them have
    // notes for the comparison to mean something.
    EXPECT_GT(counted.lists, 100);
    EXPECT_GT(counted.voicelists, 100);
}

} // namespace
} // namespace mmlscribe
