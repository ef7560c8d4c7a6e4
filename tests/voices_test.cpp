// Every note kept (/V): channel lists split into monophonic voices, each
// written by the track writer as a list of its own; and the whole output on
// the grid (/Q).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"
#include "read/smf.h"
#include "smfbytes.h"
#include "transform/voices.h"
#include "write/mmlstream.h"

namespace mmlscribe {
namespace {

using namespace testing;

bytes on(std::uint32_t delta, int note, int channel = 0) {
    return ev(delta, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note), 100});
}
bytes off(std::uint32_t delta, int note, int channel = 0) {
    return ev(delta, {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 0});
}

settings switches(bool voices, bool grid, bool pertrack = false) {
    settings run;
    run.voices = voices;
    run.grid = grid;
    run.pertrack = pertrack;
    run.splitevery = 0; // blocks only at master events and the end, unless a test says otherwise
    return run;
}

std::string convert(const bytes &file, const settings &run, std::int32_t timebase = 96) {
    auto seq = readsmfimage(file);
    if (run.voices && seq->endtick > 0) seq = splitvoices(std::move(seq), timebase, run);
    mmlstream out;
    openmmlstream(out, nullptr, 64);
    writemml(out, std::move(seq), timebase, run);
    return mmltext(out);
}

// A two-track file: a conductor track with one tempo at 0, and the notes
// (no end-of-track events, which would stand in the lines as comments).
bytes twotracks(const bytes &notes) { return header(1, 2, 96) + track(tempo(0, 500000)) + track(notes); }

// Pairing and assignment, list 1 of a two-track file: the second voice is Tr02.
TEST(Voices, PairingAndAssignment) {
    struct row {
        const char *name;
        bytes notes;
        const char *written; // all-tracks layout, one block
    };
    const row rows[] = {
        {"a chord: one voice per note, lowest voice first",
         on(0, 60) + on(0, 64) + on(0, 67) + off(96, 67) + off(0, 64) + off(0, 60),
         "/*Tr02: voice 1 of Tr01*/\n/*Tr03: voice 2 of Tr01*/\n"
         "Tr01Tr02Tr03 t120\n\n/*1:01:000*/\nTr01 o4c4\nTr02 o4e4\nTr03 o4g4\n\n/*1:02:000*/\n"},
        {"a note-off ends the earliest-started note of its number",
         on(0, 60) + on(48, 60) + off(48, 60) + off(96, 60),
         "/*Tr02: voice 1 of Tr01*/\nTr01Tr02 t120\n\n/*1:01:000*/\nTr01 o4c4\nTr02 r8 "
         "o4c4^8\n\n/*1:03:000*/\n"},
        {"a voice is free when its note ends at the next onset, whatever the file order",
         on(0, 60) + on(96, 62) + off(0, 60) + off(96, 62),
         "Tr01 t120\n\n/*1:01:000*/\nTr01 o4c4 o4d4\n\n/*1:03:000*/\n"},
        {"zero-length note: one 128th, and the next note at its tick takes another voice",
         on(96, 60) + off(0, 60) + on(0, 62) + off(96, 62),
         "/*Tr02: voice 1 of Tr01*/\nTr01Tr02 t120\n\n/*1:01:000*/\nTr01 r4 o4c128\nTr02 r4 "
         "o4d4\n\n/*1:03:000*/\n"},
        {"a note-off with nothing sounding is left out", off(48, 60) + on(48, 60) + off(96, 60) + off(0, 60),
         "Tr01 t120\n\n/*1:01:000*/\nTr01 r4 o4c4\n\n/*1:03:000*/\n"},
        {"a note never ended sounds to the end", on(0, 60) + on(0, 64) + off(192, 64),
         "/*Tr02: voice 1 of Tr01*/\nTr01Tr02 t120\n\n/*1:01:000*/\nTr01 o4c2\nTr02 o4e2\n\n/*1:03:000*/\n"},
        {"non-note events go to voice 0 at their tick",
         on(0, 60) + on(0, 64) + ev(48, {0xB0, 7, 1}) + off(48, 60) + off(0, 64),
         "/*Tr02: voice 1 of Tr01*/\nTr01Tr02 t120\n\n/*1:01:000*/\nTr01 /*CC7 1*/ o4c4\nTr02 o4e4\n\n"
         "/*1:02:000*/\n"},
        {"a monophonic list stays one voice", on(0, 60) + off(96, 60) + on(0, 62) + off(96, 62),
         "Tr01 t120\n\n/*1:01:000*/\nTr01 o4c4 o4d4\n\n/*1:03:000*/\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(convert(twotracks(r.notes), switches(true, false)), r.written) << r.name;
}

// Forty voices at once: past the few that are searched in a row, the free
// voices are still taken lowest first. Notes 30 to 69 start together, the
// even ones end after a quarter, the odd ones after a half; twenty notes then
// start at the quarter and take the even voices in order.
TEST(Voices, ManyVoicesAtOnceTakeTheLowestFree) {
    const char *names[] = {"c", "c+", "d", "d+", "e", "f", "f+", "g", "g+", "a", "a+", "b"};
    auto written = [&](int note, const char *length) {
        return "o" + std::to_string(note / 12 - 1) + names[note % 12] + length;
    };
    auto label = [](int voice) {
        const int list = voice == 0 ? 1 : voice + 1;
        return std::string(list < 10 ? "Tr0" : "Tr") + std::to_string(list);
    };
    bytes notes;
    for (int k = 0; k < 40; ++k)
        notes = notes + on(0, 30 + k);
    for (int k = 0; k < 40; k += 2)
        notes = notes + off(k == 0 ? 96 : 0, 30 + k);
    for (int j = 0; j < 20; ++j)
        notes = notes + on(0, 80 + j);
    for (int k = 1; k < 40; k += 2)
        notes = notes + off(k == 1 ? 96 : 0, 30 + k);
    for (int j = 0; j < 20; ++j)
        notes = notes + off(0, 80 + j);
    const std::string text = convert(twotracks(notes), switches(true, false));
    for (int v = 0; v < 40; ++v) {
        const std::string line =
            label(v) + " " +
            (v % 2 == 0 ? written(30 + v, "4") + " " + written(80 + v / 2, "4") : written(30 + v, "2")) +
            "\n";
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find(label(40) + " "), std::string::npos) << text;
}

// Two notes of one number that touch on the grid but overlap by ticks in the
// file stay in one voice, and the first one's late note-off does not end the
// second; without the grid they overlap and take two voices.
TEST(Voices, TouchingOnTheGridOverlappingInTicks) {
    const bytes file = twotracks(on(0, 60) + on(98, 60) + off(2, 60) + off(92, 60));
    EXPECT_EQ(convert(file, switches(true, true)),
              "Tr01 t120\n\n/*1:01:000*/\nTr01 o4c4^128 o4c8^16^32^64^128\n\n/*1:03:000*/\n");
    EXPECT_EQ(convert(file, switches(true, false)),
              "/*Tr02: voice 1 of Tr01*/\nTr01Tr02 t120\n\n/*1:01:000*/\n"
              "Tr01 o4c4^128\nTr02 r4 o4c8^16^32^64^128\n\n/*1:03:000*/\n");
}

// With 16 channel lists the second voice of channel 0 is Tr16, that of
// channel 2 Tr17; each voice is a list of its own for rests, cuts at tempo
// changes and tempo line labels, and with /P has its section right after its
// list's.
TEST(Voices, LabelsSectionsAndCuts) {
    const bytes notes = on(0, 60, 0) + on(0, 64, 0) + on(0, 48, 2) + on(0, 55, 2) + off(192, 60, 0) +
                        tempo(0, 400000) + off(192, 64, 0) + off(0, 48, 2) + off(0, 55, 2);
    const bytes file = header(0, 1, 96) + track(tempo(0, 500000) + notes);
    const std::string names = "/*Tr16: voice 1 of Tr00*/\n/*Tr17: voice 1 of Tr02*/\n";
    EXPECT_EQ(convert(file, switches(true, false)),
              names + "Tr00Tr02Tr16Tr17 t120\n\n/*1:01:000*/\n"
                      "Tr00 o4c2\nTr02 o3c2\nTr16 o4e2\nTr17 o3g2\nTr02Tr16Tr17 t150\n\n/*1:03:000*/\n"
                      "Tr02 o3c2\nTr16 o4e2\nTr17 o3g2\n\n/*2:01:000*/\n");
    EXPECT_EQ(
        convert(file, switches(true, false, true)),
        names +
            "Tr00 t120\n\n/*1:01:000*/\nTr00 o4c2\n\n\n/*1:03:000*/\n\n\n"
            "Tr16 t120\n\n/*1:01:000*/\nTr16 o4e2\nTr16 t150\n\n/*1:03:000*/\nTr16 o4e2\n\n/*2:01:000*/\n\n\n"
            "Tr02 t120\n\n/*1:01:000*/\nTr02 o3c2\nTr02 t150\n\n/*1:03:000*/\nTr02 o3c2\n\n/*2:01:000*/\n\n\n"
            "Tr17 t120\n\n/*1:01:000*/\nTr17 o3g2\nTr17 t150\n\n/*1:03:000*/\nTr17 "
            "o3g2\n\n/*2:01:000*/\n\n\n");
}

// Every note of a dense chordal passage is written, on the grid, with its
// onset and length to the nearest 128th: the grid positions of each voice
// line add up to where its notes start.
TEST(Voices, EveryNoteOnTheGrid) {
    // Three voices of 7-tick notes at timebase 100 (2.24 units each), a
    // chord every 7 ticks: lengths alternate so that none drifts.
    bytes notes;
    for (int k = 0; k < 8; ++k) {
        notes = notes + on(k == 0 ? 0 : 0, 60) + on(0, 64) + on(0, 67);
        notes = notes + off(7, 60) + off(0, 64) + off(0, 67);
    }
    const std::string text = convert(header(0, 1, 100) + track(notes), switches(true, true), 100);
    // g(7k) for k = 1..8: 2, 4, 7, 9, 11, 13, 16, 18 units: lengths 2 2 3 2 2 2 3 2.
    const std::string line = " o4c64 o4c64 o4c64^128 o4c64 o4c64 o4c64 o4c64^128 o4c64\n";
    EXPECT_NE(text.find("Tr00" + line), std::string::npos) << text;
}

// Without /V and /Q nothing of them shows: the lists are left whole, and
// lengths are ticks.
TEST(Voices, SwitchesOffLeaveTheOutputAlone) {
    const bytes file = twotracks(on(0, 60) + on(0, 64) + off(4, 60) + off(0, 64) + on(0, 62) + off(4, 62));
    EXPECT_EQ(convert(file, switches(false, false)),
              "Tr01 t120\n\n/*1:01:000*/\nTr01 o4e128 o4d128\n\n/*1:01:008*/\n");
    EXPECT_EQ(convert(file, switches(false, true)),
              "Tr01 t120\n\n/*1:01:000*/\nTr01 o4e128 o4d64\n\n/*1:01:008*/\n");
    EXPECT_EQ(convert(file, switches(true, false)),
              "/*Tr02: voice 1 of Tr01*/\nTr01Tr02 t120\n\n/*1:01:000*/\n"
              "Tr01 o4c128 o4d128\nTr02 o4e128\n\n/*1:01:008*/\n");
}

} // namespace
} // namespace mmlscribe
