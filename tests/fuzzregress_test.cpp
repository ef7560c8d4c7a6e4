// Replays fuzz cases in this process: the committed seed corpus, the output
// cap of the harness, and the smallest input of every fault the fuzzer found.
// Under the sanitizer build a fault shows as a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;

std::filesystem::path corpusfolder() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz/corpus";
}

using testing::readbytes;

// A case: the line of switch words, then the file.
bytes fuzzline(const std::string &line) { return testing::text(line + "\n"); }
const bytes defaults = fuzzline("");

fuzzoutcome run(const bytes &input, std::string *text = nullptr, bool limited = true) {
    return runfuzzcase(input.data(), input.size(), text, limited);
}

fuzzcase caseof(const bytes &input) {
    fuzzcase c;
    EXPECT_TRUE(readfuzzcase(input.data(), input.size(), c));
    return c;
}

// The line becomes the command line's switches, read by its parser, and the
// threads of the case; the file is every byte after the line.
TEST(FuzzRegress, TheLineDecodesAsTheCommandLineWould) {
    const struct {
        std::string line;
        std::vector<std::string> switches;
        std::size_t threads;
    } rows[] = {
        {"", {"/L1"}, 1},
        {"/S-2 /O-5 /T3/2 /P", {"/S-2", "/O-5", "/T3/2", "/P", "/L1"}, 1},
        {"/V  /Q threads=3", {"/V", "/Q", "/L1"}, 3}, // blanks in a row part nothing
        {"threads=4 /Q64 /M", {"/Q64", "/M", "/L1"}, 4},
        {"threads=1 threads=5 threads=0 threads=22 words", {"/L1"}, 1}, // no such thread counts
        {"/X /", {"/X", "/", "/L1"}, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        const bytes input = fuzzline(r.line) + testing::text("MThd\n");
        const fuzzcase c = caseof(input);
        EXPECT_EQ(fuzzswitches(c), r.switches);
        EXPECT_EQ(c.threads, r.threads);
        EXPECT_EQ(bytes(c.file, c.file + c.filesize), testing::text("MThd\n"));
    }
    fuzzcase none;
    const bytes noline = testing::text("/P MThd");
    EXPECT_FALSE(readfuzzcase(noline.data(), noline.size(), none));
    EXPECT_EQ(run(noline).result, fuzzoutcome::tooshort);

    settings parsed;
    std::string diagnostic;
    ASSERT_TRUE(fuzzrunsettings(caseof(fuzzline("/S-2 /O-5 /T3/2 /P")), parsed, diagnostic));
    EXPECT_TRUE(parsed.pertrack);
    EXPECT_FALSE(parsed.voices);
    EXPECT_EQ(parsed.splitevery, -2);
    EXPECT_EQ(parsed.splitoffset, 0); // a negative /O gives 0
    EXPECT_EQ(parsed.tnum, 3);
    EXPECT_EQ(parsed.tden, 2);
    EXPECT_EQ(parsed.outputlimit, std::int64_t{fuzzoutputlimit});
    // The case's own /L gives way to the harness's.
    ASSERT_TRUE(fuzzrunsettings(caseof(fuzzline("/L0 /V")), parsed, diagnostic));
    EXPECT_TRUE(parsed.voices);
    EXPECT_EQ(parsed.outputlimit, std::int64_t{fuzzoutputlimit});
    // A word that is no switch ends the case as it ends the command line.
    const fuzzoutcome bad = run(fuzzline("/P /X9") + testing::header(0, 0, 96));
    EXPECT_EQ(bad.result, fuzzoutcome::failed);
    EXPECT_EQ(bad.diagnostic, join(msg::badswitch, "/X9"));
}

// With threads every input counts as large.
TEST(FuzzRegress, TheLineDrawsTheThreads) {
    for (std::size_t threads = 1; threads <= fuzzmostthreads; ++threads) {
        const threadplan plan = fuzzthreadplan(caseof(fuzzline("/V /Q threads=" + std::to_string(threads))));
        EXPECT_EQ(plan.threads, threads);
        if (threads > 1) EXPECT_TRUE(parallel(plan, 1));
    }
}

std::vector<std::filesystem::path> seeds() {
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::directory_iterator(corpusfolder()))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each seed converts or fails with a diagnostic, and the same again on a
// second run in the same process: no state survives from one run to the next.
TEST(FuzzRegress, EverySeedConvertsOrFailsWithItsDiagnostic) {
    std::vector<std::filesystem::path> paths = seeds();
    ASSERT_GT(paths.size(), 100u) << corpusfolder();
    for (const auto &path : paths) {
        SCOPED_TRACE(path.filename().string());
        bytes input = readbytes(path);
        std::string first, second;
        fuzzoutcome outcome = run(input, &first);
        EXPECT_NE(outcome.result, fuzzoutcome::tooshort);
        if (outcome.result == fuzzoutcome::failed) EXPECT_FALSE(outcome.diagnostic.empty());
        EXPECT_LE(outcome.written, fuzzoutputlimit);
        fuzzoutcome again = run(input, &second);
        EXPECT_EQ(again.result, outcome.result);
        EXPECT_EQ(again.diagnostic, outcome.diagnostic);
        EXPECT_TRUE(second == first);
    }
}

// The harness runs what the command line runs: for every seed the program
// given the same file and switches (the output limit among them) ends the
// same way and writes the same file, or none.
TEST(FuzzRegress, HarnessAgreesWithTheCommandLine) {
    if (testing::windowsbuild()) GTEST_SKIP() << "one run per seed is too slow under the Windows runner";
    for (const auto &path : seeds()) {
        SCOPED_TRACE(path.filename().string());
        bytes input = readbytes(path);
        std::string text;
        fuzzoutcome outcome = run(input, &text);
        const fuzzcase c = caseof(input);
        std::vector<std::string> args{"in.mid"};
        for (const std::string &word : fuzzswitches(c))
            args.push_back(word);
        std::string folder = testing::newtempfolder();
        testing::writefile(folder, "in.mid", bytes(c.file, c.file + c.filesize));
        testing::runresult r = testing::runtool(folder, args);
        bool found = false;
        std::string written = testing::readfile(folder + "/in.mid.mml", &found);
        std::filesystem::remove_all(folder);
        switch (outcome.result) {
        case fuzzoutcome::converted:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(found);
            EXPECT_TRUE(written == text);
            break;
        case fuzzoutcome::failed:
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, outcome.diagnostic); // warnings, then the failure
            EXPECT_FALSE(found);
            break;
        case fuzzoutcome::badtimebase:
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.ends_with(msg::badtimebase)) << r.err;
            EXPECT_FALSE(found);
            break;
        case fuzzoutcome::tooshort:
            ADD_FAILURE();
            break;
        }
    }
}

// A tiny file whose end tick lies billions of one-tick measures away asks for
// gigabytes of block markers; the harness's output limit ends it with its
// diagnostic, before the limit is passed.
TEST(FuzzRegress, OutputLimitEndsAHugeConversion) {
    using namespace testing;
    bytes file = header(0, 1, 1) + track(meta(0, 0x58, {1, 2, 24, 8}) + ev(0, {0x90, 60, 100}) +
                                         ev(1, {0x80, 60, 0}) + endoftrack(0x0FFFFFFF));
    fuzzoutcome outcome = run(defaults + file);
    EXPECT_EQ(outcome.result, fuzzoutcome::failed);
    EXPECT_TRUE(outcome.diagnostic.ends_with(msg::outputlimit)); // after the long-quantity warnings
    EXPECT_LE(outcome.written, fuzzoutputlimit);
    EXPECT_GT(outcome.written, fuzzoutputlimit / 2);
}

// A list whose next event lies far ahead costs nothing in the blocks it
// waits through. Many such lists under blocks too short for a rest (division
// 1 and /T1/1000: 4-tick measures, rests below 31 ticks are not written)
// once cost every list in every block, without a byte of output for it: the
// fuzzer's input was 300 lists of a single far end of track, taking seconds.
// With 20000 lists that grew to many minutes; now it stops at the output limit
// at once.
TEST(FuzzRegress, ListsWaitingForAFarEventCostNothingPerBlock) {
    using namespace testing;
    bytes file = header(1, 20000, 1) + track({});
    for (int i = 1; i < 20000; ++i)
        file = std::move(file) + track(endoftrack(0x0FFFFFFF));
    std::string text;
    fuzzoutcome outcome = run(fuzzline("/T1/1000") + file, &text);
    EXPECT_EQ(outcome.result, fuzzoutcome::failed);
    EXPECT_TRUE(outcome.diagnostic.ends_with(msg::outputlimit)); // after the long-quantity warnings
    EXPECT_TRUE(text.starts_with("\n/*2:01:000*/\n\n/*3:01:000*/\n")) << text.substr(0, 100);
}

// Lists skipped in the blocks where they write nothing come back exactly as
// if every block had called them: a silent list's rest starts at the
// previous split, a sounding note is cut at a tempo change and goes on, and a
// note that never ends stays unwritten. Division 1 and /T1/1000 as above;
// tempo changes at 0 and 20; list 1 silent until its note at 40 to 80, list 2
// a note from 0 to 40, list 3 a note from 0 and a controller at 60.
TEST(FuzzRegress, ListsSkippedAcrossBlocksWriteWhatEveryCallWould) {
    using namespace testing;
    bytes file = header(1, 4, 1) + track(tempo(0, 500000) + tempo(20, 400000) + endoftrack(0)) +
                 track(ev(40, {0x91, 60, 100}) + ev(40, {0x81, 60, 0})) +
                 track(ev(0, {0x92, 64, 100}) + ev(40, {0x82, 64, 0})) +
                 track(ev(0, {0x93, 67, 100}) + ev(60, {0xB3, 7, 100}));
    std::string expected = "Tr01Tr02Tr03 t120\n";
    for (int m = 1; m <= 5; ++m)
        expected += "\n/*" + std::to_string(m) + ":01:000*/\n";
    expected += "Tr02 o4e128\nTr03 o4g128\nTr01Tr02Tr03 t150\n/*TrackEnd*/\n";
    for (int m = 6; m <= 10; ++m)
        expected += "\n/*" + std::to_string(m) + ":01:000*/\n";
    expected += "Tr02 o4e128\n";
    for (int m = 11; m <= 15; ++m)
        expected += "\n/*" + std::to_string(m) + ":01:000*/\n";
    expected += "Tr03 /*CC7 100*/\n";
    for (int m = 16; m <= 20; ++m)
        expected += "\n/*" + std::to_string(m) + ":01:000*/\n";
    expected += "Tr01 o4c128\n\n/*21:01:000*/\n";
    std::string text;
    EXPECT_EQ(run(fuzzline("/T1/1000") + file, &text).result, fuzzoutcome::converted);
    EXPECT_EQ(text, expected);
}

TEST(FuzzRegress, UnusableTimebaseConvertsNothing) {
    using namespace testing;
    bytes file = header(0, 1, 480) + track(ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) + endoftrack(0));
    for (const char *line : {"/T0/1", "/T1000/1", "/T-1/1", "/T2/-1"}) {
        fuzzoutcome outcome = run(fuzzline(line) + file);
        EXPECT_EQ(outcome.result, fuzzoutcome::badtimebase);
        EXPECT_EQ(outcome.written, 0u);
    }
    std::string text;
    EXPECT_EQ(run(defaults + file, &text).result, fuzzoutcome::converted);
    EXPECT_FALSE(text.empty());
}

// Without /V, /Q and /M the output of every seed stays what it was before those
// switches existed: tests/defaultoutputs.txt holds, per seed, a hash of its
// outcome and text as the converter wrote them then, under the harness's
// cap alone (the output limit came later; it ends the same few seeds). MMLSCRIBE_WRITE_DEFAULTS
// names a file to write that list to instead of checking it.
std::uint64_t fnv1a(const std::string &text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

TEST(FuzzRegress, SeedsWithoutTheNewSwitchesWriteWhatTheyWroteBefore) {
    const char *writeto = std::getenv("MMLSCRIBE_WRITE_DEFAULTS");
    std::ostringstream written;
    std::map<std::string, std::string> expected;
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "defaultoutputs.txt");
    for (std::string name, hash; in >> name >> hash;)
        expected[name] = hash;
    if (writeto == nullptr) ASSERT_GT(expected.size(), 100u);
    for (const auto &path : seeds()) {
        const bytes input = readbytes(path);
        fuzzcase c = caseof(input);
        settings parsed;
        std::string diagnostic;
        ASSERT_TRUE(fuzzrunsettings(c, parsed, diagnostic)) << path;
        if (parsed.voices || parsed.grid || parsed.compiler || parsed.game != gamenone) continue;
        std::string text;
        fuzzoutcome outcome = runfuzzcase(c, &text, false);
        std::ostringstream hash;
        hash << std::hex << fnv1a(std::to_string(outcome.result) + outcome.diagnostic + "\n" + text);
        const std::string name = path.filename().string();
        if (c.threads > 1) {
            // On threads: what the same case writes on one.
            c.threads = 1;
            std::string onone;
            fuzzoutcome alone = runfuzzcase(c, &onone, false);
            EXPECT_EQ(outcome.result, alone.result) << name;
            EXPECT_EQ(outcome.diagnostic, alone.diagnostic) << name;
            // Past the cap, the pieces written on threads end early: what
            // reached the sink is then a beginning of the text.
            if (outcome.result == fuzzoutcome::failed && outcome.diagnostic.ends_with(msg::outputwrite))
                EXPECT_TRUE(onone.starts_with(text)) << name;
            else
                EXPECT_TRUE(text == onone) << name;
            continue;
        }
        written << name << ' ' << hash.str() << '\n';
        if (writeto == nullptr) EXPECT_EQ(hash.str(), expected[name]) << name;
    }
    if (writeto != nullptr) std::ofstream(writeto) << written.str();
}

} // namespace
} // namespace mmlscribe
