// The summary of a file's lists: what the page's track table and players show.
#include "mmlscribe/summary.h"

#include <gtest/gtest.h>

#include "smfbytes.h"

namespace mmlscribe {
namespace {

using namespace mmlscribe::testing;

summary of(const bytes &file, const settings &run = {}, bool notes = false) {
    return summarize(file.data(), file.size(), run, notes);
}

// Two tracks: a conductor with the title and a tempo, and a melody track on
// channels 2 and 3 (one note in running status) with a chord of three.
bytes twotracks() {
    const bytes conductor =
        meta(0, 0x03, text("Song")) + tempo(0, 500000) + tempo(960, 250000) + endoftrack(0);
    const bytes melody = meta(0, 0x03, text("Piano")) + ev(0, {0xC2, 5}) + ev(0, {0x92, 60, 100}) +
                         ev(0, {64, 90}) /* running status */ + ev(0, {0x93, 67, 80}) +
                         ev(480, {0x82, 60, 0}) + ev(0, {0x92, 64, 0}) /* a note-on of velocity 0 ends it */ +
                         ev(0, {0xC2, 7}) + ev(0, {0xC2, 5}) + ev(480, {0x83, 67, 0}) + endoftrack(0);
    return header(1, 2, 480) + track(conductor) + track(melody);
}

TEST(Summary, ListsOfATwoTrackFile) {
    const summary s = of(twotracks());
    ASSERT_EQ(s.status, 0) << s.diagnostics;
    EXPECT_FALSE(s.singletrack);
    EXPECT_EQ(s.division, 480);
    EXPECT_EQ(s.title, "Song");
    ASSERT_EQ(s.lists.size(), 2u);
    EXPECT_EQ(s.lists[0].name, "Song"); // the first track's name lives in the master list
    EXPECT_EQ(s.lists[0].notes, 0u);
    EXPECT_EQ(s.lists[0].lowest, -1);
    const listsummary &melody = s.lists[1];
    EXPECT_EQ(melody.list, 1);
    EXPECT_EQ(melody.name, "Piano");
    EXPECT_EQ(melody.channels, (1u << 2) | (1u << 3));
    EXPECT_EQ(melody.programs, (std::vector<std::int32_t>{5, 7}));
    EXPECT_EQ(melody.notes, 3u);
    EXPECT_EQ(melody.lowest, 60);
    EXPECT_EQ(melody.highest, 67);
    EXPECT_EQ(melody.mostatonce, 3);
    EXPECT_EQ(melody.voices, 3); // what /V writes for a chord of three
    EXPECT_TRUE(s.notes.empty());
}

TEST(Summary, NotesForAPlayer) {
    const summary s = of(twotracks(), {}, true);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.notes.size(), 3u);
    // Onset order, then list order: 60, 64 (running status, channel 2), 67.
    EXPECT_EQ(s.notes[0].pitch, 60);
    EXPECT_EQ(s.notes[0].channel, 2);
    EXPECT_EQ(s.notes[0].velocity, 100);
    EXPECT_EQ(s.notes[0].end, 480);
    EXPECT_EQ(s.notes[1].pitch, 64);
    EXPECT_EQ(s.notes[1].channel, 2);
    EXPECT_EQ(s.notes[1].end, 480);
    EXPECT_EQ(s.notes[2].pitch, 67);
    EXPECT_EQ(s.notes[2].channel, 3);
    EXPECT_EQ(s.notes[2].end, 960);
    ASSERT_EQ(s.tempos.size(), 2u);
    EXPECT_EQ(s.tempos[1].tick, 960);
    EXPECT_EQ(s.tempos[1].microseconds, 250000);
    ASSERT_EQ(s.programs.size(), 3u);
    EXPECT_EQ(s.programs[1].program, 7);
    EXPECT_EQ(s.programs[1].tick, 480);
}

TEST(Summary, SingleTrackFileListsAreChannels) {
    // Notes on channels 0 and 9; a note-off of a note never begun, a
    // note never ended (it lasts to the end of the file), and the same note
    // twice at once, ended oldest first.
    const bytes events = ev(0, {0x90, 60, 100}) + ev(0, {0x99, 36, 100}) + ev(0, {0x80, 61, 0}) +
                         ev(240, {0x90, 60, 90}) + ev(240, {0x80, 60, 0}) + ev(240, {0x80, 60, 0}) +
                         ev(0, {0x89, 36, 0}) + ev(0, {0x90, 62, 80}) + ev(480, {0xB0, 7, 100}) +
                         endoftrack(0);
    const summary s = of(header(0, 1, 480) + track(events), {}, true);
    ASSERT_EQ(s.status, 0);
    EXPECT_TRUE(s.singletrack);
    ASSERT_EQ(s.lists.size(), 16u);
    EXPECT_EQ(s.lists[0].channels, 1u);
    EXPECT_EQ(s.lists[0].notes, 3u);
    EXPECT_EQ(s.lists[0].mostatonce, 2);
    EXPECT_EQ(s.lists[9].channels, 1u << 9);
    EXPECT_EQ(s.lists[9].notes, 1u);
    EXPECT_EQ(s.lists[5].events, 0u);
    ASSERT_EQ(s.notes.size(), 4u);
    EXPECT_EQ(s.notes[0].end, 480); // the first 60 ends at the first note-off of 60
    EXPECT_EQ(s.notes[2].end, 720);
    EXPECT_EQ(s.notes[3].pitch, 62);
    EXPECT_EQ(s.notes[3].end, s.endtick);
}

TEST(Summary, VoicesFollowTheSwitches) {
    // Two notes that overlap by a tick: two voices in ticks, one on a grid
    // of quarter notes with /M.
    const bytes events = ev(0, {0x90, 60, 100}) + ev(480, {0x90, 62, 100}) + ev(1, {0x80, 60, 0}) +
                         ev(479, {0x80, 62, 0}) + endoftrack(0);
    const bytes file = header(0, 1, 480) + track(events);
    EXPECT_EQ(of(file).lists[0].voices, 2);
    // Not asked for: left at 0, the rest as ever.
    const summary uncounted = summarize(file.data(), file.size(), {}, false, false);
    EXPECT_EQ(uncounted.lists[0].voices, 0);
    EXPECT_EQ(uncounted.lists[0].notes, 2u);
    settings compiler;
    compiler.compiler = true;
    compiler.grid = true;
    compiler.gridnotes = 4;
    EXPECT_EQ(of(file, compiler).lists[0].voices, 1);
    // An unusable time scale: the lists are read, the voices unknown.
    settings bad;
    bad.tnum = 0;
    const summary unusable = of(file, bad);
    EXPECT_EQ(unusable.status, 0);
    EXPECT_EQ(unusable.lists[0].notes, 2u);
    EXPECT_EQ(unusable.lists[0].voices, 0);
}

TEST(Summary, DamagedFilesGiveTheReadersDiagnostics) {
    const bytes whole = twotracks();
    const bytes cases[] = {bytes{}, text("\x89PNG\r\n\x1a\n"), bytes(whole.begin(), whole.end() - 5)};
    for (const bytes &file : cases) {
        const summary s = of(file);
        const conversion c = convert(file.data(), file.size(), {});
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.diagnostics, c.diagnostics);
        EXPECT_TRUE(s.lists.empty());
    }
}

} // namespace
} // namespace mmlscribe
