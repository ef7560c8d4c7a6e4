// The whole conversion on the built program: SMF bytes in, MML text out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diag/messages.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe::testing {
namespace {

// Runs the built converter on small SMF files made in memory and compares the whole MML text, the
// exit status and the error output. The byte helpers build tracks from delta times, convert runs
// the tool in a temporary folder, and conversion brings back the results, with written telling an
// empty output file from none at all. Most pieces use 480 ticks to the quarter, so a 4/4 measure
// is 1920 ticks and the expected text can be worked out by hand. The last two tests call runtool
// themselves, because they must prepare the output path before the run.
struct conversion {
    int status;
    std::string mml; // the output file, with LF line ends
    std::string err;
    bool written;
};

// The switches go before the file name on the command line, so the tests also rely on the parser
// taking them in that order.
conversion convert(const bytes &smf, std::vector<std::string> args, const std::string &name = "song.mid") {
    std::string folder = newtempfolder();
    writefile(folder, name, smf);
    args.push_back(name);
    runresult r = runtool(folder, args);
    bool found = false;
    std::string mml = readfile(folder + "/" + name + ".mml", &found);
    return {r.status, normalizenewlines(mml), r.err, found};
}

// delta counts from the previous event of the same track, not from the start. The channel must be
// 0 to 15, or it would change the event type in the upper half of the status byte.
bytes noteon(std::uint32_t delta, int channel, int note) {
    return ev(delta, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note), 100});
}
bytes noteoff(std::uint32_t delta, int channel, int note) {
    return ev(delta, {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 64});
}

// Three tracks: the tempo map, a melody and a bass with a program change.
bytes workedexample() {
    // 500000 microseconds per quarter are 120 beats a minute, and 400000 are 150. The time
    // signature stores its denominator as a power of two, so {4, 2, ...} is 4/4. The second tempo
    // falls at tick 2880, in the middle of measure 2.
    bytes master = tempo(0, 500000) + meta(0, 0x58, {4, 2, 24, 8}) + tempo(2880, 400000) + endoftrack(960);
    // Notes at 0 to 480, 480 to 1920 and 2400 to 3360; the last one lies across the tempo change
    // at 2880.
    bytes melody = noteon(0, 0, 60) + noteoff(480, 0, 60) + noteon(0, 0, 64) + noteoff(1440, 0, 64) +
                   noteon(480, 0, 67) + noteoff(960, 0, 67) + endoftrack(480);
    // One note from 960 to 3840, across both the measure line at 1920 and the tempo change.
    bytes bass = ev(0, {0xC1, 5}) + noteon(960, 1, 48) + noteoff(2880, 1, 48) + endoftrack(0);
    return header(1, 3, 480) + track(master) + track(melody) + track(bass);
}

TEST(EndToEndLayout, AllTracksWorkedExample) {
    conversion c = convert(workedexample(), {});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    // A measure line doesn't cut a note, but a tempo does. The bass note starts at 960, yet block
    // 1 shows only its rest; block 2 writes o3c1 for 960 to 2880, and after t150 comes o3c2 for
    // the other 960 ticks. The marker 2:03:000 is tick 2880, the third beat of measure 2.
    EXPECT_EQ(c.mml, "Tr02 /*PC5*/\n"
                     "Tr01Tr02 t120\n"
                     "/*Time 4/4*/\n"
                     "\n/*1:01:000*/\n"
                     "Tr01 o4c4 o4e2^4\n"
                     "Tr02 r2\n"
                     "\n/*2:01:000*/\n"
                     "Tr01 r4 o4g4\n"
                     "Tr02 o3c1\n"
                     "Tr01Tr02 t150\n"
                     "\n/*2:03:000*/\n"
                     "Tr01 o4g4 r4 /*TrackEnd*/\n"
                     "Tr02 o3c2 /*TrackEnd*/\n"
                     "/*TrackEnd*/\n"
                     "\n/*3:01:000*/\n");
}

TEST(EndToEndLayout, PerTrackWorkedExample) {
    // Each list gets a section of its own that repeats the tempo and time lines and closes with
    // two empty lines; the program change stands only in the section of its own list.
    const std::string list1 = "Tr01 t120\n"
                              "/*Time 4/4*/\n"
                              "\n/*1:01:000*/\n"
                              "Tr01 o4c4 o4e2^4\n"
                              "\n/*2:01:000*/\n"
                              "Tr01 r4 o4g4\n"
                              "Tr01 t150\n"
                              "\n/*2:03:000*/\n"
                              "Tr01 o4g4 r4 /*TrackEnd*/\n"
                              "/*TrackEnd*/\n"
                              "\n/*3:01:000*/\n"
                              "\n\n";
    const std::string list2 = "Tr02 /*PC5*/\n"
                              "Tr02 t120\n"
                              "/*Time 4/4*/\n"
                              "\n/*1:01:000*/\n"
                              "Tr02 r2\n"
                              "\n/*2:01:000*/\n"
                              "Tr02 o3c1\n"
                              "Tr02 t150\n"
                              "\n/*2:03:000*/\n"
                              "Tr02 o3c2 /*TrackEnd*/\n"
                              "/*TrackEnd*/\n"
                              "\n/*3:01:000*/\n"
                              "\n\n";
    // The switch letter works in either case, and characters after it don't matter.
    for (const char *p : {"/P", "/p", "/Pxyz"}) {
        conversion c = convert(workedexample(), {p});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.mml, list1 + list2) << p;
    }
}

TEST(EndToEndLayout, NothingAfterTickZeroGivesAnEmptyFile) {
    // The note starts and ends at tick 0, so the piece has no length and not even the tempo is
    // written.
    bytes smf =
        header(0, 1, 480) + track(tempo(0, 500000) + noteon(0, 0, 60) + noteoff(0, 0, 60) + endoftrack(0));
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"/P"}}) {
        conversion c = convert(smf, args);
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_TRUE(c.written);
        EXPECT_EQ(c.mml, "");
    }
    // A header that announces no tracks is a success too, with an empty file.
    conversion notracks = convert(header(1, 0, 480), {});
    EXPECT_EQ(notracks.status, 0);
    EXPECT_TRUE(notracks.written);
    EXPECT_EQ(notracks.mml, "");
}

TEST(EndToEndLayout, WithoutMeasureSplitsBlocksEndOnlyAtMasterEventsAndTheEnd) {
    // No meta events at all, so no master events: one block to the end.
    bytes smf = header(1, 2, 480) + track(noteon(0, 0, 60) + noteoff(3840, 0, 60)) +
                track(noteon(1920, 1, 62) + noteoff(960, 1, 62));
    // Zero and a negative number both turn the measure splits off.
    for (const char *s : {"/S0", "/S-3"}) {
        conversion all = convert(smf, {s});
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(all.mml, "Tr00 o4c1^1\nTr01 r1 o4d2\n\n/*3:01:000*/\n") << s;
        conversion per = convert(smf, {s, "/P"});
        // The second list ends at 2880, but its section still closes with 3:01:000, the end of the
        // whole piece at 3840.
        EXPECT_EQ(per.mml, "Tr00 o4c1^1\n\n/*3:01:000*/\n\n\nTr01 r1 o4d2\n\n/*3:01:000*/\n\n\n") << s;
    }
}

// A note from 2400 to 3360 with a master event at 2880 inside it. The track's
// end-of-track event at 3840 makes the end of the piece.
bytes notewithmasterevent(const bytes &event) {
    // The event must bring its own delta of 480; any other value would also move the note's end
    // and the end of track, which count on from it.
    return header(0, 1, 480) + track(noteon(2400, 0, 60) + event + noteoff(480, 0, 60) + endoftrack(480));
}

TEST(EndToEndLayout, MasterEventInsideASoundingNote) {
    // Not a tempo: the block ends there, but the note is carried over whole.
    conversion marker = convert(notewithmasterevent(meta(480, 0x06, text("B"))), {});
    ASSERT_EQ(marker.status, 0) << marker.err;
    // The second block holds only the rest from 1920 to 2400. The note's first half is not written
    // there; o4c2 in the next block covers all 960 ticks.
    EXPECT_EQ(marker.mml, "Tr00 r1\n\n/*2:01:000*/\n"
                          "Tr00 r4\n/*Marker B*/\n\n/*2:03:000*/\n"
                          "Tr00 o4c2\n/*TrackEnd*/\n\n/*3:01:000*/\n");
    // A tempo: the note is cut at it, and the tempo line stands between the halves.
    conversion tempochange = convert(notewithmasterevent(tempo(480, 500000)), {});
    ASSERT_EQ(tempochange.status, 0) << tempochange.err;
    EXPECT_EQ(tempochange.mml, "Tr00 r1\n\n/*2:01:000*/\n"
                               "Tr00 r4 o4c4\nTr00 t120\n\n/*2:03:000*/\n"
                               "Tr00 o4c4\n/*TrackEnd*/\n\n/*3:01:000*/\n");
}

TEST(EndToEndLayout, TempoAfterEveryListHasEndedLeavesAnEmptyLine) {
    bytes smf = header(0, 1, 480) +
                track(tempo(0, 500000) + noteon(0, 0, 60) + noteoff(960, 0, 60) + tempo(2880, 400000));
    conversion all = convert(smf, {});
    ASSERT_EQ(all.status, 0) << all.err;
    // The tempo at 3840 finds no list still running, so its line has no track names and no t150
    // and only its line break is left, before the one that opens the marker.
    EXPECT_EQ(all.mml, "Tr00 t120\n\n/*1:01:000*/\nTr00 o4c2\n\n/*2:01:000*/\n\n\n/*3:01:000*/\n");
    // A section ends with the block in which its list ends: the later tempo is not in it.
    conversion per = convert(smf, {"/P"});
    EXPECT_EQ(per.mml, "Tr00 t120\n\n/*1:01:000*/\nTr00 o4c2\n\n/*2:01:000*/\n\n\n");
}

TEST(EndToEndLayout, PerTrackTempoInTheLastBlockOfASectionIsAnEmptyLine) {
    // Channel 0 ends at tick 960, exactly where the tempo changes, while channel 1 sounds on to
    // 3840.
    bytes smf = header(0, 1, 480) + track(tempo(0, 500000) + noteon(0, 0, 60) + noteon(0, 1, 62) +
                                          noteoff(960, 0, 60) + tempo(0, 400000) + noteoff(2880, 1, 62));
    conversion per = convert(smf, {"/P"});
    ASSERT_EQ(per.status, 0) << per.err;
    // In the second section the block from 960 to 1920 writes no note, because the cut note is
    // still sounding at the measure line; o4d1^2 then covers the 2880 ticks from 960 to 3840.
    EXPECT_EQ(per.mml, "Tr00 t120\n\n/*1:01:000*/\nTr00 o4c2\n\n\n/*1:03:000*/\n\n\n"
                       "Tr01 t120\n\n/*1:01:000*/\nTr01 o4d2\nTr01 t150\n\n/*1:03:000*/\n"
                       "\n/*2:01:000*/\nTr01 o4d1^2\n\n/*3:01:000*/\n\n\n");
}

TEST(EndToEndLayout, ReaderWorkedExampleConverts) {
    // After the delta 0x60 (96 ticks, a quarter here) the bytes 3C 00 reuse status 0x90, and
    // velocity 0 makes them a note-off. The delta 83 60 is 3 * 128 + 96 = 480, so the track ends
    // at 576, one and a half measures in: 2:03:000.
    bytes events = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x05, 0x00, 0x91, 0x40, 0x64, 0x00,
                    0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0x81, 0x40, 0x40, 0x83, 0x60, 0xFF, 0x2F, 0x00};
    conversion c = convert(header(0, 1, 96) + track(events), {});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.mml, "Tr00 /*PC5*/\nTr00Tr01 t120\n\n/*1:01:000*/\n"
                     "Tr00 o4c4\nTr01 o4e4\n\n/*2:01:000*/\n"
                     "/*TrackEnd*/\n\n/*2:03:000*/\n");
}

TEST(EndToEndCommandLine, OutputPathAppendsMmlToTheInputPathAsTyped) {
    bytes smf = header(0, 1, 480) + track(noteon(0, 0, 60) + noteoff(480, 0, 60));
    for (const char *name : {"song.mid", "tune", "my.song.MID"}) {
        conversion c = convert(smf, {}, name);
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_TRUE(c.written) << name;
        EXPECT_EQ(c.mml, "Tr00 o4c4\n\n/*1:02:000*/\n") << name;
    }
}

TEST(EndToEndCommandLine, TimebaseScalesTheLengths) {
    bytes smf = header(0, 1, 480) + track(noteon(0, 0, 60) + noteoff(480, 0, 60));
    // /T2/3 scales 480 ticks to 320, written as 240 + 60 + 15; the remaining 5 are shorter than a
    // 128th and are dropped. A later /T4 replaces only the first number and keeps the 3, giving
    // 640, written as 480 + 120 + 30.
    struct {
        std::vector<std::string> args;
        const char *length;
    } cases[] = {{{}, "4"},
                 {{"/T2"}, "2"},
                 {{"/t1/2"}, "8"},
                 {{"/T3/2"}, "4^8"},
                 {{"/T/2"}, "2"},
                 {{"/T2/3/4"}, "8^32^128"},
                 {{"/T2/3", "/T4"}, "4^16^64"},
                 {{"/T-1/-1"}, "4"}};
    for (const auto &k : cases) {
        conversion c = convert(smf, k.args);
        std::string args;
        for (const auto &a : k.args)
            args += a + " ";
        ASSERT_EQ(c.status, 0) << args << c.err;
        // Only the note length scales: the marker stays at 1:02:000 in each case.
        EXPECT_EQ(c.mml, std::string("Tr00 o4c") + k.length + "\n\n/*1:02:000*/\n") << args;
    }
}

TEST(EndToEndCommandLine, SplitEveryAndOffsetPlaceTheBlocks) {
    // Silence up to measure 5, then one quarter note: every block gets its rest.
    bytes smf = header(0, 1, 480) + track(noteon(7680, 0, 60) + noteoff(480, 0, 60));
    conversion plain = convert(smf, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.mml, "Tr00 r1\n\n/*2:01:000*/\nTr00 r1\n\n/*3:01:000*/\nTr00 r1\n\n/*4:01:000*/\n"
                         "Tr00 r1\n\n/*5:01:000*/\nTr00 o4c4\n\n/*5:02:000*/\n");
    // A negative offset counts as 0.
    EXPECT_EQ(convert(smf, {"/O-3"}).mml, plain.mml);
    // The offset places the first split after one measure and the next comes two measures later,
    // at 4:01:000. The end of the piece closes the last block before another split is due.
    conversion every2 = convert(smf, {"/S2", "/O1"});
    EXPECT_EQ(every2.mml,
              "Tr00 r1\n\n/*2:01:000*/\nTr00 r1^1\n\n/*4:01:000*/\nTr00 r1 o4c4\n\n/*5:02:000*/\n");
    conversion late = convert(smf, {"/s1", "/o3"});
    EXPECT_EQ(late.mml, "Tr00 r1^1^1\n\n/*4:01:000*/\nTr00 r1\n\n/*5:01:000*/\nTr00 o4c4\n\n/*5:02:000*/\n");
}

TEST(EndToEndOutput, FullDiskIsAFailureNotASilentShortFile) {
    std::string folder = newtempfolder();
    bytes smf = header(0, 1, 480) + track(noteon(0, 0, 60) + noteoff(480, 0, 60));
    writefile(folder, "song.mid", smf);
    // /dev/full can be opened but refuses what is written to it, so the failure appears only after
    // the output file was opened successfully.
    ASSERT_EQ(symlink("/dev/full", (folder + "/song.mid.mml").c_str()), 0);
    runresult r = runtool(folder, {"song.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(msg::outputwrite));
}

TEST(EndToEndOutput, UnopenableOutputIsReported) {
    std::string folder = newtempfolder();
    writefile(folder, "song.mid", header(0, 1, 480) + track(noteon(0, 0, 60) + noteoff(480, 0, 60)));
    // A directory in the place of the output file can't be opened for writing, even by root, whom
    // file permissions would not stop.
    ASSERT_EQ(mkdir((folder + "/song.mid.mml").c_str(), 0700), 0);
    runresult r = runtool(folder, {"song.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(msg::outputopen));
}

} // namespace
} // namespace mmlscribe::testing
