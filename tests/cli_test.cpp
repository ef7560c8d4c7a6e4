// The built program end to end: messages 1 to 3, the switches, absolute
// paths and the reader's diagnostics, with exit statuses and the files left.
#include <gtest/gtest.h>

#include <algorithm>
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

// Inputs shared by every case; each case runs in a fresh copy of them.
const std::vector<std::pair<std::string, bytes>> &inputs() {
    static const std::vector<std::pair<std::string, bytes>> files = {
        {"song.mid",
         header(1, 2, 480) + track(tempo(0, 500000) + endoftrack(0)) +
             track(ev(0, {0xC0, 0x01}) + ev(0, {0x90, 0x3C, 0x64}) + ev(480, {0x3C, 0x00}) + endoftrack(0))},
        {"zero.mid",
         header(0, 1, 0) + track(ev(0, {0x90, 0x3C, 0x64}) + ev(96, {0x3C, 0x00}) + endoftrack(0))},
        {"riff.mid", text("RIFF") + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2)},
        {"cut.mid", text("MThd") + be(6, 4) + be(0, 2)},
        {"cuttrack.mid",
         header(1, 2, 480) + track(endoftrack(0)) + text("MTrk") + be(8, 4) + bytes{0x00, 0x90}},
        {"timecode.mid",
         text("MThd") + be(6, 4) + be(0, 2) + be(1, 2) + bytes{0xE7, 0x28} + track(endoftrack(0))},
    };
    return files;
}

struct cli : ::testing::Test {
    std::string folder;

    void SetUp() override {
        folder = newtempfolder();
        for (const auto &[name, data] : inputs())
            writefile(folder, name, data);
        std::filesystem::create_directory(folder + "/dir.mid");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const std::string &name) const { return folder + "/" + name; }

    std::vector<std::string> filesleft() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A failed run: exactly the diagnostic, exit status 1, nothing on the
    // standard output and no file written.
    void expectfailure(const args &arguments, const std::string &message) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const std::vector<std::string> before = filesleft();
        runresult r = runtool(folder, arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesleft(), before);
    }

    // A completed run: status 0, nothing on either stream (what the output
    // file holds is checked elsewhere).
    void expectsuccess(const args &arguments, const std::string &warnings = "") {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        runresult r = runtool(folder, arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, warnings);
        EXPECT_EQ(r.out, "");
    }
};

std::string badswitch(const std::string &argument) { return join(msg::badswitch, argument); }

using CliMessages = cli;

TEST_F(CliMessages, NoInputGivesMessage1) {
    for (const args &arguments : {args{}, args{"/P"}, args{"/P", "/O3", "/T2", "/s4"}})
        expectfailure(arguments, std::string(msg::noinput));
}

TEST_F(CliMessages, BadSwitchOrSecondFileGivesMessage2BeforeAnythingIsRead) {
    const struct {
        args arguments;
        std::string offending;
    } cases[] = {
        {{"/"}, "/"},
        {{"/", "song.mid"}, "/"},
        {{"/X5", "song.mid"}, "/X5"},
        {{"song.mid", "/w"}, "/w"},
        {{"/O", "song.mid"}, "/O"},
        {{"song.mid", "/s"}, "/s"},
        {{"song.mid", "/T"}, "/T"},
        {{"/t"}, "/t"},
        {{"song.mid", "other.mid"}, "other.mid"},
        {{"riff.mid", "song.mid"}, "song.mid"}, // the first file is not read
        {{"song.mid", "/X", "/P"}, "/X"},
        {{"/T0", "/Y", "missing.mid"}, "/Y"}, // the first offender from the left; nothing read
        {{"/P", "/Z a b", "/O"}, "/Z a b"},   // the argument exactly as given
        {{"missing.mid", "/?"}, "/?"},
        {{"song.mid", "/L"}, "/L"},
        {{"song.mid", "/Lx"}, "/Lx"},
        {{"song.mid", "/L-1"}, "/L-1"},
        // A grid number must be a note value that divides 384; nothing is read.
        {{"/M", "/Q7", "missing.mid"}, "/Q7"},
        {{"song.mid", "/Q0"}, "/Q0"},
        {{"song.mid", "/q385"}, "/q385"},
        {{"song.mid", "/Q768"}, "/Q768"},
        {{"song.mid", "/Q99999999999999999999"}, "/Q99999999999999999999"},
    };
    for (const auto &c : cases)
        expectfailure(c.arguments, badswitch(c.offending));
}

TEST_F(CliMessages, UnusableTimeScaleGivesMessage3AfterReading) {
    // division 480 throughout; timebase = tden x 480 / tnum
    for (const args &arguments : {
             args{"song.mid", "/T1000"},                   // 0
             args{"song.mid", "/T-1"},                     // negative
             args{"song.mid", "/T0"},                      // division by zero
             args{"song.mid", "/Tx"},                      // no digit: 0
             args{"song.mid", "/T/"},                      // no piece at all
             args{"song.mid", "/T///"},                    //
             args{"song.mid", "/T2", "/T/"},               // an empty /T makes tnum unusable again
             args{"song.mid", "/T1/1118482"},              // 536871360, above 536870911
             args{"song.mid", "/T1/4294967297"},           // saturates, does not wrap to 1
             args{"song.mid", "/T4294967298"},             // saturates, does not wrap to 2
             args{"/T-2147483648/2147483647", "song.mid"}, // 64-bit product, negative
             args{"zero.mid"},                             // division 0
             args{"zero.mid", "/T1/1000"},                 //
         })
        expectfailure(arguments, std::string(msg::badtimebase));
}

TEST_F(CliMessages, ReaderFaultComesBeforeMessage3) {
    expectfailure({"riff.mid", "/T0"}, join(msg::notmthd, "52494646\n"));
    expectfailure({"/T/", "cut.mid"}, std::string(msg::truncatedheader));
}

using CliSwitches = cli;

TEST_F(CliSwitches, AcceptedSwitchValues) {
    for (const args &arguments : {
             args{"song.mid"},
             args{"/P", "song.mid"},
             args{"song.mid", "/p"},
             args{"/Pxyz", "song.mid"},
             args{"/V", "song.mid"},
             args{"song.mid", "/q"},
             args{"song.mid", "/v5", "/Q-x"},
             args{"/P", "/Q", "/V", "song.mid"},
             args{"song.mid", "/O-3"},
             args{"song.mid", "/o12abc"},
             args{"song.mid", "/O99999999999"},
             args{"song.mid", "/S0"},
             args{"song.mid", "/S-2"},
             args{"song.mid", "/Sx"},
             args{"song.mid", "/s-99999999999"},
             args{"song.mid", "/T2"},
             args{"song.mid", "/t3/2"},
             args{"song.mid", "/T1/2"},
             args{"song.mid", "/T/2"},
             args{"song.mid", "/T2//3"},
             args{"song.mid", "/T2/3/4"},
             args{"song.mid", "/T2/3", "/T4"},
             args{"song.mid", "/T-1/-1"},
             args{"song.mid", "/T/", "/T2"},  // a later /T gives a first number again
             args{"song.mid", "/T \t2"},      // blanks before a number are skipped
             args{"song.mid", "/T1/1118481"}, // 536870880, the largest that passes below 536870911
             args{"/O1", "/S2", "song.mid", "/P", "/T3/4"},
             args{"song.mid", "/L0"},
             args{"song.mid", "/l1"},
             args{"/L99999999999999999999", "song.mid"},
             args{"/M", "song.mid"},
             args{"song.mid", "/mxyz"},
             args{"/M", "/Q64", "song.mid"},
             args{"/M", "/q384", "/Q1", "song.mid"},
             args{"/Q64", "song.mid"},
             args{"/M", "/Q064x", "song.mid"}, // digits right after the letter, anything after them ignored
             args{"/M", "/Q+64", "song.mid"},  // no digits right after the letter: the 128th grid
         })
        expectsuccess(arguments);
}

TEST_F(CliSwitches, AbsolutePathOfAnExistingFileIsTheInput) {
    expectsuccess({path("song.mid")});
    expectsuccess({"/P", path("song.mid"), "/T2"});
    expectfailure({path("song.mid"), path("zero.mid")}, badswitch(path("zero.mid")));
    expectfailure({"song.mid", path("song.mid")}, badswitch(path("song.mid")));
    expectfailure({path("song.mid"), "/X"}, badswitch("/X"));
    expectfailure({path("riff.mid")}, join(msg::notmthd, "52494646\n"));
    // A folder is the input too, one that cannot be opened.
    expectfailure({path("dir.mid")}, std::string(msg::inputopen));
    expectfailure({"/P", path("dir.mid")}, std::string(msg::inputopen));
}

using CliReader = cli;

TEST_F(CliReader, ReaderDiagnosticsEndTheRun) {
    expectfailure({"riff.mid"}, join(msg::notmthd, "52494646\n"));
    expectfailure({"missing.mid"}, std::string(msg::inputopen));
    expectfailure({"dir.mid"}, std::string(msg::inputopen));
    expectfailure({"cut.mid"}, std::string(msg::truncatedheader));
    expectfailure({"cuttrack.mid", "/P"}, join(msg::truncatedtrack, "1\n"));
}

TEST_F(CliReader, WarningsLetTheRunGoOn) {
    expectsuccess({"timecode.mid"}, join(msg::timecode1, "59176", msg::timecode2));
}

} // namespace
} // namespace mmlscribe
