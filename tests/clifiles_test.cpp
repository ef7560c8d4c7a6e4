// The command line's files under stress: the input checked before it is read
// whole, the output written beside its place and put there only when the
// conversion has succeeded, pipes that close, disks that fill up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using namespace testing;
using args = std::vector<std::string>;
namespace fs = std::filesystem;

bytes fromhex(const std::string &hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// 46 bytes that write without end: division 8, a one-tick measure (1/32)
// and one long delta, so every tick is a block of its own.
const bytes endless =
    fromhex("4d546864000000060000000100084d54726b0000001800ff58040105180800903c4001803c0087ffffff7e9"
            "03c40");

bytes song() {
    return header(1, 2, 480) + track(tempo(0, 500000) + endoftrack(0)) +
           track(ev(0, {0xC0, 0x01}) + ev(0, {0x90, 0x3C, 0x64}) + ev(480, {0x3C, 0x00}) + endoftrack(0));
}

struct clifiles : ::testing::Test {
    std::string folder;

    void SetUp() override {
        folder = newtempfolder();
        writefile(folder, "song.mid", song());
        writefile(folder, "endless.mid", endless);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const std::string &name) const { return folder + "/" + name; }

    std::vector<std::string> filesleft() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The output of this build's own program for the arguments, made in a
    // folder of its own: what a run of the program under test must leave.
    std::string expectedoutput(const std::string &input, const args &switches = {}) {
        const std::string other = newtempfolder();
        fs::copy_file(path(input), other + "/" + input);
        args arguments{input};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        EXPECT_EQ(runnative(other, arguments).status, 0);
        const std::string text = readfile(other + "/" + input + ".mml");
        fs::remove_all(other);
        return text;
    }
};

// Cases that need Linux's own means (pipes, mounts, links) skip under Wine.
struct clifileslinux : clifiles {
    void SetUp() override {
        if (windowsbuild()) GTEST_SKIP() << "pipes, mounts and links of the Linux build only";
        clifiles::SetUp();
    }
};

using CliOutputFile = clifiles;
using CliOutputFileLinux = clifileslinux;
using CliInputFile = clifiles;
using CliInputFileLinux = clifileslinux;

TEST_F(CliOutputFile, ASucceededRunReplacesTheOldFileAndLeavesNothingElse) {
    writefile(folder, "song.mid.mml",
              text("an older output, longer than the new one will be.........."
                   "................................................................."
                   "................................................................."));
    const std::vector<std::string> before = filesleft();
    const runresult r = runtool(folder, {"song.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(filesleft(), before);
    EXPECT_EQ(normalizenewlines(readfile(path("song.mid.mml"))), expectedoutput("song.mid"));
}

// Files of a few bytes that ask for gigabytes stop at the output limit, the
// default one or /L's, with its diagnostic; an old output stays as it was
// and nothing else is left.
TEST_F(CliOutputFile, TheOutputLimitStopsTheRunAndLeavesTheOldFile) {
    writefile(folder, "short.mid",
              fromhex("4d546864000000060000000100014d54726b0000000c00903c4087ffffff7e803c00"));
    const std::string longquantity = join(msg::longquantity, "2147483646\n");
    for (const args &arguments : {args{"endless.mid"}, args{"/V", "/Q", "endless.mid"},
                                  args{"short.mid", "/L1"}, args{"short.mid", "/P", "/S2147483647"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        writefile(folder, "endless.mid.mml", text("old"));
        writefile(folder, "short.mid.mml", text("old"));
        const std::vector<std::string> before = filesleft();
        const runresult r = runtool(folder, arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, longquantity + std::string(msg::outputlimit));
        EXPECT_EQ(filesleft(), before);
        EXPECT_EQ(readfile(path("endless.mid.mml")), "old");
        EXPECT_EQ(readfile(path("short.mid.mml")), "old");
    }
}

TEST_F(CliOutputFileLinux, TheOldFilesPermissionsAndLinksStay) {
    writefile(folder, "song.mid.mml", text("old"));
    ASSERT_EQ(chmod(path("song.mid.mml").c_str(), 0640), 0);
    fs::create_directory(path("out"));
    writefile(folder, "out/kept.mml", text("old"));
    fs::create_symlink("out/kept.mml", path("linked.mid.mml"));
    fs::copy_file(path("song.mid"), path("linked.mid"));

    EXPECT_EQ(runtool(folder, {"song.mid"}).status, 0);
    EXPECT_EQ(runtool(folder, {"linked.mid"}).status, 0);
    EXPECT_EQ(fs::status(path("song.mid.mml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("linked.mid.mml"))));
    EXPECT_EQ(readfile(path("out/kept.mml")), expectedoutput("song.mid"));
    EXPECT_EQ(fs::directory_iterator(path("out"))->path().filename(), "kept.mml");
}

// An output path that is the input itself, by a symbolic link, a hard link
// or the input being a link to the output's name, ends the run with its
// diagnostic before anything is written: the input, the old output and the
// folder stay as they were. A link that names no file is no output either,
// and nothing is made where it points.
TEST_F(CliOutputFileLinux, AnOutputThatIsTheInputLeavesBothAsTheyWere) {
    const std::string song = readfile(path("song.mid"));
    const struct {
        const char *name;
        std::function<void()> make;
        std::string input;
        std::string diagnostic;
    } cases[] = {
        {"a symbolic link to the input", [&] { fs::create_symlink("song.mid", path("song.mid.mml")); },
         "song.mid", std::string(msg::outputisinput)},
        {"a link to a link to the input",
         [&] {
             fs::create_symlink("song.mid", path("hop"));
             fs::create_symlink("hop", path("song.mid.mml"));
         },
         "song.mid", std::string(msg::outputisinput)},
        {"a hard link to the input", [&] { fs::create_hard_link(path("song.mid"), path("song.mid.mml")); },
         "song.mid", std::string(msg::outputisinput)},
        {"an input that is a link to the output",
         [&] {
             fs::rename(path("song.mid"), path("real.mid.mml"));
             fs::create_symlink("real.mid.mml", path("real.mid"));
         },
         "real.mid", std::string(msg::outputisinput)},
        {"a link that names no file", [&] { fs::create_symlink("missing/out.mml", path("song.mid.mml")); },
         "song.mid", std::string(msg::outputopen)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.make();
        const std::vector<std::string> before = filesleft();
        const runresult r = runtool(folder, {c.input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.diagnostic);
        EXPECT_EQ(filesleft(), before);
        EXPECT_EQ(readfile(path(c.input)), song);
        EXPECT_FALSE(fs::exists(path("missing")));
    }
}

// A file size limit (ulimit -f) makes the writes past it fail (SIGXFSZ would
// end the process and leave the hidden file): the run ends with the write
// diagnostic, the old output stays, and nothing else is left.
TEST_F(CliOutputFileLinux, TheFileSizeLimitIsAFailedWriteThatLeavesNothing) {
    writefile(folder, "endless.mid.mml", text("old"));
    const std::vector<std::string> before = filesleft();
    const runresult r = runcommand(
        folder, {"sh", "-c", "ulimit -f 64 && exec \"$1\" endless.mid 2>err", "sh", MMLSCRIBE_EXE});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(path("err")), join(msg::longquantity, "2147483646\n") + std::string(msg::outputwrite));
    fs::remove(path("err"));
    EXPECT_EQ(filesleft(), before);
    EXPECT_EQ(readfile(path("endless.mid.mml")), "old");
}

// Thousands of notes at once, twice: under /V each is a voice of its own
// with a rest in every one of thousands of blocks between.
bytes stackedvoices() {
    bytes events = meta(0, 0x58, {1, 5, 24, 8});
    for (std::uint32_t at : {0u, 20000u}) {
        for (int i = 0; i < 2000; ++i)
            events = events + ev(i == 0 ? at : 0, {0x90, static_cast<unsigned char>(i % 128), 1});
        for (int i = 0; i < 2000; ++i)
            events = events + ev(i == 0 ? 1 : 0, {0x80, static_cast<unsigned char>(i % 128), 0});
    }
    return header(0, 1, 8) + track(events + endoftrack(0));
}

// A conversion that fails part way leaves no new file and the old one as
// it was, whatever stopped it.
TEST_F(CliOutputFileLinux, AFailedRunLeavesTheOldFileAsItWas) {
    writefile(folder, "stacked.mid", stackedvoices());
    const std::string longquantity = join(msg::longquantity, "2147483646\n");
    // A small disk of its own in a mount namespace: mounted by a shell that
    // unshare starts, which then runs the program there and reports what the
    // disk holds afterwards (the mount goes with the namespace).
    const struct {
        const char *name;
        const char *mount; // mounts the disk at "$d"
        const char *run;   // runs the program, "$1", on a file in "$d"
        std::string diagnostic;
    } cases[] = {
        {"full disk", "mount -t tmpfs -o size=64k none \"$d\"", "\"$1\" \"$d\"/endless.mid",
         longquantity + std::string(msg::outputwrite)},
        {"folder that cannot be written", "mount -t tmpfs none \"$d\"",
         "mount -o remount,ro \"$d\" && \"$1\" \"$d\"/endless.mid",
         longquantity + std::string(msg::outputopen)},
        {"the output limit", "mount -t tmpfs none \"$d\"", "\"$1\" \"$d\"/endless.mid /L1",
         longquantity + std::string(msg::outputlimit)},
        // Too little address space for the voices' lines, however many threads.
        {"out of memory", "mount -t tmpfs none \"$d\"", "ulimit -v 100000 && \"$1\" \"$d\"/stacked.mid /V",
         std::string(msg::nomemmain)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers reserve terabytes of address space at the start.
        if (std::string_view(c.name) == "out of memory") continue;
#endif
        fs::create_directory(path("disk"));
        const std::string script =
            std::string("d=$PWD/disk; ") + c.mount +
            " || exit 77; cp endless.mid stacked.mid \"$d\"/ && printf old >\"$d\"/endless.mid.mml && printf "
            "old "
            ">\"$d\"/stacked.mid.mml || exit 1; " +
            c.run + " 2>err; echo $?; ls -A \"$d\"; cat \"$d\"/endless.mid.mml \"$d\"/stacked.mid.mml";
        const runresult r = runcommand(folder, {"unshare", "-m", "sh", "-c", script, "sh", MMLSCRIBE_EXE});
        if (r.status == 77 || r.status == 127)
            GTEST_SKIP()
                << "no mount namespace with a tmpfs here (unshare -m and mount need the rights of root)";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "1\nendless.mid\nendless.mid.mml\nstacked.mid\nstacked.mid.mml\noldold");
        EXPECT_EQ(readfile(path("err")), c.diagnostic);
        fs::remove_all(path("disk"));
    }
}

// Runs the program while body(ended) works the other end of the pipe at
// pipe on a thread of its own; ended turns true when the program has ended.
// A body still waiting to open its end then is let go.
template <typename Body>
runresult runbeside(const std::string &pipe, Body body, const std::string &folder, const args &arguments) {
    std::atomic<bool> ended = false;
    std::thread beside([&] { body(ended); });
    runresult r = runtool(folder, arguments);
    ended = true;
    const int other = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    beside.join();
    if (other >= 0) close(other);
    return r;
}

TEST_F(CliOutputFileLinux, APipeThatClosesEarlyIsAFailedWrite) {
    // The output is a pipe whose reader takes a few bytes and goes: the
    // program gets a broken pipe, says that it cannot write and ends with 1.
    const std::string pipe = path("endless.mid.mml");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const runresult r = runbeside(pipe,
                                  [&pipe](const std::atomic<bool> &) {
                                      const int fd = open(pipe.c_str(), O_RDONLY);
                                      char some[16];
                                      if (fd >= 0) {
                                          (void)read(fd, some, sizeof some);
                                          close(fd);
                                      }
                                  },
                                  folder, {"endless.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, join(msg::longquantity, "2147483646\n", msg::outputwrite));
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

TEST_F(CliInputFileLinux, AnEndlessOrStalledInputIsRefusedAfterItsFirstBytes) {
    // /dev/zero, named or linked to: four zero bytes are no "MThd".
    fs::create_symlink("/dev/zero", path("zero.mid"));
    for (const char *name : {"/dev/zero", "zero.mid"}) {
        const runresult zero = runtool(folder, {name});
        EXPECT_EQ(zero.status, 1) << name;
        EXPECT_EQ(zero.err, join(msg::notmthd, "0\n")) << name;
    }
    // A pipe whose writer gives four bytes and then waits for the program to
    // end: the program must not wait for more.
    const std::string pipe = path("stalled.mid");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> waitedinvain = false;
    const runresult r = runbeside(pipe,
                                  [&](const std::atomic<bool> &ended) {
                                      const int fd = open(pipe.c_str(), O_WRONLY);
                                      if (fd < 0) return;
                                      (void)write(fd, "RIFF", 4);
                                      // Held open until the program has ended, or long after it should have.
                                      const auto giveup =
                                          std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                      while (!ended && std::chrono::steady_clock::now() < giveup)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                      waitedinvain = !ended;
                                      close(fd);
                                  },
                                  folder, {"stalled.mid"});
    EXPECT_FALSE(waitedinvain);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, join(msg::notmthd, "52494646\n"));
}

TEST_F(CliInputFileLinux, AnAbsolutePathOfAPipeIsTheInput) {
    const std::string pipe = path("piped.mid");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const bytes smf = song();
    const runresult r = runbeside(pipe,
                                  [&](const std::atomic<bool> &) {
                                      const int fd = open(pipe.c_str(), O_WRONLY);
                                      if (fd < 0) return;
                                      (void)write(fd, smf.data(), smf.size());
                                      close(fd);
                                  },
                                  folder, {"/P", pipe});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readfile(pipe + ".mml"), expectedoutput("song.mid", {"/P"}));
}

TEST_F(CliInputFile, AnInputOfMoreThan2GiBIsRefusedUnread) {
    // Sparse: a valid file followed by a hole up to the size, which costs no
    // disk and would take seconds to read.
    writefile(folder, "huge.mid", song());
    fs::resize_file(path("huge.mid"), (std::uintmax_t{1} << 31) + 1);
    const runresult r = runtool(folder, {"huge.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(msg::inputtoolarge));
    EXPECT_FALSE(fs::exists(path("huge.mid.mml")));
    // Not MIDI at all: the header is what it is told of first.
    writefile(folder, "huge.mid", text("RIFF"));
    fs::resize_file(path("huge.mid"), (std::uintmax_t{1} << 31) + 1);
    EXPECT_EQ(runtool(folder, {"huge.mid"}).err, join(msg::notmthd, "52494646\n"));
}

} // namespace
} // namespace mmlscribe
