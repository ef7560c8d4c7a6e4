// The threads of a conversion stay within the processors the process may
// use: its affinity (taskset) and its cgroup's CPU quota; an asked number of
// threads still overrides them.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "model/processors.h"
#include "model/threads.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using namespace testing;

TEST(Processors, CpuQuotaReadings) {
    const struct {
        const char *cpumax;
        std::optional<unsigned> processors;
    } cpumax[] = {
        {"max 100000", std::nullopt}, {"max 100000\n", std::nullopt},
        {"100000 100000", 1u},        {"150000 100000", 2u},
        {"50000 100000", 1u},         {"1 100000", 1u},
        {"400000 100000\n", 4u},      {"", std::nullopt},
        {"100000", std::nullopt},     {"abc 100000", std::nullopt},
        {"100000 0", std::nullopt},   {"-5 100000", std::nullopt},
    };
    for (const auto &c : cpumax)
        EXPECT_EQ(cpumaxprocessors(c.cpumax), c.processors) << c.cpumax;
    // cgroup v1: a quota of -1 is none.
    EXPECT_EQ(quotaprocessors("-1", "100000"), std::nullopt);
    EXPECT_EQ(quotaprocessors("250000\n", "100000\n"), 3u);
    EXPECT_EQ(quotaprocessors("", "100000"), std::nullopt);
}

// The process's own affinity, narrowed for a test and put back after it.
struct narrowedaffinity {
    cpu_set_t before;
    bool narrowed = false;
    explicit narrowedaffinity(int count) {
        CPU_ZERO(&before);
        if (sched_getaffinity(0, sizeof before, &before) != 0 || CPU_COUNT(&before) < count) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        narrowed = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~narrowedaffinity() {
        if (narrowed) sched_setaffinity(0, sizeof before, &before);
    }
};

TEST(Processors, AffinityBoundsThePlanAndAskedThreadsOverride) {
    {
        narrowedaffinity one(1);
        ASSERT_TRUE(one.narrowed);
        EXPECT_EQ(usableprocessors(), 1u);
        EXPECT_EQ(threadplanof(0).threads, 1u);
        EXPECT_EQ(threadplanof(4).threads, 4u);
    }
    narrowedaffinity two(2);
    if (!two.narrowed) GTEST_SKIP() << "one processor only";
    EXPECT_GE(usableprocessors(), 1u);
    EXPECT_LE(usableprocessors(), 2u);
}

// A file large enough (over 2 MiB) to be read and written on threads.
bytes largefile() {
    bytes file = header(1, 9, 480) + track(tempo(0, 500000) + endoftrack(0));
    for (int t = 0; t < 8; ++t) {
        bytes events;
        for (int i = 0; i < 40000; ++i) {
            const auto note = static_cast<unsigned char>(40 + (i * 7 + t) % 40);
            for (const bytes &event : {ev(0, {static_cast<unsigned char>(0x90 | t), note, 100}),
                                       ev(120, {static_cast<unsigned char>(0x80 | t), note, 64})})
                events.insert(events.end(), event.begin(), event.end());
        }
        file = file + track(events + endoftrack(0));
    }
    return file;
}

#ifdef MMLSCRIBE_THREADCOUNT
// How many threads the command line starts on the file, run by launcher.
int threadsstarted(const std::string &folder, std::vector<std::string> launcher) {
    const std::string count = folder + "/threads.txt";
    std::vector<std::string> argv{"env", "LD_PRELOAD=" MMLSCRIBE_THREADCOUNT,
                                  "MMLSCRIBE_THREAD_COUNT=" + count};
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    argv.insert(argv.end(), {MMLSCRIBE_EXE, "large.mid"});
    runresult r = runcommand(folder, argv);
    EXPECT_EQ(r.status, 0) << r.err;
    bool found = false;
    const std::string text = readfile(count, &found);
    EXPECT_TRUE(found) << "the counting library did not run";
    return found ? std::stoi(text) : -1;
}
#endif

TEST(Processors, UnderOneProcessorTheCommandLineStartsNoThread) {
#ifndef MMLSCRIBE_THREADCOUNT
    GTEST_SKIP() << "needs the thread-counting library (not in sanitizer builds)";
#else
    if (windowsbuild()) GTEST_SKIP() << "counts the threads of this build's program";
    const std::string folder = newtempfolder();
    writefile(folder, "large.mid", largefile());
    ASSERT_GE(readbytes(folder + "/large.mid").size(), std::size_t{2} << 20);

    EXPECT_EQ(threadsstarted(folder, {"taskset", "-c", "0"}), 0);
    const std::string one = readfile(folder + "/large.mid.mml");
    // On two processors the same run does start threads, and writes the same bytes.
    if (usableprocessors() < 2) GTEST_SKIP() << "one processor only";
    EXPECT_GT(threadsstarted(folder, {"taskset", "-c", "0,1"}), 0);
    EXPECT_TRUE(readfile(folder + "/large.mid.mml") == one);
#endif
}

} // namespace
} // namespace mmlscribe
