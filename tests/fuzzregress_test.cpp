// Replays fuzz cases in this process: the committed seed corpus, the output
// cap of the harness, and the smallest input of every fault the fuzzer found.
// Under the sanitizer build a fault shows as a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;

std::filesystem::path corpusfolder() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz/corpus";
}

bytes readbytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The harness's switch prefix: flags, /S, /O, /T first and second number.
bytes settings(int flags, int splitevery, int splitoffset, int tnum, int tden) {
    return bytes{static_cast<unsigned char>(flags)} + testing::be(static_cast<std::uint32_t>(splitevery), 2) +
           testing::be(static_cast<std::uint32_t>(splitoffset), 2) +
           testing::be(static_cast<std::uint32_t>(tnum), 2) +
           testing::be(static_cast<std::uint32_t>(tden), 2);
}
const bytes defaults = settings(0, 1, 0, 1, 1);

fuzzoutcome run(const bytes &input, std::string *text = nullptr) {
    silencewarnings(true);
    fuzzoutcome outcome = runfuzzcase(input.data(), input.size(), nullptr, text);
    silencewarnings(false);
    return outcome;
}

TEST(FuzzRegress, PrefixDecodesAsTheCommandLineWould) {
    fuzzsettings s = decodefuzzsettings(settings(1, -2, -5, 3, 2).data());
    EXPECT_TRUE(s.pertrack);
    EXPECT_EQ(s.splitevery, -2);
    EXPECT_EQ(s.splitoffset, 0); // a negative /O gives 0
    EXPECT_EQ(s.tnum, 3);
    EXPECT_EQ(s.tden, 2);
    s = decodefuzzsettings(settings(6, 0x8000, 0x7FFF, 1, 1).data());
    EXPECT_FALSE(s.pertrack);
    EXPECT_EQ(s.splitevery, INT32_MIN);
    EXPECT_EQ(s.splitoffset, 0x7FFF0000);
}

TEST(FuzzRegress, EverySeedConvertsOrFailsWithItsDiagnostic) {
    std::vector<std::filesystem::path> seeds;
    for (const auto &entry : std::filesystem::directory_iterator(corpusfolder()))
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GT(seeds.size(), 100u) << corpusfolder();
    for (const auto &path : seeds) {
        SCOPED_TRACE(path.filename().string());
        fuzzoutcome outcome = run(readbytes(path));
        EXPECT_NE(outcome.result, fuzzoutcome::tooshort);
        if (outcome.result == fuzzoutcome::failed) EXPECT_FALSE(outcome.diagnostic.empty());
        EXPECT_LE(outcome.written, fuzzoutputlimit);
    }
}

// A tiny file whose end tick lies billions of one-tick measures away asks for
// gigabytes of block markers; the harness's cap ends it through the
// write-failure diagnostic, as a full disk ends the tool.
TEST(FuzzRegress, OutputCapEndsAHugeConversionThroughTheWriteFailure) {
    using namespace testing;
    bytes file = header(0, 1, 1) + track(meta(0, 0x58, {1, 2, 24, 8}) + ev(0, {0x90, 60, 100}) +
                                         ev(1, {0x80, 60, 0}) + endoftrack(0x0FFFFFFF));
    fuzzoutcome outcome = run(defaults + file);
    EXPECT_EQ(outcome.result, fuzzoutcome::failed);
    EXPECT_EQ(outcome.diagnostic, msg::outputwrite);
    EXPECT_LE(outcome.written, fuzzoutputlimit);
    EXPECT_GT(outcome.written, fuzzoutputlimit / 2);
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

} // namespace
} // namespace mmlscribe
