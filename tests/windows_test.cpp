// The Windows build (run through MMLSCRIBE_RUNNER, such as wine) against this
// build's own program: the same runs must give the same exit status, the same
// diagnostics and the same output, except that the C runtime's text mode
// stores each "\n" as CR LF, in the output file and on standard error alike.
// Also Windows paths: drive letters and backslashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diag/messages.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe::testing {
namespace {

class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!windowsbuild()) GTEST_SKIP() << "needs MMLSCRIBE_RUNNER and a Windows build in MMLSCRIBE_EXE";
    }
};

// LF text as a Windows text-mode stream stores it.
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

bytes noteon(std::uint32_t delta, int channel, int note) {
    return ev(delta, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note), 100});
}
bytes noteoff(std::uint32_t delta, int channel, int note) {
    return ev(delta, {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 64});
}

// Tempo map with text events, two voices, controllers and a tempo change.
bytes song() {
    bytes master = tempo(0, 500000) + meta(0, 0x58, {3, 2, 24, 8}) + meta(0, 0x03, text("Song")) +
                   meta(0, 0x02, text("(c) someone")) + tempo(1440, 400000) + meta(0, 0x59, {0xFE, 1}) +
                   endoftrack(1440);
    bytes melody = ev(0, {0xC0, 5}) + noteon(0, 0, 60) + noteoff(480, 0, 60) + noteon(0, 0, 64) +
                   ev(240, {0xB0, 7, 90}) + noteoff(1200, 0, 64) + noteon(480, 0, 67) + noteoff(960, 0, 67) +
                   endoftrack(0);
    bytes bass = noteon(960, 1, 36) + ev(0, {0xE1, 0, 80}) + noteoff(1920, 1, 36) + endoftrack(0);
    return header(1, 3, 480) + track(master) + track(melody) + track(bass);
}

// Bytes that a text-mode read would change: a division of 0x0D0A, CR LF and
// 0x1A (end of file for a Windows text stream) inside events. The text bytes
// are copied into the output as they are.
bytes controlbytes() {
    bytes events = meta(0, 0x01, {'a', '\r', '\n', 'b', 0x1A, 'c', '\n'}) +
                   ev(0, {0xF0, 3, 0x0D, 0x0A, 0xF7}) + noteon(0, 2, 0x0D) + noteoff(0x0D0A, 2, 0x0D) +
                   meta(0, 0x05, {0x1A}) + noteon(0, 2, 0x0A) + noteoff(0x1A, 2, 0x0A) + endoftrack(0);
    return header(0, 1, 0x0D0A) + track(events);
}

// One track, several channels: sixteen channel lists.
bytes format0() {
    bytes events = tempo(0, 600000) + noteon(0, 0, 72) + noteon(0, 9, 38) + noteoff(240, 9, 38) +
                   noteoff(240, 0, 72) + ev(0, {0xD3, 40}) + noteon(0, 3, 50) + noteoff(960, 3, 50) +
                   endoftrack(0);
    return header(0, 1, 96) + track(events);
}

struct sample {
    const char *name;
    bytes smf;
};

// Every run is made in a fresh folder holding these files.
std::vector<sample> samples() {
    bytes good = song();
    return {
        {"song.mid", good},
        {"other.mid", good},
        {"control.mid", controlbytes()},
        {"format0.mid", format0()},
        // SMPTE division: a warning (that starts with a line end), then the conversion.
        {"smpte.mid", header(0, 1, 0xE728) + track(noteon(0, 0, 60) + noteoff(40, 0, 60) + endoftrack(0))},
        {"short.mid", bytes(good.begin(), good.begin() + 10)},
        {"cut.mid", bytes(good.begin(), good.end() - 3)},
        {"riff.mid", text("RIFF") + bytes{0x10, 0, 0, 0} + text("RMIDdata")}};
}

struct ranboth {
    runresult native, windows;
};

ranboth runboth(const std::vector<std::string> &args, const std::string &outputfolder = "") {
    ranboth r;
    for (bool windows : {false, true}) {
        std::string folder = newtempfolder();
        for (const sample &s : samples())
            writefile(folder, s.name, s.smf);
        if (!outputfolder.empty()) std::filesystem::create_directory(folder + "/" + outputfolder);
        (windows ? r.windows : r.native) = windows ? runtool(folder, args) : runnative(folder, args);
    }
    return r;
}

struct samerun {
    std::vector<std::string> args;
    const char *output; // the file the run writes, or nullptr
    int status;
};

TEST_F(Windows, SameStatusDiagnosticsAndOutputAsTheNativeBuild) {
    const samerun cases[] = {
        {{"song.mid"}, "song.mid.mml", 0},
        {{"/p", "song.mid"}, "song.mid.mml", 0},
        {{"/S2", "song.mid", "/o1", "/T3/2"}, "song.mid.mml", 0},
        {{"control.mid"}, "control.mid.mml", 0},
        {{"/P", "control.mid"}, "control.mid.mml", 0},
        {{"format0.mid"}, "format0.mid.mml", 0},
        {{"smpte.mid"}, "smpte.mid.mml", 0},
        {{}, nullptr, 1},
        {{"/X5"}, nullptr, 1},
        {{"/"}, nullptr, 1},
        {{"song.mid", "/T"}, nullptr, 1},
        {{"song.mid", "other.mid"}, nullptr, 1},
        {{"missing.mid"}, nullptr, 1},
        {{"short.mid"}, nullptr, 1},
        {{"cut.mid"}, nullptr, 1},
        {{"riff.mid"}, nullptr, 1},
        {{"/T1000", "song.mid"}, nullptr, 1},
    };
    for (const samerun &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " " + a;
        SCOPED_TRACE("arguments:" + shown);
        ranboth r = runboth(c.args);
        ASSERT_EQ(r.native.status, c.status) << r.native.err;
        EXPECT_EQ(r.windows.status, r.native.status);
        EXPECT_EQ(r.windows.rawerr, crlf(r.native.rawerr));
        EXPECT_EQ(r.windows.out, "");
        if (c.status != 0) EXPECT_NE(r.native.err, "");
        for (const sample &s : samples()) {
            std::string name = std::string(s.name) + ".mml";
            bool nativefound = false, windowsfound = false;
            std::string nativemml = readfile(r.native.folder + "/" + name, &nativefound);
            std::string windowsmml = readfile(r.windows.folder + "/" + name, &windowsfound);
            bool expected = c.output != nullptr && name == c.output;
            ASSERT_EQ(nativefound, expected) << name;
            ASSERT_EQ(windowsfound, expected) << name;
            if (!expected) continue;
            EXPECT_NE(nativemml.find('\n'), std::string::npos);
            EXPECT_EQ(windowsmml, crlf(nativemml));
        }
    }
}

// Diagnostics keep their Shift_JIS bytes; only a line end in them becomes CR LF.
TEST_F(Windows, DiagnosticsAreTheShiftJisBytesWithCrLfLineEnds) {
    ranboth missing = runboth({"missing.mid"});
    EXPECT_EQ(missing.windows.rawerr, crlf(std::string(msg::inputopen)));
    EXPECT_EQ(missing.windows.rawerr.substr(missing.windows.rawerr.size() - 2), "\r\n");
    EXPECT_EQ(missing.windows.err, std::string(msg::inputopen));

    ranboth badswitch = runboth({"song.mid", "/w"});
    EXPECT_EQ(badswitch.windows.rawerr, std::string(msg::badswitch) + "/w");

    ranboth nothing = runboth({});
    EXPECT_EQ(nothing.windows.rawerr, std::string(msg::noinput));
    EXPECT_EQ(nothing.windows.status, 1);

    ranboth outputfolder = runboth({"song.mid"}, "song.mid.mml");
    EXPECT_EQ(outputfolder.windows.status, 1);
    EXPECT_EQ(outputfolder.windows.rawerr, crlf(std::string(msg::outputopen)));
    EXPECT_EQ(outputfolder.windows.rawerr, crlf(outputfolder.native.rawerr));
}

// The folder as Windows sees it under Wine, whose drive Z: is the Unix root.
std::string onz(const std::string &folder, char drive = 'Z') {
    std::string path = std::string(1, drive) + ":" + folder;
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

TEST_F(Windows, WindowsPathsGetMmlAppended) {
    struct pathcase {
        std::string input;    // where the file lies, from the folder
        std::string argument; // how it is named; @ stands for the folder on drive Z:, # on drive z:
        std::string output;   // where the output must appear, from the folder
    };
    const pathcase cases[] = {
        {"tune.smf", "@\\tune.smf", "tune.smf.mml"},
        {"tune.smf", "#\\tune.smf", "tune.smf.mml"},
        {"dir/tune.smf", "dir\\tune.smf", "dir/tune.smf.mml"},
        {"dir/sub/tune", ".\\dir\\sub\\tune", "dir/sub/tune.mml"},
        {"dir/sub/tune.smf", "@\\dir/sub\\tune.smf", "dir/sub/tune.smf.mml"},
        {"my dir/my tune.mid", "my dir\\my tune.mid", "my dir/my tune.mid.mml"},
        {"dir/tune.mid", "@\\dir\\..\\dir\\tune.mid", "dir/tune.mid.mml"},
    };
    std::string reference = newtempfolder();
    writefile(reference, "song.mid", song());
    ASSERT_EQ(runnative(reference, {"/s2", "song.mid"}).status, 0);
    std::string expected = readfile(reference + "/song.mid.mml");
    ASSERT_NE(expected, "");

    for (const pathcase &c : cases) {
        SCOPED_TRACE(c.argument);
        std::string folder = newtempfolder();
        std::filesystem::path input = std::filesystem::path(folder) / c.input;
        std::filesystem::create_directories(input.parent_path());
        writefile(input.parent_path().string(), input.filename().string(), song());
        std::string argument = c.argument;
        if (argument[0] == '@') argument.replace(0, 1, onz(folder, 'Z'));
        if (argument[0] == '#') argument.replace(0, 1, onz(folder, 'z'));

        runresult r = runtool(folder, {"/s2", argument});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.rawerr, "");
        bool found = false;
        std::string mml = readfile(folder + "/" + c.output, &found);
        ASSERT_TRUE(found) << c.output;
        EXPECT_EQ(mml, crlf(expected));
    }
}

TEST_F(Windows, MissingInputOnADriveIsReported) {
    std::string folder = newtempfolder();
    runresult r = runtool(folder, {onz(folder) + "\\absent\\tune.smf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(msg::inputopen));
    EXPECT_FALSE(std::filesystem::exists(folder + "/absent"));
}

// Names that the ANSI code pages of Windows lack in part or whole: Japanese
// (outside code page 1252), Korean and an emoji (outside 1252 and 932, the
// emoji a surrogate pair in UTF-16), blanks, and é, which 1252 has. Each lies
// in a folder with a Japanese name and is named in each way a user may name
// it; the conversion must give the native build's bytes and put the output
// beside the input under the input's name with ".mml".
const char *const unicodenames[] = {"曲.mid", "ソング.mid", "노래.mid", "🎵.mid", "my 曲 노래 🎵 song.mid",
                                    "é.mid"};
const char *const unicodefolder = "フォルダ 曲";

TEST_F(Windows, UnicodeNamesConvertBesideTheInput) {
    enum class naming { bare, relative, drive, slash };
    for (const char *name : unicodenames) {
        std::string reference = newtempfolder();
        std::filesystem::create_directory(reference + "/" + unicodefolder);
        writefile(reference + "/" + unicodefolder, name, song());
        runresult native = runnative(reference + "/" + unicodefolder, {"/s2", name});
        ASSERT_EQ(native.status, 0) << name << native.err;
        const std::string expected = readfile(reference + "/" + unicodefolder + "/" + name + ".mml");
        ASSERT_NE(expected, "") << name;

        for (naming how : {naming::bare, naming::relative, naming::drive, naming::slash}) {
            std::string folder = newtempfolder();
            const std::string inner = folder + "/" + unicodefolder;
            std::filesystem::create_directory(inner);
            writefile(inner, name, song());
            std::string cwd = folder, argument;
            switch (how) {
            case naming::bare:
                cwd = inner;
                argument = name;
                break;
            case naming::relative:
                argument = std::string(unicodefolder) + "\\" + name;
                break;
            case naming::drive:
                argument = onz(inner) + "\\" + name;
                break;
            case naming::slash: // an absolute path that a switch rule must not take for a switch
                argument = inner + "/" + name;
                break;
            }
            SCOPED_TRACE(argument);
            runresult r = runtool(cwd, {"/s2", argument});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.rawerr, "");
            bool found = false;
            std::string mml = readfile(inner + "/" + name + ".mml", &found);
            ASSERT_TRUE(found);
            EXPECT_EQ(mml, crlf(expected));
            // Nothing else appears: no output under a mangled name.
            std::vector<std::string> files;
            for (const auto &entry : std::filesystem::directory_iterator(inner))
                files.push_back(entry.path().filename().string());
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{name, std::string(name) + ".mml"}));
        }
    }
}

TEST_F(Windows, UnicodeNamesThatCannotBeOpenedAreReported) {
    struct failcase {
        std::string argument; // @ stands for the folder on drive Z: (the current folder for the native build)
        std::string_view message;
    };
    const failcase cases[] = {
        {std::string(unicodefolder) + "\\無い曲.mid", msg::inputopen},
        {"@\\" + std::string(unicodefolder) + "\\없는 노래.mid", msg::inputopen},
        {"🎵 none.mid", msg::inputopen},
        // A folder where the input is.
        {unicodefolder, msg::inputopen},
        // A folder where the output must go.
        {"노래.mid", msg::outputopen},
    };
    for (const failcase &c : cases) {
        for (bool windows : {false, true}) {
            std::string folder = newtempfolder();
            std::filesystem::create_directory(folder + "/" + unicodefolder);
            writefile(folder, "노래.mid", song());
            std::filesystem::create_directory(folder + "/노래.mid.mml");
            std::string argument = c.argument;
            if (argument[0] == '@') argument.replace(0, 1, windows ? onz(folder) : ".");
            if (!windows)
                for (char &ch : argument)
                    if (ch == '\\') ch = '/';
            SCOPED_TRACE(argument + (windows ? " (Windows)" : " (native)"));
            runresult r = windows ? runtool(folder, {argument}) : runnative(folder, {argument});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.rawerr, windows ? crlf(std::string(c.message)) : std::string(c.message));
            std::vector<std::string> files;
            for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
                files.push_back(entry.path().lexically_relative(folder).string());
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{unicodefolder, "노래.mid", "노래.mid.mml"}));
        }
    }
}

// A switch is told by its ASCII characters alone. A diagnostic repeats the
// argument in the ANSI code page, the page of the console that shows the
// Shift_JIS texts on a Japanese Windows; Hangul lies outside the pages that
// the Windows step runs under (1252 and 932), so each syllable shows as '?'.
TEST_F(Windows, ArgumentsInDiagnosticsAreInTheAnsiCodePage) {
    struct echocase {
        std::vector<std::string> args;
        std::string err;
    };
    const echocase cases[] = {
        {{"/X노래"}, std::string(msg::badswitch) + "/X??"},
        {{"song.mid", "노래.mid"}, std::string(msg::badswitch) + "??.mid"},
        {{"노래.mid", "/s2", "/노래"}, std::string(msg::badswitch) + "/??"},
    };
    for (const echocase &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::string folder = newtempfolder();
        writefile(folder, "song.mid", song());
        writefile(folder, "노래.mid", song());
        runresult r = runtool(folder, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.rawerr, c.err);
        EXPECT_FALSE(std::filesystem::exists(folder + "/노래.mid.mml"));
    }
    // é in one byte: 0xE9 in 1252, a look-alike or '?' in 932, never the two bytes of UTF-8.
    // Under a UTF-8 ANSI code page the narrow file functions would open every
    // name, and the name tests above would prove nothing.
    runresult acute = runtool(newtempfolder(), {"/Xé"});
    EXPECT_EQ(acute.status, 1);
    EXPECT_TRUE(acute.rawerr == std::string(msg::badswitch) + "/X\xE9" ||
                acute.rawerr == std::string(msg::badswitch) + "/Xe" ||
                acute.rawerr == std::string(msg::badswitch) + "/X?")
        << acute.rawerr;
}

// On a console (Wine makes one of a terminal) a diagnostic is written in
// wide characters: the stored text from Shift_JIS, the argument from the ANSI
// code page, and a line of English unless the user's language is Japanese.
// Written as bytes, the Shift_JIS would reach the terminal through the
// console's code page, garbled.
TEST_F(Windows, ConsoleShowsDiagnosticsInWideCharacters) {
    const char *locale = std::getenv("LC_ALL");
    const bool japanese = locale != nullptr && std::string_view(locale).starts_with("ja");
    std::string expected =
        "無効なスイッチ? "
        "ファイル名は最初に入れて、スペースが含まれる場合はダブルクオテーションで挟んでね(´・ω・｀) "
        "/X??";
    if (!japanese)
        expected +=
            "\ninvalid switch, or a second file name (shown): give the file name first, in double quotes if "
            "it has blanks\n";
    runresult r = runtoolonterminal(newtempfolder(), {"/X노래"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
}

} // namespace
} // namespace mmlscribe::testing
