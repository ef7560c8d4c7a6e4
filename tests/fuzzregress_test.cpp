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

// The harness's switch prefix: flags, /S, /O, /T first and second number.
bytes settings(int flags, int splitevery, int splitoffset, int tnum, int tden) {
    return bytes{static_cast<unsigned char>(flags)} + testing::be(static_cast<std::uint32_t>(splitevery), 2) +
           testing::be(static_cast<std::uint32_t>(splitoffset), 2) +
           testing::be(static_cast<std::uint32_t>(tnum), 2) +
           testing::be(static_cast<std::uint32_t>(tden), 2);
}
const bytes defaults = settings(0, 1, 0, 1, 1);

fuzzoutcome run(const bytes &input, std::string *text = nullptr, bool limited = true) {
    return runfuzzcase(input.data(), input.size(), text, limited);
}

// The prefix becomes the command line's switches, read by its parser.
TEST(FuzzRegress, PrefixDecodesAsTheCommandLineWould) {
    struct row {
        bytes prefix;
        std::vector<std::string> switches;
    };
    const row rows[] = {
        {defaults, {"/S1", "/O0", "/T1/1", "/L1"}},
        {settings(1, -2, -5, 3, 2), {"/S-2", "/O-5", "/T3/2", "/P", "/L1"}},
        {settings(6, 0x8000, 0x7FFF, 1, 1), {"/S-2147483648", "/O2147418112", "/T1/1", "/L1"}},
        {settings(0x18, 1, 0, -1, 0), {"/S1", "/O0", "/T-1/0", "/V", "/Q", "/L1"}},
        {settings(0xC0, 1, 0, 1, 1), {"/S1", "/O0", "/T1/1", "/L1"}}, // threads
        {settings(0xB0, 1, 0, 1, 1), {"/S1", "/O0", "/T1/1", "/Q64", "/M", "/L1"}},
        {settings(0xE0, 1, 0, 1, 1), {"/S1", "/O0", "/T1/1", "/M", "/L1"}}, // a grid number without /Q
    };
    for (const row &r : rows)
        EXPECT_EQ(fuzzswitches(r.prefix.data()), r.switches);

    auto run = fuzzrunsettings(settings(1, -2, -5, 3, 2).data());
    EXPECT_TRUE(run.pertrack);
    EXPECT_FALSE(run.voices);
    EXPECT_EQ(run.splitevery, -2);
    EXPECT_EQ(run.splitoffset, 0); // a negative /O gives 0
    EXPECT_EQ(run.tnum, 3);
    EXPECT_EQ(run.tden, 2);
    run = fuzzrunsettings(settings(0x1E, 0x8000, 0x7FFF, 1, 1).data());
    EXPECT_TRUE(run.voices);
    EXPECT_TRUE(run.grid);
    EXPECT_FALSE(run.pertrack);
    EXPECT_EQ(run.splitevery, INT32_MIN);
    EXPECT_EQ(run.splitoffset, 0x7FFF0000);
    EXPECT_EQ(run.outputlimit, std::int64_t{fuzzoutputlimit});
}

// Without /M, bits 6 and 7 give the threads, and with threads every input
// counts as large; a case with /M runs on one.
TEST(FuzzRegress, PrefixDrawsTheThreads) {
    for (int helpers = 0; helpers < 4; ++helpers) {
        const threadplan plan = fuzzthreadplan(settings(helpers << 6 | 0x1F, 1, 0, 1, 1).data());
        EXPECT_EQ(plan.threads, static_cast<std::size_t>(1 + helpers));
        if (helpers > 0) EXPECT_TRUE(parallel(plan, 1));
        EXPECT_EQ(fuzzthreadplan(settings(helpers << 6 | 0x20, 1, 0, 1, 1).data()).threads, 1u);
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
        std::vector<std::string> args{"in.mid"};
        for (const std::string &word : fuzzswitches(input.data()))
            args.push_back(word);
        std::string folder = testing::newtempfolder();
        testing::writefile(folder, "in.mid", bytes(input.begin() + fuzzprefixsize, input.end()));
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
    fuzzoutcome outcome = run(settings(0, 1, 0, 1, 1000) + file, &text);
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
    EXPECT_EQ(run(settings(0, 1, 0, 1, 1000) + file, &text).result, fuzzoutcome::converted);
    EXPECT_EQ(text, expected);
}

TEST(FuzzRegress, UnusableTimebaseConvertsNothing) {
    using namespace testing;
    bytes file = header(0, 1, 480) + track(ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) + endoftrack(0));
    for (const bytes &prefix : {settings(0, 1, 0, 0, 1), settings(0, 1, 0, 1000, 1), settings(0, 1, 0, -1, 1),
                                settings(0, 1, 0, 2, -1)}) {
        fuzzoutcome outcome = run(prefix + file);
        EXPECT_EQ(outcome.result, fuzzoutcome::badtimebase);
        EXPECT_EQ(outcome.written, 0u);
    }
    std::string text;
    EXPECT_EQ(run(defaults + file, &text).result, fuzzoutcome::converted);
    EXPECT_FALSE(text.empty());
}

// Without /V and /Q the output of every seed stays what it was before those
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
        bytes input = readbytes(path);
        if (input.empty() || (input[0] & 0x38) != 0) continue; // chooses /V, /Q or /M
        std::string text;
        fuzzoutcome outcome = run(input, &text, false);
        std::ostringstream hash;
        hash << std::hex << fnv1a(std::to_string(outcome.result) + outcome.diagnostic + "\n" + text);
        const std::string name = path.filename().string();
        if ((input[0] & 0xC0) != 0) {
            // On threads: what the same case writes on one.
            input[0] &= 0x3F;
            std::string onone;
            fuzzoutcome alone = run(input, &onone, false);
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
