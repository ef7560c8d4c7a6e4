// Many files in one run (/B): the folders walked, every output the same as a
// single run's, a tab-separated line per file and a summary into a pipe, a
// progress line and a summary on a terminal, outputs under a folder of the
// user's (/D), a duplicate output refused before anything is written, and an
// interrupt that leaves no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diag/diag.h"
#include "runtool.h"
#include "smfbytes.h"

extern char **environ;

namespace mmlscribe {
namespace {

using namespace testing;
using args = std::vector<std::string>;
namespace fs = std::filesystem;

bytes song(int pitch) {
    return header(1, 2, 480) + track(tempo(0, 500000) + endoftrack(0)) +
           track(ev(0, {0xC0, 0x01}) + ev(0, {0x90, static_cast<unsigned char>(pitch), 0x64}) +
                 ev(480, {static_cast<unsigned char>(pitch), 0x00}) + endoftrack(0));
}

// Tiny, yet a quarter of a million ticks of one note at a division of 1:
// tens of thousands of blocks, far below the output limit.
bytes hostile() {
    return header(0, 1, 1) +
           track(ev(0, {0x90, 0x3C, 0x64}) + ev(250000, {0x80, 0x3C, 0x40}) + endoftrack(0));
}

const bytes damaged = text("RIFF") + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2);

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

// A diagnostic as the per-file line writes it.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else
            out.push_back(c);
    }
    return out;
}

bool runningasroot() { return geteuid() == 0; }

// A name of a per-file line as the tests spell it: unescaped, and with
// slashes where a Windows build writes backslashes.
std::string nameof(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) ++i;
        out.push_back(field[i] == '\\' ? '/' : field[i]);
    }
    return out;
}

// Every file below folder (relative names), folders left out.
std::vector<std::string> filesbelow(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

struct CliBatch : ::testing::Test {
    std::string folder;
    void SetUp() override { folder = newtempfolder(); }
    void TearDown() override {
        std::error_code error;
        fs::permissions(folder + "/tree/locked.mid", fs::perms::owner_all, error);
        fs::remove_all(folder);
    }
    void put(const std::string &name, const bytes &data) {
        fs::create_directories(fs::path(folder + "/" + name).parent_path());
        writefile(folder, name, data);
    }
    // The text and diagnostics a single run gives for the input, in a
    // folder of its own.
    runresult single(const bytes &input, const args &switches, std::string &text) {
        const std::string alone = newtempfolder();
        writefile(alone, "in.mid", input);
        args arguments = switches;
        arguments.push_back("in.mid");
        runresult r = runtool(alone, arguments);
        text = readfile(alone + "/in.mid.mml");
        fs::remove_all(alone);
        return r;
    }
};

// A tree of every kind of entry, into a pipe: each MIDI file converted as a
// single run converts it, the others left alone, a line per file, the
// summary last, status 1 for the failures.
TEST_F(CliBatch, TreeIntoAPipeGivesSingleRunOutputsLinesAndSummary) {
    const std::map<std::string, bytes> inputs = {
        {"tree/a.mid", song(60)},      {"tree/sub/B.MIDI", song(62)}, {"tree/sub/deeper/c.Kar", song(64)},
        {"tree/sub/d.smf", song(65)},  {"tree/bad.mid", damaged},     {"tree/hostile.mid", hostile()},
        {"tree/locked.mid", song(67)},
    };
    for (const auto &[name, data] : inputs)
        put(name, data);
    put("tree/notes.txt", text("not music"));
    put("tree/old.mml", text("kept as it is"));
    put("tree/a.mid.mml", text("replaced"));
    // Wine shows the links of Linux as the files they name: links only
    // natively.
    const bool links = !windowsbuild();
    if (links) {
        fs::create_symlink(fs::absolute(folder + "/tree/a.mid"), folder + "/tree/inside.mid");
        put("outside/x.mid", song(70));
        fs::create_symlink(fs::absolute(folder + "/outside/x.mid"), folder + "/tree/outside.mid");
        fs::create_directory_symlink(fs::absolute(folder + "/outside"), folder + "/tree/outfolder");
    }
    fs::permissions(folder + "/tree/locked.mid", fs::perms::none);
    // Root reads any file: a name that does not exist is the unreadable one.
    const bool lockedreadable = runningasroot();
    args arguments = {"/B", "tree"};
    if (lockedreadable) arguments.push_back("missing.mid");

    const runresult r = runtool(folder, arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::map<std::string, std::vector<std::string>> byinput;
    const std::vector<std::string> got = lines(r.err);
    ASSERT_FALSE(got.empty());
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        const std::vector<std::string> row = fields(got[i]);
        ASSERT_EQ(row.size(), 7u) << got[i];
        byinput[nameof(row[1])] = row;
    }
    const std::vector<std::string> summary = fields(got.back());
    ASSERT_EQ(summary.size(), 7u) << got.back();
    EXPECT_EQ(summary[0], "summary");

    for (const auto &[name, data] : inputs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(byinput.count(name), 1u);
        const std::vector<std::string> &row = byinput[name];
        EXPECT_EQ(nameof(row[2]), name + ".mml");
        EXPECT_EQ(row[3], name == "tree/locked.mid" && !lockedreadable ? "0" : std::to_string(data.size()));
        if (name == "tree/locked.mid" && !lockedreadable) {
            EXPECT_EQ(row[0], "failed");
            EXPECT_EQ(row[6], escaped(std::string(msg::inputopen)));
            continue;
        }
        std::string text;
        const runresult alone = single(data, {}, text);
        bool found = false;
        const std::string written = readfile(folder + "/" + name + ".mml", &found);
        EXPECT_EQ(row[0], alone.status == 0 ? "ok" : "failed");
        EXPECT_EQ(row[6], escaped(alone.err));
        EXPECT_EQ(found, alone.status == 0);
        EXPECT_EQ(written, text);
        // Bytes of text, a line end one byte (two on disk on Windows).
        EXPECT_EQ(row[4], alone.status == 0 ? std::to_string(normalizenewlines(text).size()) : "0");
    }
    // The link inside the tree is converted; those out of it are not.
    if (links) {
        EXPECT_EQ(byinput["tree/inside.mid"][0], "ok");
        EXPECT_EQ(byinput.count("tree/outside.mid"), 0u);
        EXPECT_FALSE(fs::exists(folder + "/outside/x.mid.mml"));
    }
    if (byinput.count("missing.mid") > 0) EXPECT_EQ(byinput["missing.mid"][0], "failed");
    EXPECT_EQ(readfile(folder + "/tree/old.mml"), "kept as it is");

    const std::size_t failed = 2; // bad.mid, and locked.mid or missing.mid
    EXPECT_EQ(summary[1], std::to_string(byinput.size() - failed));
    EXPECT_EQ(summary[2], std::to_string(failed));
    EXPECT_EQ(summary[3], links ? "3" : "1"); // notes.txt, outside.mid, outfolder
    // No temporary file anywhere.
    for (const std::string &name : filesbelow(folder))
        EXPECT_EQ(name.find(".mmlscribe-"), std::string::npos) << name;
}

// /D mirrors each input's path below the folder it was found in; a file
// named on the command line goes to the top; a single run takes /D too.
TEST_F(CliBatch, OutputFolderMirrorsTheInputs) {
    put("music/a.mid", song(60));
    put("music/sub/b.mid", song(62));
    put("loose/c.mid", song(64));
    const runresult r = runtool(folder, {"/B", "/Dout/mml", "music", "loose/c.mid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesbelow(folder + "/out"),
              (std::vector<std::string>{"mml/a.mid.mml", "mml/c.mid.mml", "mml/sub/b.mid.mml"}));
    std::string text;
    single(song(62), {}, text);
    EXPECT_EQ(readfile(folder + "/out/mml/sub/b.mid.mml"), text);
    EXPECT_FALSE(fs::exists(folder + "/music/a.mid.mml"));

    const runresult one = runtool(folder, {"music/sub/b.mid", "/Dsingle"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(readfile(folder + "/single/b.mid.mml"), text);
}

// Two inputs that would be written to one output: refused before anything
// is written, whichever way they meet.
TEST_F(CliBatch, DuplicateOutputIsRefusedBeforeAnythingIsWritten) {
    put("one/a.mid", song(60));
    put("one/z.mid", song(61));
    put("two/a.mid", song(62));
    const std::vector<std::string> before = filesbelow(folder);
    const std::vector<std::pair<args, std::string>> cases = {
        {{"/B", "/Dout", "one", "two"}, "a.mid.mml\n"},
        {{"/B", "/Dout", "one/z.mid", "two", "one/a.mid"}, "a.mid.mml\n"},
        {{"/B", "one", "one/a.mid"}, "a.mid.mml\n"},
        {{"/B", "one", "./one"}, ".mid.mml\n"},
    };
    for (const auto &[arguments, output] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const runresult r = runtool(folder, arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(std::string(msg::sameoutput))) << r.err;
        EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
        EXPECT_EQ(filesbelow(folder), before);
        EXPECT_FALSE(fs::exists(folder + "/out"));
    }
}

// On a terminal: a line for each failure with its file, and the summary in
// words; no line per file that converted.
TEST_F(CliBatch, TerminalShowsFailuresAndTheSummary) {
    put("tree/a.mid", song(60));
    put("tree/bad.mid", damaged);
    const runresult r = runtoolonterminal(folder, {"/B", "tree"}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 1);
    // Wine's console draws blanks by moving its cursor: compared without them.
    const auto seen = [](std::string text) {
        if (windowsbuild()) std::erase(text, ' ');
        return text;
    };
    EXPECT_NE(seen(r.err).find(seen("bad.mid: MThd")), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("a.mid:"), std::string::npos) << r.err;
    EXPECT_NE(seen(r.err).find(seen("1 converted, 1 failed, 0 skipped")), std::string::npos) << r.err;

    // A name that holds an escape sequence reaches the terminal escaped
    // (Windows names hold no control characters).
    if (windowsbuild()) return;
    put("tree/bad.mid", song(60));
    put("tree/x\x1b[31m.mid", damaged);
    const runresult escaped = runtoolonterminal(folder, {"/B", "tree"}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(escaped.status, 1);
    EXPECT_NE(escaped.rawerr.find("tree/x\\x1b[31m.mid: MThd"), std::string::npos) << escaped.rawerr;
    EXPECT_EQ(escaped.rawerr.find('\x1b'), std::string::npos) << escaped.rawerr;
    EXPECT_EQ(readfile(folder + "/tree/a.mid.mml").empty(), false);
}

// Without /B a second name is still the second-file diagnostic, and /B
// without a name is the missing input's.
TEST_F(CliBatch, WithoutTheSwitchNothingChanges) {
    put("a.mid", song(60));
    put("b.mid", song(62));
    runresult r = runtool(folder, {"a.mid", "b.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, join(msg::badswitch, "b.mid"));
    EXPECT_FALSE(fs::exists(folder + "/a.mid.mml"));
    r = runtool(folder, {"/B"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(msg::noinput));
    r = runtool(folder, {"/D", "a.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, join(msg::badswitch, "/D"));
    // /B after the names makes them inputs all the same.
    r = runtool(folder, {"a.mid", "b.mid", "/b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(folder + "/b.mid.mml"));
}

// Starts the program (through the runner for a Windows build) in folder,
// its standard error into errpath, and returns at once.
pid_t startprogram(const std::string &folder, const args &arguments, const std::string &errpath) {
    std::vector<std::string> argv;
    if (windowsbuild()) argv.push_back(std::getenv("MMLSCRIBE_RUNNER"));
    const char *exe = std::getenv("MMLSCRIBE_EXE");
    argv.push_back(exe != nullptr && *exe != '\0' ? exe : MMLSCRIBE_EXE);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char previous[4096];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(folder.c_str()), 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ), 0);
    EXPECT_EQ(chdir(previous), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An interrupt in the middle (Ctrl-C; under Wine a console control event):
// no new file started, no temporary file left, every .mml written before it
// whole, the summary so far, status 1.
TEST_F(CliBatch, InterruptLeavesNoTemporaryFile) {
    const int count = 3000;
    fs::create_directory(folder + "/many");
    for (int i = 0; i < count; ++i)
        writefile(folder + "/many", "f" + std::to_string(i) + ".mid", song(40 + i % 40));
    std::string expected[40];
    for (int p = 0; p < 40; ++p)
        single(song(40 + p), {}, expected[p]);

    const std::string errpath = folder + "/err.tsv";
    const pid_t pid = startprogram(folder, {"/B", "many"}, errpath);
    // Once a few files are done.
    for (int tries = 0; tries < 5000; ++tries) {
        if (lines(readfile(errpath)).size() >= 20) break;
        usleep(1000);
    }
    kill(pid, SIGINT);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);

    const std::vector<std::string> got = lines(normalizenewlines(readfile(errpath)));
    ASSERT_FALSE(got.empty());
    const std::vector<std::string> summary = fields(got.back());
    EXPECT_EQ(summary[0], "interrupted") << got.back();
    int written = 0;
    for (int i = 0; i < count; ++i) {
        bool found = false;
        const std::string text = readfile(folder + "/many/f" + std::to_string(i) + ".mid.mml", &found);
        if (!found) continue;
        ++written;
        EXPECT_EQ(text, expected[i % 40]) << i;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, count);
    EXPECT_EQ(summary[1], std::to_string(written));
    for (const std::string &name : filesbelow(folder))
        EXPECT_EQ(name.find(".mmlscribe-"), std::string::npos) << name;
}

// A single run interrupted while it writes leaves neither its temporary file
// nor an output (on Windows through the console control handler).
TEST_F(CliBatch, InterruptedSingleRunLeavesNoTemporaryFile) {
    // One note of 2^28 ticks at a division of 1: megabytes of block markers
    // a second, until the limit of 200 MiB.
    put("long.mid", header(0, 1, 1) + track(ev(0, {0x90, 0x3C, 0x64}) + vlq(0x0FFFFFFF) +
                                            bytes{0x80, 0x3C, 0x40} + endoftrack(0)));
    const pid_t pid = startprogram(folder, {"/L200", "long.mid"}, folder + "/err.txt");
    bool writing = false;
    for (int tries = 0; tries < 5000 && !writing; ++tries) {
        for (const std::string &name : filesbelow(folder))
            writing = writing || name.starts_with(".mmlscribe-");
        if (!writing) usleep(1000);
    }
    EXPECT_TRUE(writing);
    kill(pid, SIGINT);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Ended by the signal natively, with status 1 on Windows.
    EXPECT_TRUE(WIFSIGNALED(wstatus) || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1)) << wstatus;
    EXPECT_EQ(filesbelow(folder), (std::vector<std::string>{"err.txt", "long.mid"}));
}

} // namespace
} // namespace mmlscribe
