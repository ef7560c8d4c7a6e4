// Large files are read and written on several threads; the bytes must be
// those of one thread, whatever the input, the switches and the number of
// threads. Here every input counts as large.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "convert/run.h"
#include "convert/switches.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;

using testing::readbytes;

// Output beyond this ends a run with the write-failure diagnostic, so that
// a seed with a vast output stays quick; the status and diagnostics must
// agree all the same.
constexpr std::uint64_t cap = fuzzoutputlimit;

// Converts with one thread and with several, from the smallest input on and
// with a single track stored in stretches of a few events, in windows of
// blocks of their own size and, with cutwindows, in windows cut short after
// a byte or a few hundred (a range of lists then writes ahead of the others,
// and carries its lines into the next window); every difference is a failure.
void expectsame(const bytes &file, const settings &run, const std::string &name, bool cutwindows = true) {
    const conversion one = convertplanned(file.data(), file.size(), run, threadplan{1, 0}, cap);
    for (std::size_t threads : {2, 3, 16})
        for (std::size_t windowbytes : {0, 1, 300}) {
            if (windowbytes > 0 && (!cutwindows || threads != 3)) continue;
            threadplan plan{threads, 0, 97};
            plan.windowbytes = windowbytes;
            const conversion many = convertplanned(file.data(), file.size(), run, plan, cap);
            const std::string where =
                name + ", " + std::to_string(threads) + " threads, windows of " + std::to_string(windowbytes);
            ASSERT_EQ(many.status, one.status) << where;
            ASSERT_EQ(many.diagnostics, one.diagnostics) << where;
            ASSERT_TRUE(many.text == one.text) << where << ": the texts differ";
        }
}

// The switch sets of the switch table (every switch alone with each of its
// samples, and in pairs), read by the switch parser; with compileronly, only
// those with /M.
std::vector<settings> tablesettings(bool compileronly = false) {
    std::vector<settings> sets;
    for (const std::vector<std::string> &words : mmlscribe::switchsets()) {
        settings run;
        std::string diagnostic;
        for (const std::string &word : words)
            EXPECT_TRUE(applyswitch(run, word, diagnostic)) << word;
        if (run.compiler || !compileronly) sets.push_back(run);
    }
    return sets;
}

TEST(LibraryThreads, FuzzSeedsGiveTheSameBytesOnAnyNumberOfThreads) {
    const auto folder = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz/corpus";
    std::vector<std::filesystem::path> seeds;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        seeds.push_back(entry.path());
    ASSERT_GT(seeds.size(), 100u);
    for (const auto &seed : seeds) {
        const bytes data = readbytes(seed);
        fuzzcase c;
        ASSERT_TRUE(readfuzzcase(data.data(), data.size(), c)) << seed;
        const bytes file(c.file, c.file + c.filesize);
        settings run;
        std::string diagnostic;
        ASSERT_TRUE(fuzzrunsettings(c, run, diagnostic)) << seed;
        // The seed's own switches, and the default ones.
        // (Windows cut short would take a round of the threads per block
        // of outputs of up to a megabyte: the tests below cut them.)
        expectsame(file, run, seed.filename().string(), false);
        expectsame(file, settings{}, seed.filename().string() + " (defaults)", false);
    }
}

TEST(LibraryThreads, TheDemoGivesTheSameBytesWithEverySwitchSet) {
    const bytes demo =
        readbytes(std::filesystem::path(__FILE__).parent_path().parent_path() / "examples/demo.mid");
    ASSERT_FALSE(demo.empty());
    for (const settings &run : tablesettings())
        expectsame(demo, run, "demo");
}

// A random track: notes (chords and overlaps among them), controllers,
// program changes, system exclusive data and meta events, with running
// status now and then; channel picks the status bytes' channel.
bytes randomevents(std::mt19937 &random, int count, bool spread) {
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::uint32_t deltas[] = {0, 0, 1, 3, 12, 48, 96, 200, 961};
    bytes events;
    int status = -1;
    for (int k = 0; k < count; ++k) {
        const std::uint32_t delta = deltas[below(9)];
        const auto channel = static_cast<unsigned char>(spread ? below(16) : 0);
        const auto note = static_cast<unsigned char>(55 + below(12));
        switch (below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const unsigned char on = 0x90 | channel;
            if (status == on)
                events = events + testing::ev(delta, {note, 90});
            else
                events = events + testing::ev(delta, {on, note, 90});
            status = on;
            break;
        }
        case 4:
        case 5:
            events = events + testing::ev(delta, {static_cast<unsigned char>(0x80 | channel), note, 0});
            status = 0x80 | channel;
            break;
        case 6:
            events = events + testing::ev(delta, {static_cast<unsigned char>(0xB0 | channel), 7, 100});
            status = 0xB0 | channel;
            break;
        case 7:
            events = events + testing::ev(delta, {static_cast<unsigned char>(0xC0 | channel), 5});
            status = 0xC0 | channel;
            break;
        case 8:
            events = events + testing::vlq(delta) + bytes{0xF0, 3, 0x43, 0x10, 0xF7};
            break;
        default:
            events = events + testing::meta(delta, 0x01, testing::text("x"));
            break;
        }
    }
    return events;
}

// The master track: tempo changes and time signatures, many or few.
bytes randommaster(std::mt19937 &random, int count) {
    bytes master;
    for (int k = 0; k < count; ++k) {
        const std::uint32_t delta = static_cast<std::uint32_t>(random() % 700);
        if (random() % 2 == 0)
            master = master + testing::tempo(delta, 300000 + static_cast<std::uint32_t>(random() % 400000));
        else
            master = master + testing::meta(delta, 0x58,
                                            {static_cast<unsigned char>(1 + random() % 7),
                                             static_cast<unsigned char>(1 + random() % 3), 24, 8});
    }
    return master + testing::endoftrack(static_cast<std::uint32_t>(random() % 100));
}

// A chunk whose length field leaves its last event partly outside it: the
// reader reads that event whole and the next chunk begins after it, not
// where the length says.
bytes shortchunk(const bytes &events) {
    return testing::text("MTrk") + testing::be(static_cast<std::uint32_t>(events.size() - 1), 4) + events;
}

// Multi-track files of every kind the reader must take apart exactly as on
// one thread: many tracks, tempo and time-signature maps, warnings in
// several tracks (a delta time of five bytes), chunks that end past their
// length, empty chunks, and faults (a cut-off track, a bad chunk type) after
// tracks that warned.
TEST(LibraryThreads, RandomFilesGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 random(20261222);
    const std::vector<settings> sets = tablesettings();
    for (int round = 0; round < 120; ++round) {
        const int tracks = 2 + static_cast<int>(random() % (round % 4 == 0 ? 60 : 12));
        bytes file = testing::header(1, tracks, 96 + static_cast<int>(random() % 400));
        file = file + testing::track(randommaster(random, static_cast<int>(random() % 40)));
        for (int t = 1; t < tracks; ++t) {
            bytes events = randomevents(random, static_cast<int>(random() % 300), false);
            const unsigned twist = random() % 40;
            if (twist == 0) events = bytes{0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 90} + events; // warns
            if (twist == 1 && !events.empty())
                file = file + shortchunk(events + testing::endoftrack(0));
            else if (twist == 2)
                file = file + testing::text("MTrk") + testing::be(0, 4);
            else if (twist == 3 && t == tracks - 1)
                file = file + testing::text("MTrk") +
                       testing::be(static_cast<std::uint32_t>(events.size() + 9), 4) + events +
                       bytes{0x00, 0x90};
            else if (twist == 4)
                file = file + testing::text("MTrX") + testing::be(0, 4);
            else
                file = file + testing::track(events + testing::endoftrack(0));
        }
        expectsame(file, sets[static_cast<std::size_t>(round) % sets.size()],
                   "round " + std::to_string(round));
        expectsame(file, settings{}, "round " + std::to_string(round) + " (defaults)");
    }
}

// Far more lists than threads or channels: hundreds of tracks on every
// channel, split into voices or not, so that the lists are written in ranges
// that share a buffer and many lists have nothing to write in a block.
TEST(LibraryThreads, ManyListsGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 random(4242);
    const std::vector<settings> sets = tablesettings();
    for (int round = 0; round < 8; ++round) {
        const int tracks = 100 + static_cast<int>(random() % 200);
        bytes file = testing::header(1, tracks, 96 + static_cast<int>(random() % 400));
        file = file + testing::track(randommaster(random, static_cast<int>(random() % 60)));
        for (int t = 1; t < tracks; ++t) {
            // Chords and overlapping notes on a few channels, each event
            // with its own status byte; some tracks start late.
            bytes events;
            std::uint32_t delta = random() % 4 == 0 ? static_cast<std::uint32_t>(random() % 5000) : 0;
            for (int k = static_cast<int>(random() % 40); k > 0; --k) {
                const auto channel = static_cast<unsigned char>(t % 3 == 0 ? 0 : random() % 16);
                const auto note = static_cast<unsigned char>(55 + random() % 12);
                const unsigned char status = random() % 3 == 0 ? 0x80 : 0x90;
                events =
                    events + testing::ev(delta, {static_cast<unsigned char>(status | channel), note, 90});
                const std::uint32_t deltas[] = {0, 0, 1, 12, 48, 200, 961};
                delta = deltas[random() % 7];
            }
            file = file +
                   testing::track(events + testing::endoftrack(static_cast<std::uint32_t>(random() % 300)));
        }
        const conversion probe = convertplanned(file.data(), file.size(), settings{}, threadplan{1, 0}, cap);
        ASSERT_EQ(probe.status, 0) << "round " << round;
        // Four sets a round, so that the rounds go through them all.
        for (std::size_t k = 0; k < 4; ++k)
            expectsame(file, sets[(static_cast<std::size_t>(round) * 4 + k) % sets.size()],
                       "round " + std::to_string(round) + ", set " + std::to_string(k));
    }
}

// Blocks far larger than a range of lists may hold: hundreds of tracks of
// one long note each, and text events in the conductor track that make
// many short blocks; the notes end together in a few blocks, the last of
// which writes tens of kilobytes of every range, while in the others some
// lists end and others go on. Such a
// block is held up to a list and written on from there as it is joined.
TEST(LibraryThreads, BlocksTooLargeToHoldGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 random(30);
    for (int round = 0; round < 3; ++round) {
        const int tracks = 700 + static_cast<int>(random() % 400);
        const int division = 96;
        const std::uint32_t endtick = 64 * 4 * division;
        bytes master = testing::tempo(0, 500000);
        for (int k = 1; k < 200; ++k)
            master = master + testing::meta(endtick / 200, 0x01, testing::text("m"));
        bytes file = testing::header(1, tracks, division) + testing::track(master + testing::endoftrack(0));
        // Most notes end at the end, the others in a measure before.
        const std::uint32_t ends[] = {endtick / 2, endtick - 7, endtick, endtick};
        for (int t = 1; t < tracks; ++t) {
            const auto channel = static_cast<unsigned char>(t % 16);
            const std::uint32_t end = ends[random() % 4];
            file =
                file + testing::track(testing::ev(0, {static_cast<unsigned char>(0x90 | channel), 60, 90}) +
                                      testing::ev(end, {static_cast<unsigned char>(0x80 | channel), 60, 0}) +
                                      testing::endoftrack(endtick - end));
        }
        expectsame(file, settings{}, "round " + std::to_string(round));
        settings grid;
        grid.grid = true;
        expectsame(file, grid, "round " + std::to_string(round) + " (/Q)", false);
    }
}

// One track on all channels: the 16 channel lists come from one chunk,
// stored in stretches on threads; warnings (delta times of five bytes) may
// fall into any stretch, and a cut-off chunk ends the run after them.
TEST(LibraryThreads, SingleTrackFilesGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 random(7);
    const std::vector<settings> sets = tablesettings();
    for (int round = 0; round < 48; ++round) {
        bytes body = testing::tempo(0, 500000);
        for (int piece = 0; piece < 8; ++piece) {
            body = body + randomevents(random, 250, true);
            if (random() % 3 == 0) body = body + bytes{0x81, 0x80, 0x80, 0x80, 0x00, 0xB3, 7, 1};
            if (random() % 4 == 0)
                body = body + testing::tempo(static_cast<std::uint32_t>(random() % 500), 400000);
        }
        bytes file = testing::header(0, 1, 480) + testing::track(body + testing::endoftrack(10));
        if (round % 8 == 7) file.resize(file.size() - 40); // cut off
        expectsame(file, sets[static_cast<std::size_t>(round) % sets.size()],
                   "round " + std::to_string(round), false);
    }
}

// A file of many tracks for the compiler's MML: notes, commands and text on
// a few channels each, a tempo and time-signature map, now and then a track
// with nothing in it.
bytes compilerfile(std::mt19937 &random, int tracks) {
    bytes file = testing::header(1, tracks, 96 + static_cast<int>(random() % 400));
    file = file + testing::track(randommaster(random, static_cast<int>(random() % 30)));
    for (int t = 1; t < tracks; ++t)
        file = file + testing::track(randomevents(random, static_cast<int>(random() % 400), t % 3 == 0) +
                                     testing::endoftrack(static_cast<std::uint32_t>(random() % 200)));
    return file;
}

// /M spells its tracks on threads, each into memory of its own, joined in
// order: the same bytes as one thread, with helpers held a track or so
// behind the join (windows of a byte or a few hundred) or not.
TEST(LibraryThreads, CompilerTracksGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 random(1224);
    const std::vector<settings> sets = tablesettings(true);
    for (int round = 0; round < 30; ++round) {
        const bytes file = compilerfile(random, 2 + static_cast<int>(random() % (round % 5 == 0 ? 80 : 10)));
        // Three sets a round, so that the rounds go through them all.
        for (std::size_t k = 0; k < 3; ++k)
            expectsame(file, sets[(static_cast<std::size_t>(round) * 3 + k) % sets.size()],
                       "round " + std::to_string(round) + ", set " + std::to_string(k));
    }
}

// Output past a limit ends a threaded /M run as it ends one on one thread:
// the same status and diagnostics, and what reached the sink is the
// beginning of the text, no longer than the limit. Both limits: the sink's
// (a full disk) and the conversion's own.
TEST(LibraryThreads, TheLimitStopsCompilerTracksOnThreads) {
    // Tracks of notes, chords and program changes, each event with its own
    // status byte.
    std::mt19937 random(77);
    bytes file = testing::header(1, 40, 480) + testing::track(randommaster(random, 10));
    for (int t = 1; t < 40; ++t) {
        bytes events;
        const auto channel = static_cast<unsigned char>(t % 16);
        for (int k = static_cast<int>(random() % 200); k > 0; --k) {
            const auto note = static_cast<unsigned char>(40 + random() % 40);
            const std::uint32_t deltas[] = {0, 60, 120, 240, 480, 500};
            const std::uint32_t delta = deltas[random() % 6];
            if (random() % 20 == 0)
                events = events + testing::ev(delta, {static_cast<unsigned char>(0xC0 | channel), note});
            events =
                events + testing::ev(delta, {static_cast<unsigned char>(0x90 | channel), note, 90}) +
                testing::ev(deltas[1 + random() % 5], {static_cast<unsigned char>(0x80 | channel), note, 0});
        }
        file = file + testing::track(events + testing::endoftrack(0));
    }
    settings run;
    run.compiler = true;
    const conversion whole = convertplanned(file.data(), file.size(), run, threadplan{1, 0});
    ASSERT_EQ(whole.status, 0) << whole.diagnostics;
    const std::uint64_t size = whole.text.size();
    for (bool sinklimit : {true, false})
        for (std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{200}, size / 2, size - 1, size}) {
            const std::string where =
                std::string(sinklimit ? "sink" : "conversion") + " limit " + std::to_string(limit);
            settings limited = run;
            if (!sinklimit) limited.outputlimit = static_cast<std::int64_t>(limit);
            outcome results[2];
            std::string texts[2];
            const threadplan plans[] = {threadplan{1, 0}, threadplan{4, 0}};
            for (int k = 0; k < 2; ++k) {
                stringsink out;
                if (sinklimit) out.limit = limit;
                results[k] = convertplanned(file.data(), file.size(), limited, plans[k], out);
                texts[k] = out.text;
            }
            EXPECT_EQ(results[1].status, results[0].status) << where;
            EXPECT_EQ(results[1].diagnostics, results[0].diagnostics) << where;
            EXPECT_EQ(results[0].status != 0, limit < size) << where;
            EXPECT_LE(texts[1].size(), limit) << where;
            EXPECT_EQ(texts[1], whole.text.substr(0, texts[1].size())) << where;
        }
}

} // namespace
} // namespace mmlscribe
