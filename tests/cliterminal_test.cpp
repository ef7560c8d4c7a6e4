// Diagnostics as a person at a terminal reads them, and as machines read
// them everywhere else: on a UTF-8 terminal in UTF-8 with a line of English
// after each message (none when the locale is Japanese); into a pipe or a
// file the Shift_JIS bytes of old, whatever the locale. Under Wine the same
// terminal runs are a Windows console, written with wide characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "diag/diag.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using namespace testing;
using args = std::vector<std::string>;

std::string inputfolder() {
    const std::string folder = newtempfolder();
    writefile(folder, "song.mid",
              header(0, 1, 96) +
                  track(ev(0, {0x90, 0x3C, 0x64}) + ev(96, {0x80, 0x3C, 0x40}) + endoftrack(0)));
    writefile(folder, "riff.mid", text("RIFF") + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2));
    writefile(folder, "timecode.mid",
              text("MThd") + be(6, 4) + be(0, 2) + be(1, 2) + bytes{0xE7, 0x28} + track(endoftrack(0)));
    return folder;
}

struct terminalcase {
    args arguments;
    int status;
    std::string bytes;   // what a pipe receives
    std::string utf8;    // the same text in UTF-8
    std::string english; // its line of English
};

// A message followed by its English, which begins a line of its own.
std::string withenglish(const std::string &message, const std::string &english) {
    return message + (message.back() == '\n' ? "" : "\n") + english;
}

const std::string badswitchtext =
    "無効なスイッチ? "
    "ファイル名は最初に入れて、スペースが含まれる場合はダブルクオテーションで挟んでね(´・ω・｀) ";

const std::vector<terminalcase> &cases() {
    static const std::vector<terminalcase> all = {
        {{},
         1,
         std::string(msg::noinput),
         ".midファイル指定して(´・ω・｀)",
         "give a .mid file to convert (mmlscribe --help shows how)\n"},
        {{"riff.mid"},
         1,
         join(msg::notmthd, "52494646\n"),
         "MThdで始まってない('A`) これ本当に.midファイル?52494646\n",
         "not a MIDI file: it does not begin with MThd (its first four bytes are shown in hex)\n"},
        {{"missing.mid"},
         1,
         std::string(msg::inputopen),
         "入力ファイル開けない('A`)\n",
         "cannot open the input file\n"},
        {{"song.mid", "/X5"},
         1,
         join(msg::badswitch, "/X5"),
         badswitchtext + "/X5",
         "invalid switch, or a second file name (shown): give the file name first, in double quotes if it "
         "has "
         "blanks\n"},
        {{"song.mid", "/T0"},
         1,
         std::string(msg::badtimebase),
         "いや、その/t はおかしい(´・ω・｀)",
         "the /T value makes no sense\n"},
        // A warning, then the conversion.
        {{"timecode.mid"},
         0,
         join(msg::timecode1, "59176", msg::timecode2),
         "分解能がまさかの実時間方式('A`)59176\nそのまま続けるけどきっと大崩壊するよ(´・ω・｀)\n",
         "the timing is in SMPTE time code (shown); the conversion goes on, but its lengths will be wrong\n"},
    };
    return all;
}

TEST(CliTerminal, Utf8TerminalReadsUtf8WithAnEnglishLine) {
    for (const terminalcase &c : cases()) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        runresult r = runtoolonterminal(inputfolder(), c.arguments, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, withenglish(c.utf8, c.english));
        EXPECT_EQ(r.out, "");
    }
}

// The decision is the process's own, from the locale's variables as the C
// library takes them (an empty one counts as unset).
TEST(CliTerminal, LocaleDecidesEncodingAndEnglish) {
    if (windowsbuild()) GTEST_SKIP() << "the locale of a Windows process is the system's";
    const terminalcase &badswitch = cases()[3];
    const struct {
        std::vector<std::string> environment;
        std::string err;
    } locales[] = {
        {{"LC_ALL=ja_JP.UTF-8"}, badswitch.utf8},
        {{"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG=ja_JP.utf8"}, badswitch.utf8},
        {{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LC_CTYPE=C.UTF-8", "LANG="}, badswitch.utf8},
        {{"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=C.UTF-8", "LANG=fr_FR"},
         withenglish(badswitch.utf8, badswitch.english)},
        // Not UTF-8: the bytes as they are, with the English line unless Japanese.
        {{"LC_ALL=C"}, withenglish(badswitch.bytes, badswitch.english)},
        {{"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG="}, withenglish(badswitch.bytes, badswitch.english)},
        {{"LC_ALL=ja_JP.SJIS"}, badswitch.bytes},
    };
    for (const auto &l : locales) {
        SCOPED_TRACE(::testing::PrintToString(l.environment));
        runresult r = runtoolonterminal(inputfolder(), badswitch.arguments, l.environment);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, l.err);
    }
}

// Into a file (as into a pipe) the bytes stay those of old under any locale.
TEST(CliTerminal, FilesAndPipesGetTheShiftJisBytes) {
    const char *before = std::getenv("LC_ALL");
    const std::string kept = before != nullptr ? before : "";
    for (const char *locale : {"C.UTF-8", "ja_JP.UTF-8", "C"}) {
        setenv("LC_ALL", locale, 1);
        for (const terminalcase &c : cases()) {
            SCOPED_TRACE(std::string(locale) + " " + ::testing::PrintToString(c.arguments));
            runresult r = runtool(inputfolder(), c.arguments);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.bytes);
        }
    }
    if (before != nullptr)
        setenv("LC_ALL", kept.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(CliTerminal, DecisionFromItsParts) {
    using encoding = errorterminal::encoding;
    const struct {
        bool terminal;
        const char *charset;
        const char *messages;
        encoding how;
        bool english;
    } decisions[] = {
        {false, "UTF-8", "en_US.UTF-8", encoding::bytes, false},
        {false, "UTF-8", "", encoding::bytes, false},
        {true, "UTF-8", "en_US.UTF-8", encoding::utf8, true},
        {true, "utf8", "C", encoding::utf8, true},
        {true, "UTF-8", "", encoding::utf8, true},
        {true, "UTF-8", "ja_JP.UTF-8", encoding::utf8, false},
        {true, "UTF-8", "ja", encoding::utf8, false},
        {true, "UTF-8", "jam_XX", encoding::utf8, true},
        {true, "ANSI_X3.4-1968", "C", encoding::bytes, true},
        {true, "SHIFT_JIS", "ja_JP.SJIS", encoding::bytes, false},
        {true, "", "ja_JP", encoding::bytes, false},
    };
    for (const auto &d : decisions) {
        SCOPED_TRACE(std::string(d.charset) + " " + d.messages + (d.terminal ? " terminal" : " pipe"));
        const errorterminal decided = errorterminalof(d.terminal, d.charset, d.messages);
        EXPECT_EQ(decided.how, d.how);
        EXPECT_EQ(decided.english, d.english);
        EXPECT_EQ(decided.terminal, d.terminal);
    }
}

// An argument (a switch or a file name) that holds an escape sequence would
// retitle or reprogram the terminal if it reached it as it is: on a terminal
// every control character is shown escaped, in any encoding; a pipe or a
// file gets the exact bytes.
TEST(CliTerminal, ControlCharactersReachATerminalEscaped) {
    // The Windows build gets its arguments through the ANSI code page, which
    // has no C1 controls: there the pipe is checked with the C0 ones alone.
    const std::string hostile = windowsbuild() ? "/\x1b]2;pwned\x07\x1b[2J\r\x7f"
                                                 "6n"
                                               : "/\x1b]2;pwned\x07\x1b[2J\r\x7f\xc2\x9b"
                                                 "6n";
    const std::string shown = "/\\x1b]2;pwned\\x07\\x1b[2J\\x0d\\x7f";
    const args arguments{hostile, "song.mid"};
    const std::string bytes = join(msg::badswitch, hostile);
    const runresult piped = runtool(inputfolder(), arguments);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, bytes);
    if (windowsbuild()) GTEST_SKIP() << "the console's own text is checked by terminaltext below";
    const terminalcase &badswitch = cases()[3];
    const struct {
        const char *locale;
        std::string err;
    } terminals[] = {
        {"LC_ALL=C.UTF-8", withenglish(badswitchtext + shown + "\\x9b6n", badswitch.english)},
        {"LC_ALL=C", withenglish(std::string(msg::badswitch) + shown +
                                     "\xc2\x9b"
                                     "6n",
                                 badswitch.english)},
        {"LC_ALL=ja_JP.SJIS", std::string(msg::badswitch) + shown +
                                  "\xc2\x9b"
                                  "6n"},
    };
    for (const auto &t : terminals) {
        SCOPED_TRACE(t.locale);
        const runresult r = runtoolonterminal(inputfolder(), arguments, {t.locale});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, t.err);
    }
}

TEST(CliTerminal, TerminalTextEscapesControlsAndKeepsTheRest) {
    using encoding = errorterminal::encoding;
    const std::string message = join(msg::badswitch, "/a\tb\x1b\x7f\xc2\x9b\xc3\xa9\x83\x41\n");
    const struct {
        encoding how;
        bool english;
        std::string shown;
    } rows[] = {
        {encoding::bytes, false, join(msg::badswitch, "/a\\x09b\\x1b\\x7f\xc2\x9b\xc3\xa9\x83\x41\n")},
        {encoding::utf8, false, badswitchtext + "/a\\x09b\\x1b\\x7f\\x9b\xc3\xa9\x83\x41\n"},
        // Line ends of the stored texts stay.
    };
    for (const auto &r : rows) {
        errorterminal how;
        how.how = r.how;
        how.english = r.english;
        how.terminal = true;
        EXPECT_EQ(terminaltext(message, how), r.shown);
    }
    errorterminal utf8;
    utf8.how = encoding::utf8;
    utf8.terminal = true;
    EXPECT_EQ(terminaltext(msg::timecode2, utf8), "\nそのまま続けるけどきっと大崩壊するよ(´・ω・｀)\n");
}

} // namespace
} // namespace mmlscribe
