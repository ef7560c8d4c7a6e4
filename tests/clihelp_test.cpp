// The program about itself: the usage text and the version on standard
// output, and the names of those requests still usable as file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using namespace testing;
using args = std::vector<std::string>;

bytes song() {
    return header(0, 1, 96) + track(ev(0, {0x90, 0x3C, 0x64}) + ev(96, {0x80, 0x3C, 0x40}) + endoftrack(0));
}

TEST(CliHelp, HelpFormsPrintTheUsageAndExit0) {
    for (const char *form : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(form);
        const std::string folder = newtempfolder();
        runresult r = runtool(folder, {form});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string out = normalizenewlines(r.out);
        EXPECT_EQ(out.rfind("Usage: mmlscribe [switches] song.mid [switches]\n", 0), 0u) << out;
        // Every switch, an example and where the output goes.
        for (const char *part : {"/P ", "/Sn", "/On", "/Ta[/b]", "/V ", "/Q ", "--version",
                                 "Example:", "song.mid.mml", "standard error"})
            EXPECT_NE(out.find(part), std::string::npos) << part;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST(CliHelp, VersionPrintsTheProjectVersion) {
    runresult r = runtool(newtempfolder(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalizenewlines(r.out), "mmlscribe " MMLSCRIBE_VERSION "\n");
}

// A file of such a name is an input as before; a folder of such a name is
// the input that cannot be opened.
TEST(CliHelp, AFileNamedLikeARequestIsConverted) {
    for (const char *name : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(name);
        const std::string folder = newtempfolder();
        writefile(folder, name, song());
        runresult r = runtool(folder, {name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        bool found = false;
        const std::string mml = readfile(folder + "/" + name + ".mml", &found);
        EXPECT_TRUE(found);
        EXPECT_NE(mml.find("o4c4"), std::string::npos) << mml;

        const std::string other = newtempfolder();
        std::filesystem::create_directory(other + "/" + name);
        runresult folderrun = runtool(other, {name});
        EXPECT_EQ(folderrun.status, 1);
        EXPECT_EQ(folderrun.err, std::string(msg::inputopen));
        EXPECT_EQ(folderrun.out, "");
    }
}

// Beside other arguments the forms keep their old meaning: a file name, or
// for /? an invalid switch, reported as always.
TEST(CliHelp, RequestsAmongOtherArgumentsAreNoRequests) {
    const struct {
        args arguments;
        std::string err;
    } cases[] = {
        {{"song.mid", "--help"}, join(msg::badswitch, "--help")},
        {{"--help", "song.mid"}, join(msg::badswitch, "song.mid")},
        {{"/P", "/?"}, join(msg::badswitch, "/?")},
        {{"-h", "/P"}, std::string(msg::inputopen)},
        {{"--version", "/S2"}, std::string(msg::inputopen)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const std::string folder = newtempfolder();
        writefile(folder, "song.mid", song());
        runresult r = runtool(folder, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// A usage text that cannot be written is a failure, not a success.
TEST(CliHelp, UnwritableStandardOutputFails) {
    if (windowsbuild()) GTEST_SKIP() << "needs /dev/full";
    runresult r = runcommand(newtempfolder(), {"sh", "-c", "exec \"$0\" --help >/dev/full", MMLSCRIBE_EXE});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(msg::outputwrite));
}

} // namespace
} // namespace mmlscribe
