// The library interface: the same status, text and diagnostics as the
// command line, and conversions on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;

using testing::readbytes;

std::filesystem::path sourcefolder() { return std::filesystem::path(__FILE__).parent_path().parent_path(); }

conversion convertbytes(const bytes &file, const settings &run) {
    return convert(file.data(), file.size(), run);
}

// A file with a warning (a four-byte delta time) before a fault of the
// input, one with a warning that converts, and a few switch sets.
TEST(Library, StatusTextAndDiagnosticsAreTheCommandLines) {
    using namespace testing;
    const bytes song = header(1, 2, 96) + track(tempo(0, 500000) + endoftrack(0)) +
                       track(ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0}) + ev(0, {0x91, 64, 90}) +
                             ev(48, {0x81, 64, 0}) + endoftrack(0));
    const bytes longdelta = header(0, 1, 96) + track(bytes{0x80, 0x80, 0x80, 0x00, 0x90, 60, 100} +
                                                     ev(96, {0x80, 60, 0}) + endoftrack(0));
    const bytes damaged = header(0, 1, 96) + text("MTrk") + be(100, 4) + bytes{0x80, 0x80, 0x80, 0x00, 0x90};
    const bytes demo = readbytes(sourcefolder() / "examples/demo.mid");
    struct testcase {
        const bytes *file;
        std::vector<std::string> switches;
    };
    const testcase cases[] = {{&song, {}},        {&song, {"/P"}},  {&song, {"/S2", "/O1"}},
                              {&song, {"/T2/3"}}, {&song, {"/T0"}}, {&longdelta, {}},
                              {&damaged, {}},     {&demo, {}},      {&demo, {"/P", "/S2"}}};
    for (const testcase &c : cases) {
        std::vector<std::string> args{"in.mid"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        settings run;
        for (const std::string &s : c.switches) {
            if (s == "/P") run.pertrack = true;
            if (s == "/S2") run.splitevery = 2;
            if (s == "/O1") run.splitoffset = 1;
            if (s == "/T2/3") run.tnum = 2, run.tden = 3;
            if (s == "/T0") run.tnum = 0;
        }
        conversion result = convertbytes(*c.file, run);

        std::string folder = testing::newtempfolder();
        testing::writefile(folder, "in.mid", *c.file);
        testing::runresult r = testing::runnative(folder, args);
        bool found = false;
        std::string written = testing::readfile(folder + "/in.mid.mml", &found);
        std::filesystem::remove_all(folder);

        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.diagnostics, r.rawerr);
        EXPECT_EQ(found, result.status == 0);
        EXPECT_TRUE(result.text == written) << result.text.substr(0, 200);
    }
}

TEST(Library, AFailureGivesNoTextAndItsDiagnosticAfterTheWarnings) {
    using namespace testing;
    const bytes damaged = header(0, 1, 96) + text("MTrk") + be(100, 4) + bytes{0x80, 0x80, 0x80, 0x00, 0x90};
    conversion result = convertbytes(damaged, settings{});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.text.empty());
    EXPECT_TRUE(result.diagnostics.starts_with(msg::longquantity)) << result.diagnostics;
    EXPECT_TRUE(result.diagnostics.ends_with(join(msg::truncatedtrack, "-1\n"))) << result.diagnostics;

    for (const bytes &file : {bytes{}, text("not a MIDI file at all")}) {
        result = convertbytes(file, settings{});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.text.empty());
        EXPECT_FALSE(result.diagnostics.empty());
    }
    // Warnings of one conversion never leak into the next, nor to stderr.
    result =
        convertbytes(header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0})), settings{});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.diagnostics, "");
}

// The fuzz seeds cover every layout and many timebases, so threads that
// convert them in different orders at once would trip over any state that a
// conversion writes and another reads (the length cache, the warnings).
TEST(LibraryThreads, ConversionsAtOnceGiveWhatEachGivesAlone) {
    struct job {
        bytes file;
        settings run;
        conversion alone;
    };
    std::vector<job> jobs;
    for (const auto &entry : std::filesystem::directory_iterator(sourcefolder() / "fuzz/corpus")) {
        bytes seed = readbytes(entry.path());
        if (seed.size() < fuzzprefixsize) continue;
        job j;
        j.run = fuzzrunsettings(decodefuzzsettings(seed.data()));
        j.file.assign(seed.begin() + fuzzprefixsize, seed.end());
        // Some seeds ask for gigabytes of output; a thread test needs none such.
        if (convertlimited(j.file.data(), j.file.size(), j.run, 1u << 16)
                .diagnostics.ends_with(msg::outputwrite))
            continue;
        j.alone = convertbytes(j.file, j.run);
        jobs.push_back(std::move(j));
    }
    ASSERT_GT(jobs.size(), 50u);

    constexpr int threads = 8;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    // Each thread starts elsewhere and walks its own way.
                    const job &j = jobs[(k * (2 * t + 1) + static_cast<std::size_t>(t) * 37) % jobs.size()];
                    conversion again = convertbytes(j.file, j.run);
                    if (again.status != j.alone.status || again.text != j.alone.text ||
                        again.diagnostics != j.alone.diagnostics)
                        ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

} // namespace
} // namespace mmlscribe
