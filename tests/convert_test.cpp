// The library interface: the same status, text and diagnostics as the
// command line, and conversions on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "convert/run.h"
#include "convert/switches.h"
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
    const testcase cases[] = {
        {&song, {}},
        {&song, {"/P"}},
        {&song, {"/S2", "/O1"}},
        {&song, {"/s2", "/o1", "/p"}}, // letters in either case
        {&song, {"/T2/3"}},
        {&song, {"/t3//2/9"}},
        {&song, {"/T0"}},
        {&song, {"/T/"}}, // no number at all: no usable time scale
        {&song, {"/S 4", "/O-3", "/Pextra"}},
        {&song, {"/S99999999999", "/T-1/-1"}},
        {&song, {"/X"}}, // not a switch: the command line ends at once
        {&song, {"/S"}},
        {&song, {"/"}},
        {&song, {"/P", "/T"}},
        {&longdelta, {"/V", "/Q"}},
        {&song, {"/M", "/q96"}},
        {&song, {"/m", "/Q384th"}},
        {&song, {"/M", "/Q7"}}, // no note value that divides 384
        {&song, {"/Q0"}},
        {&damaged, {}},
        {&demo, {}},
        {&demo, {"/P", "/S2"}},
    };
    std::vector<testcase> all(std::begin(cases), std::end(cases));
    // And every switch set of the switch table.
    for (std::vector<std::string> &set : switchsets())
        all.push_back({&song, std::move(set)});
    for (const testcase &c : all) {
        std::vector<std::string> args{"in.mid"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        // The switches through the library's parser, as every front end reads them.
        settings run;
        conversion result;
        std::string diagnostic;
        bool usable = true;
        for (const std::string &s : c.switches)
            if (usable && !applyswitch(run, s, diagnostic)) usable = false;
        if (usable) {
            result = convertbytes(*c.file, run);
        } else {
            result.status = 1;
            result.diagnostics = diagnostic;
        }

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

// The switch table is what the parser reads: each row's letter in either
// case with each of its samples is a switch, no other letter is one, and a
// switch of the command line alone leaves the settings as they were. Every
// switch is in the usage text, the README's table and the manual page.
TEST(SwitchTable, ItsRowsAreTheSwitchesTheParserAndTheDocumentsKnow) {
    const std::string usage =
        testing::normalizenewlines(testing::runtool(testing::newtempfolder(), {"--help"}).out);
    const auto document = [](const char *name) {
        std::ifstream in(sourcefolder() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string readme = document("README.md");
    const std::string manual = document("docs/mmlscribe.1");
    std::string letters;
    for (const switchrow &row : switchtable()) {
        const std::string word{'/', row.letter};
        SCOPED_TRACE(word);
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(row.letter)));
        EXPECT_EQ(letters.find(row.letter), std::string::npos) << "a second row";
        letters += row.letter;
        for (std::string_view sample : row.samples)
            for (const std::string &text :
                 {word + std::string(sample),
                  std::string{'/', static_cast<char>(std::tolower(row.letter))} + std::string(sample)}) {
                settings run;
                std::string diagnostic;
                EXPECT_TRUE(applyswitch(run, text, diagnostic)) << text;
                EXPECT_EQ(diagnostic, "");
                EXPECT_EQ(switchrowof(text), &row);
                if (row.scope == switchscope::commandline) EXPECT_TRUE(run == settings{}) << text;
            }
        ASSERT_FALSE(row.help.empty());
        for (const switchhelp &help : row.help) {
            EXPECT_EQ(help.form.substr(0, 2), word);
            EXPECT_NE(usage.find("  " + std::string(help.form) + " "), std::string::npos) << help.form;
        }
        EXPECT_NE(readme.find("| `" + word + "`"), std::string::npos) << "README.md";
        EXPECT_TRUE(manual.find(".B " + word + "\n") != std::string::npos ||
                    manual.find(".BI " + word) != std::string::npos)
            << "docs/mmlscribe.1";
    }
    for (int c = 1; c < 256; ++c) {
        const auto letter = static_cast<char>(c);
        if (letters.find(static_cast<char>(std::toupper(c))) != std::string::npos) continue;
        const std::string text{'/', letter, '1'};
        settings run;
        std::string diagnostic;
        EXPECT_FALSE(applyswitch(run, text, diagnostic)) << c;
        EXPECT_EQ(diagnostic, join(msg::badswitch, text)) << c;
        EXPECT_EQ(switchrowof(text), nullptr) << c;
    }
}

// A switch whose value is a name takes it in either case, and nothing else.
TEST(SwitchTable, ANameIsReadInEitherCase) {
    constexpr std::string_view names[] = {"alpha", "Beta", "gamma2"};
    const struct {
        std::string_view value;
        std::int32_t index;
    } rows[] = {{"alpha", 0}, {"ALPHA", 0}, {"beta", 1},    {"BeTa", 1},    {"GAMMA2", 2},
                {"", -1},     {"alph", -1}, {"alphas", -1}, {" alpha", -1}, {"gamma", -1}};
    for (const auto &r : rows)
        EXPECT_EQ(nameindex(names, r.value), r.index) << r.value;
    EXPECT_EQ(nameindex({}, "alpha"), -1);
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

// A sink of the caller's that records what the conversion does with it, and
// refuses the step it is told to.
struct recordingsink final : sink {
    enum step { none, opening, writing, closing };
    step refuse = none;
    std::string calls; // o, w, c in order
    std::string text;
    bool open() override {
        calls += 'o';
        return refuse != opening;
    }
    bool write(const char *bytes, std::size_t count) override {
        calls += 'w';
        text.append(bytes, count);
        return refuse != writing;
    }
    bool close() override {
        calls += 'c';
        return refuse != closing;
    }
};

TEST(Library, ConvertsIntoTheCallersSink) {
    using namespace testing;
    const bytes demo = readbytes(sourcefolder() / "examples/demo.mid");
    const conversion inmemory = convertbytes(demo, settings{});
    ASSERT_EQ(inmemory.status, 0);

    recordingsink out;
    const outcome result = convert(demo.data(), demo.size(), settings{}, out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.diagnostics, "");
    EXPECT_EQ(out.text, inmemory.text);
    EXPECT_EQ(out.calls, "owc"); // the text in one chunk: it fits the writer's buffer
    EXPECT_EQ(out.written, inmemory.text.size());

    // A damaged input or an unusable time scale never opens the sink.
    const bytes damaged = header(0, 1, 96) + text("MTrk") + be(100, 4) + bytes{0x90};
    settings notime;
    notime.tnum = 0;
    for (const auto &[file, run] : {std::pair{damaged, settings{}}, std::pair{demo, notime}}) {
        recordingsink unopened;
        EXPECT_EQ(convert(file.data(), file.size(), run, unopened).status, 1);
        EXPECT_EQ(unopened.calls, "");
    }

    // A sink that refuses a step ends the conversion with that step's diagnostic.
    struct row {
        recordingsink::step refuse;
        std::string_view diagnostic;
        const char *calls;
    };
    const row rows[] = {{recordingsink::opening, msg::outputopen, "o"},
                        {recordingsink::writing, msg::outputwrite, "ow"},
                        {recordingsink::closing, msg::outputwrite, "owc"}};
    for (const row &r : rows) {
        recordingsink refusing;
        refusing.refuse = r.refuse;
        const outcome failed = convert(demo.data(), demo.size(), settings{}, refusing);
        EXPECT_EQ(failed.status, 1) << r.calls;
        EXPECT_EQ(failed.diagnostics, r.diagnostic) << r.calls;
        EXPECT_EQ(refusing.calls, r.calls);
    }
}

// A sink's limit: the text stops at it exactly and the conversion ends as on
// a full disk, keeping what was written; a limit the text fits changes nothing.
TEST(Library, ASinksLimitEndsTheConversionAtItExactly) {
    const bytes demo = readbytes(sourcefolder() / "examples/demo.mid");
    const conversion full = convertbytes(demo, settings{});
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{full.text.size() - 1},
                                std::uint64_t{full.text.size()}}) {
        stringsink capped;
        capped.limit = limit;
        const outcome result = convert(demo.data(), demo.size(), settings{}, capped);
        const bool fits = limit >= full.text.size();
        EXPECT_EQ(result.status, fits ? 0 : 1) << limit;
        EXPECT_EQ(result.diagnostics, fits ? std::string() : std::string(msg::outputwrite)) << limit;
        EXPECT_EQ(capped.text, full.text.substr(0, limit)) << limit;
        EXPECT_EQ(capped.written, capped.text.size()) << limit;
    }
}

bytes fromhex(const std::string &hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The output limit: a text that fits it is written whole, one byte more and
// the conversion stops with the limit's diagnostic before the limit is
// passed, whatever the switches and threads.
TEST(LibraryLimit, TheTextStopsBeforeItPassesTheLimit) {
    const bytes demo = readbytes(sourcefolder() / "examples/demo.mid");
    const std::size_t size = convertbytes(demo, settings{}).text.size();
    const struct {
        std::int64_t limit;
        bool fits;
    } rows[] = {{static_cast<std::int64_t>(size), true},
                {static_cast<std::int64_t>(size) - 1, false},
                {1, false},
                {nolimit, true},
                {automaticlimit, true},
                {-5, true}};
    // On one thread, and on four with every input counted as large.
    const threadplan plans[] = {threadplan{1, 0}, threadplan{4, 0, 7, 0}};
    for (const auto &r : rows) {
        for (const threadplan &plan : plans) {
            SCOPED_TRACE(::testing::Message() << r.limit << " on " << plan.threads);
            settings run;
            run.outputlimit = r.limit;
            stringsink out;
            const outcome result = convertplanned(demo.data(), demo.size(), run, plan, out);
            EXPECT_EQ(result.status, r.fits ? 0 : 1);
            EXPECT_EQ(result.diagnostics, r.fits ? std::string() : std::string(msg::outputlimit));
            EXPECT_EQ(out.text.size(), r.fits ? size : 0u); // all in one chunk, or nothing
            // In memory, a failed conversion gives no text.
            EXPECT_EQ(convertbytes(demo, run).text.size(), r.fits ? size : 0u);
        }
    }
}

TEST(LibraryLimit, TheDefaultIsMeasuredFromTheEventsAndTheirData) {
    constexpr std::uint64_t mib = 1u << 20;
    settings run;
    // The larger of 64 MiB and 1 KiB per event plus 16 bytes per data byte.
    EXPECT_EQ(outputlimitof(run, 0, 0), 64 * mib);
    EXPECT_EQ(outputlimitof(run, 64 * 1024, 0), 64 * mib);
    EXPECT_EQ(outputlimitof(run, 64 * 1024 + 1, 0), 64 * mib + 1024);
    EXPECT_EQ(outputlimitof(run, 0, 4 * mib + 1), 64 * mib + 16);
    EXPECT_EQ(outputlimitof(run, 64 * 1024, 4 * mib), 128 * mib);
    EXPECT_EQ(outputlimitof(run, 2048 * mib, 0), 2048 * 1024 * mib);
    EXPECT_EQ(outputlimitof(run, UINT64_MAX, UINT64_MAX), (UINT64_MAX >> 12 << 10) + (UINT64_MAX >> 12 << 4));
    run.outputlimit = nolimit;
    EXPECT_EQ(outputlimitof(run, 100, 100), UINT64_MAX);
    run.outputlimit = 12345;
    EXPECT_EQ(outputlimitof(run, 1u << 30, 1u << 30), 12345u);
    // /L is MiB; only digits: a slip of the keyboard never lifts the limit.
    const struct {
        const char *text;
        bool accepted;
        std::int64_t limit;
    } rows[] = {{"/L0", true, nolimit},
                {"/L1", true, std::int64_t{1} << 20},
                {"/l64", true, std::int64_t{64} << 20},
                {"/L0064", true, std::int64_t{64} << 20},
                {"/L8796093022207", true, std::int64_t{8796093022207} << 20},
                {"/L99999999999999999999999", true, (INT64_MAX >> 20) << 20},
                {"/L", false, automaticlimit},
                {"/Lx", false, automaticlimit},
                {"/L-1", false, automaticlimit},
                {"/L+1", false, automaticlimit},
                {"/L 1", false, automaticlimit},
                {"/L1M", false, automaticlimit}};
    for (const auto &r : rows) {
        settings parsed;
        std::string diagnostic;
        EXPECT_EQ(applyswitch(parsed, r.text, diagnostic), r.accepted) << r.text;
        EXPECT_EQ(parsed.outputlimit, r.limit) << r.text;
        EXPECT_EQ(diagnostic, r.accepted ? std::string() : join(msg::badswitch, r.text)) << r.text;
    }
}

// Small files that ask for gigabytes (a block every tick for 2^31 ticks, a
// voice for each of thousands of stacked notes with a rest in every block,
// thousands of tracks labelled on thousands of tempo lines, a kilobyte of
// music padded with megabytes of zeros or junk)
// stop at the default limit, in memory too: the sink never holds more than
// the limit. Their music is a few thousand events, so the limit is the least.
TEST(LibraryLimit, SmallFilesAskingForGigabytesStopAtTheDefaultLimit) {
    using namespace testing;
    const bytes endless46 =
        fromhex("4d546864000000060000000100084d54726b0000001800ff58040105180800903c4001803c00"
                "87ffffff7e903c40");
    const bytes endless34 = fromhex("4d546864000000060000000100014d54726b0000000c00903c4087ffffff7e803c00");
    bytes stacked = meta(0, 0x58, {1, 5, 24, 8});
    for (std::uint32_t at : {0u, 20000u}) {
        for (int i = 0; i < 2000; ++i)
            stacked = stacked + ev(i == 0 ? at : 0, {0x90, static_cast<unsigned char>(i % 128), 1});
        for (int i = 0; i < 2000; ++i)
            stacked = stacked + ev(i == 0 ? 1 : 0, {0x80, static_cast<unsigned char>(i % 128), 0});
    }
    bytes tempos;
    for (int i = 0; i < 2000; ++i)
        tempos = tempos + tempo(1, 500000);
    bytes tracks = header(1, 2001, 96) + track(tempos + endoftrack(0));
    for (int i = 0; i < 2000; ++i)
        tracks = tracks + track(ev(0, {0x90, 60, 64}) + ev(2001, {0x80, 60, 0}) + endoftrack(0));
    const std::string longquantity = join(msg::longquantity, "2147483646\n");
    // The 46 bytes with 7 MiB of zeros, or of junk, after the last chunk.
    const bytes padded = endless46 + bytes(std::size_t{7} << 20, 0);
    const bytes junk = endless46 + bytes(std::size_t{7} << 20, 0x55);
    const struct {
        const char *name;
        bytes file;
        std::vector<std::string> switches;
        std::string warnings;
    } rows[] = {
        {"46 bytes", endless46, {}, longquantity},
        {"46 bytes /V /Q", endless46, {"/V", "/Q"}, longquantity},
        {"34 bytes", endless34, {}, longquantity},
        {"34 bytes /S2147483647", endless34, {"/S2147483647"}, longquantity},
        {"stacked voices /V", header(0, 1, 8) + track(stacked + endoftrack(0)), {"/V"}, ""},
        {"tracks and tempo lines", tracks, {}, ""},
        {"46 bytes padded with zeros", padded, {}, longquantity},
        {"46 bytes followed by junk /V", junk, {"/V"}, longquantity},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        settings run;
        std::string diagnostic;
        for (const std::string &s : r.switches)
            ASSERT_TRUE(applyswitch(run, s, diagnostic));
        for (const threadplan &plan : {threadplan{1, 0}, threadplan{4, 0, 7, 0}}) {
            stringsink out;
            const outcome result = convertplanned(r.file.data(), r.file.size(), run, plan, out);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.diagnostics, r.warnings + std::string(msg::outputlimit));
            EXPECT_LE(out.text.size(), outputlimitof(run, 0, 0));
            EXPECT_GT(out.text.size(), outputlimitof(run, 0, 0) / 2);
        }
    }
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
        const bytes seed = readbytes(entry.path());
        fuzzcase c;
        job j;
        std::string diagnostic;
        ASSERT_TRUE(readfuzzcase(seed.data(), seed.size(), c) && fuzzrunsettings(c, j.run, diagnostic))
            << entry.path();
        j.file.assign(c.file, c.file + c.filesize);
        // Some seeds ask for gigabytes of output; a thread test needs none such.
        stringsink capped;
        capped.limit = 1u << 16;
        if (convert(j.file.data(), j.file.size(), j.run, capped).diagnostics.ends_with(msg::outputwrite))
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
