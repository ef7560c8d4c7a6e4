// The SMF reader: parsed lists field by field, every diagnostic byte for
// byte, and inputs that end early at any byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../fuzz/fuzzcase.h"
#include "cli/files.h"
#include "diag/diag.h"
#include "model/midi.h"
#include "model/threads.h"
#include "read/smf.h"
#include "runtool.h"
#include "smfbytes.h"

namespace mmlscribe {
namespace {

using testing::bytes;
using testing::operator+;

std::filesystem::path sourcefolder() { return std::filesystem::path(__FILE__).parent_path().parent_path(); }

// One expected event; no data means a null data pointer.
struct want {
    std::int32_t kind, metatype, tick, length;
    std::optional<bytes> data;
};

// Checks the events of a list field by field, as the renderings see them.
void expectlist(const midiseq &seq, const eventlist &list, const std::vector<want> &events,
                const std::string &name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(list.count, events.size()) << "events in the list";
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const midievent e = eventof(seq.image, list.records[i]);
        EXPECT_EQ(e.kind, events[i].kind);
        EXPECT_EQ(e.metatype, events[i].metatype);
        EXPECT_EQ(e.tick, events[i].tick);
        EXPECT_EQ(e.length, events[i].length);
        if (!events[i].data) {
            EXPECT_EQ(e.data, nullptr);
        } else {
            ASSERT_NE(e.data, nullptr);
            EXPECT_EQ(bytes(e.data, e.data + events[i].data->size()), *events[i].data);
        }
    }
}

void expectmaster(const midiseq &seq, const std::vector<want> &events) {
    expectlist(seq, seq.master, events, "master");
}
void expectchannel(const midiseq &seq, int list, const std::vector<want> &events) {
    expectlist(seq, seq.lists[static_cast<std::size_t>(list)], events, "list " + std::to_string(list));
}

// The diagnostic with which parsing the image fails; empty when it succeeds.
std::string failureof(const bytes &image) {
    try {
        readsmfimage(image);
    } catch (const failure &f) {
        return f.message;
    }
    return {};
}

std::string truncatedtrack(int track) { return join(msg::truncatedtrack, decimal(track), "\n"); }

// A track chunk whose length field says length, whatever the events hold.
bytes chunk(std::uint32_t length, const bytes &events) {
    return testing::text("MTrk") + testing::be(length, 4) + events;
}

const bytes example1 = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x60, // header
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x1E,                                     // track
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                                           //
    0x00, 0xC0, 0x05,                                                                   //
    0x00, 0x91, 0x40, 0x64,                                                             //
    0x00, 0x90, 0x3C, 0x64,                                                             //
    0x60, 0x3C, 0x00,                                                                   //
    0x00, 0x81, 0x40, 0x40,                                                             //
    0x83, 0x60, 0xFF, 0x2F, 0x00,                                                       //
};

const bytes example2 = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x01, 0xE0, // header
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x13,                                     // track 0
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,                                     //
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                                           //
    0x00, 0xFF, 0x2F, 0x00,                                                             //
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x14,                                     // track 1
    0x00, 0xFF, 0x21, 0x01, 0x00,                                                       //
    0x00, 0xC3, 0x10,                                                                   //
    0x00, 0x93, 0x3C, 0x64,                                                             //
    0x83, 0x60, 0x3C, 0x00,                                                             //
    0x00, 0xFF, 0x2F, 0x00,                                                             //
};

TEST(SmfWorkedExample, SingleTrackGoesToChannelListsAndMaster) {
    auto seq = readsmfimage(example1);
    EXPECT_EQ(seq->listcount, 16);
    EXPECT_EQ(seq->division, 96);
    EXPECT_EQ(seq->endtick, 576);
    expectmaster(*seq, {{7, 81, 0, 3, bytes{0x07, 0xA1, 0x20}}, {7, 47, 576, 0, {}}});
    expectchannel(
        *seq, 0,
        {{4, -1, 0, 1, bytes{0x05}}, {1, -1, 0, 2, bytes{0x3C, 0x64}}, {0, -1, 96, 2, bytes{0x3C, 0x00}}});
    expectchannel(*seq, 1, {{1, -1, 0, 2, bytes{0x40, 0x64}}, {0, -1, 96, 2, bytes{0x40, 0x40}}});
    for (int list = 2; list < 16; ++list)
        expectchannel(*seq, list, {});
}

TEST(SmfWorkedExample, TwoTracksGiveOneListPerTrack) {
    auto seq = readsmfimage(example2);
    EXPECT_EQ(seq->listcount, 2);
    EXPECT_EQ(seq->division, 480);
    EXPECT_EQ(seq->endtick, 480);
    expectmaster(*seq, {{7, 88, 0, 4, bytes{0x04, 0x02, 0x18, 0x08}},
                        {7, 81, 0, 3, bytes{0x07, 0xA1, 0x20}},
                        {7, 47, 0, 0, {}}});
    expectchannel(*seq, 0, {});
    expectchannel(*seq, 1,
                  {{7, 33, 0, 1, bytes{0x00}},
                   {4, -1, 0, 1, bytes{0x10}},
                   {1, -1, 0, 2, bytes{0x3C, 0x64}},
                   {0, -1, 480, 2, bytes{0x3C, 0x00}},
                   {7, 47, 480, 0, {}}});
}

// Event data points into the image the sequence keeps.
TEST(SmfWorkedExample, EventDataLivesInTheKeptImage) {
    auto seq = readsmfimage(example1);
    ASSERT_EQ(seq->image, example1);
    const unsigned char *data = eventof(seq->image, seq->master.records[0]).data;
    EXPECT_EQ(data, seq->image.data() + 26); // header 14, chunk header 8, then 00 FF 51 03
}

struct failcase {
    const char *name;
    bytes image;
    std::string message;
};

TEST(SmfDiagnostics, EachFaultGivesItsMessage) {
    using namespace testing;
    const bytes ok = track(endoftrack(0));
    const failcase cases[] = {
        {"not MThd", text("RIFF") + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2) + ok,
         join(msg::notmthd, "52494646\n")},
        {"header length 8", text("MThd") + be(8, 4) + be(0, 2) + be(1, 2) + be(96, 2) + be(0, 2) + ok,
         join(msg::headersize, "8\n")},
        {"header length with bit 31", text("MThd") + be(0xFFFFFFFF, 4) + be(0, 2),
         join(msg::headersize, "-1\n")},
        {"format 2", header(2, 1, 96) + ok, std::string(msg::format2)},
        {"format 3", header(3, 1, 96) + ok, join(msg::badformat, "3\n")},
        {"format 65535", header(65535, 1, 96) + ok, join(msg::badformat, "65535\n")},
        {"empty file", {}, std::string(msg::truncatedheader)},
        {"header cut in division", text("MThd") + be(6, 4) + be(0, 2) + be(1, 2) + bytes{0x01},
         std::string(msg::truncatedheader)},
        {"MThd in place of track 1", header(1, 2, 96) + ok + header(1, 2, 96),
         join(msg::notmtrk, "4d546864", msg::track, "1\n")},
        {"single track not MTrk", header(0, 1, 96) + text("RIFF") + be(0, 4),
         join(msg::notmtrk, "52494646", msg::track, "-1\n")},
        {"fewer tracks than declared", header(1, 3, 96) + ok + ok, truncatedtrack(2)},
        {"chunk length field cut", header(0, 1, 96) + text("MTrk") + bytes{0, 0}, truncatedtrack(-1)},
        {"data byte first in track 0", header(1, 2, 96) + track(ev(0, {0x3C, 0x64})) + ok,
         join(msg::norunningstatus, "0\n")},
        {"data byte first in track 1", header(1, 2, 96) + ok + track(ev(0, {0x3C, 0x64}) + endoftrack(0)),
         join(msg::norunningstatus, "1\n")},
        {"data byte first in single track", header(0, 1, 96) + track(ev(0, {0x40, 0x40})),
         join(msg::norunningstatus, "-1\n")},
        {"chunk longer than the file", header(0, 1, 96) + chunk(100, ev(0, {0x90, 0x3C, 0x64})),
         truncatedtrack(-1)},
        {"note cut after one data byte", header(0, 1, 96) + chunk(4, ev(0, {0x90, 0x3C})),
         truncatedtrack(-1)},
        {"running status cut", header(1, 2, 96) + ok + chunk(8, ev(0, {0x90, 0x3C, 0x64}) + ev(0, {0x3C})),
         truncatedtrack(1)},
        {"delta time cut", header(0, 1, 96) + chunk(4, bytes{0x81, 0x80}), truncatedtrack(-1)},
        {"meta type cut", header(0, 1, 96) + chunk(4, bytes{0x00, 0xFF}), truncatedtrack(-1)},
        {"meta length beyond the file",
         header(0, 1, 96) + chunk(10, bytes{0x00, 0xFF, 0x01, 0x7F, 0x41, 0x42}), truncatedtrack(-1)},
        {"meta length of 2^21-1 beyond the file",
         header(0, 1, 96) + chunk(10, bytes{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0x7F, 0x41}), truncatedtrack(-1)},
        {"sysex length beyond the file", header(0, 1, 96) + chunk(10, bytes{0x00, 0xF0, 0x05, 0x43, 0xF7}),
         truncatedtrack(-1)},
        {"sysex length quantity cut", header(0, 1, 96) + chunk(10, bytes{0x00, 0xF0, 0x85}),
         truncatedtrack(-1)},
        {"sysex in running status cut",
         header(1, 2, 96) + ok + chunk(9, ev(0, {0xF0, 0x01, 0xF7}) + bytes{0x00, 0x02}), truncatedtrack(1)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureof(c.image), c.message) << c.name;
    }
}

// A five-byte length that comes out negative cannot be read: an early end,
// after the quantity warning. A negative meta length instead is a meta event
// without data.
TEST(SmfDiagnostics, NegativeLengths) {
    using namespace testing;
    const bytes minusone = {0x8F, 0xFF, 0xFF, 0xFF, 0x7F};
    const std::string warning = join(msg::longquantity, "-1\n");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(failureof(header(0, 1, 96) + chunk(20, bytes{0x00, 0xF0} + minusone + bytes{0x01, 0x02})),
              truncatedtrack(-1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning);

    ::testing::internal::CaptureStderr();
    auto seq = readsmfimage(header(0, 1, 96) + track(bytes{0x00, 0xFF, 0x01} + minusone + endoftrack(5)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning);
    expectmaster(*seq, {{7, 1, 0, -1, {}}, {7, 47, 5, 0, {}}});
}

TEST(SmfWarnings, TimeCodeDivisionWarnsAndIsUsedAsIs) {
    using namespace testing;
    ::testing::internal::CaptureStderr();
    auto seq = readsmfimage(text("MThd") + be(6, 4) + be(0, 2) + be(1, 2) + bytes{0xE7, 0x28} +
                            track(ev(0, {0x90, 0x3C, 0x64}) + endoftrack(10)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), join(msg::timecode1, "59176", msg::timecode2));
    EXPECT_EQ(seq->division, 59176);
    EXPECT_EQ(seq->endtick, 10);
    expectchannel(*seq, 0, {{1, -1, 0, 2, bytes{0x3C, 0x64}}});
}

TEST(SmfWarnings, FourByteQuantitiesWarnWithTheirValue) {
    using namespace testing;
    ::testing::internal::CaptureStderr();
    auto seq = readsmfimage(header(0, 1, 96) + track(bytes{0x81, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x64} +
                                                     bytes{0x00, 0xFF, 0x2F, 0x80, 0x80, 0x80, 0x00}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              join(msg::longquantity, "2097152\n", msg::longquantity, "0\n"));
    EXPECT_EQ(seq->endtick, 2097152);
    expectchannel(*seq, 0, {{1, -1, 2097152, 2, bytes{0x3C, 0x64}}});
    expectmaster(*seq, {{7, 47, 2097152, 0, {}}});

    // Three bytes are within the limit and stay quiet.
    ::testing::internal::CaptureStderr();
    seq = readsmfimage(header(0, 1, 96) + track(bytes{0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seq->endtick, 2097151);
}

// Quantities of five or more bytes lose their high bits; a negative delta
// moves the running tick back, and tick sums wrap past 2^31 without
// overflow (UBSan watches this).
TEST(SmfWarnings, LongQuantitiesWrapWithoutOverflow) {
    using namespace testing;
    const bytes minusten = {0x8F, 0xFF, 0xFF, 0xFF, 0x76};             // 0xFFFFFFF6
    const bytes largest = {0x87, 0xFF, 0xFF, 0xFF, 0x7F};              // 0x7FFFFFFF
    const bytes lostbits = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}; // 2^42 + 5, low 32 bits 5
    std::string warnings;
    collectwarnings(&warnings);
    auto seq =
        readsmfimage(header(1, 2, 96) + track(ev(100, {0xC0, 0x01}) + minusten + bytes{0xC0, 0x02}) +
                     track(largest + bytes{0xC0, 0x03} + ev(1, {0xC0, 0x04}) + lostbits + bytes{0xC0, 0x05}));
    collectwarnings(nullptr);
    EXPECT_FALSE(warnings.empty());
    expectchannel(*seq, 0, {{4, -1, 100, 1, bytes{0x01}}, {4, -1, 90, 1, bytes{0x02}}});
    expectchannel(*seq, 1,
                  {{4, -1, 2147483647, 1, bytes{0x03}},
                   {4, -1, -2147483647 - 1, 1, bytes{0x04}},
                   {4, -1, -2147483647 + 4, 1, bytes{0x05}}});
    EXPECT_EQ(seq->endtick, 2147483647);
}

TEST(SmfEdgeCases, HeaderTrackCounts) {
    using namespace testing;
    // No track: nothing after the header is read, not even garbage.
    auto seq = readsmfimage(header(1, 0, 480) + text("garbage"));
    EXPECT_EQ(seq->listcount, 0);
    EXPECT_EQ(seq->endtick, 0);
    expectmaster(*seq, {});

    // One track is read per channel even in format 1.
    seq = readsmfimage(header(1, 1, 480) + track(ev(0, {0x9F, 0x3C, 0x64}) + endoftrack(0)));
    EXPECT_EQ(seq->listcount, 16);
    expectchannel(*seq, 15, {{1, -1, 0, 2, bytes{0x3C, 0x64}}});

    // Several tracks in format 0 are read track by track.
    seq = readsmfimage(header(0, 2, 480) + track(endoftrack(0)) + track(ev(0, {0x9F, 0x3C, 0x64})));
    EXPECT_EQ(seq->listcount, 2);
    expectchannel(*seq, 1, {{1, -1, 0, 2, bytes{0x3C, 0x64}}});
}

TEST(SmfEdgeCases, ChunkLengths) {
    using namespace testing;
    const bytes note = ev(0, {0x90, 0x3C, 0x64});
    // A chunk of length 0, or with bit 31 set, has no events; the next chunk
    // header follows its length field.
    for (std::uint32_t empty : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        auto seq = readsmfimage(header(1, 3, 96) + chunk(empty, {}) + chunk(empty, {}) + track(note));
        EXPECT_EQ(seq->listcount, 3);
        expectchannel(*seq, 0, {});
        expectchannel(*seq, 1, {});
        expectchannel(*seq, 2, {{1, -1, 0, 2, bytes{0x3C, 0x64}}});
    }
    // A declared end inside an event: the event is read whole, and the next
    // chunk header is read from the byte after it.
    auto seq = readsmfimage(header(1, 2, 96) + chunk(2, ev(5, {0xFF, 0x01, 0x02, 0x41, 0x42})) + track(note));
    expectmaster(*seq, {{7, 1, 5, 2, bytes{0x41, 0x42}}});
    expectchannel(*seq, 1, {{1, -1, 0, 2, bytes{0x3C, 0x64}}});
    EXPECT_EQ(seq->endtick, 5);
}

TEST(SmfEdgeCases, SingleTrackListsFollowEveryStatusByte) {
    using namespace testing;
    auto seq = readsmfimage(header(0, 1, 96) + track(ev(0, {0xF0, 0x03, 0x43, 0x10, 0xF7}) +
                                                     ev(0, {0xF7, 0x02, 0x01, 0x02}) + ev(0, {0xF0, 0x00}) +
                                                     ev(1, {0xF3, 0x01, 0x07}) + ev(0, {0x02, 0x08, 0x09})));
    expectchannel(*seq, 0, {{7, -1, 0, 3, bytes{0x43, 0x10, 0xF7}}, {7, -1, 0, 0, bytes{}}});
    expectchannel(*seq, 7, {{7, -1, 0, 2, bytes{0x01, 0x02}}});
    // After a system event a data byte in status position is the length of
    // another system event.
    expectchannel(*seq, 3, {{7, -1, 1, 1, bytes{0x07}}, {7, -1, 1, 2, bytes{0x08, 0x09}}});
    for (int list : {1, 2, 4, 5, 6})
        expectchannel(*seq, list, {});
}

TEST(SmfEdgeCases, RunningStatusAfterMetaAndNotes) {
    using namespace testing;
    auto seq = readsmfimage(header(0, 1, 96) +
                            track(ev(0, {0xFF, 0x01, 0x02, 0x41, 0x42}) + ev(0, {0x03, 0x01, 0x43}) +
                                  ev(0, {0x91, 0x3C, 0x64}) + ev(10, {0x3C, 0x00}) + ev(0, {0x3E, 0x50}) +
                                  endoftrack(20) + ev(0, {0x92, 0x40, 0x60})));
    // After a meta event a data byte in status position is the type of another.
    expectmaster(*seq, {{7, 1, 0, 2, bytes{0x41, 0x42}}, {7, 3, 0, 1, bytes{0x43}}, {7, 47, 30, 0, {}}});
    // A note on with velocity 0 is a note off; the running kind stays note on.
    expectchannel(*seq, 1,
                  {{1, -1, 0, 2, bytes{0x3C, 0x64}},
                   {0, -1, 10, 2, bytes{0x3C, 0x00}},
                   {1, -1, 10, 2, bytes{0x3E, 0x50}}});
    // The end of track does not end the chunk: its declared length does.
    expectchannel(*seq, 2, {{1, -1, 30, 2, bytes{0x40, 0x60}}});
    EXPECT_EQ(seq->endtick, 30);
}

TEST(SmfEdgeCases, EveryChannelKindAndMetaOfLaterTracks) {
    using namespace testing;
    auto seq = readsmfimage(header(1, 2, 96) + track(endoftrack(0)) +
                            track(ev(0, {0x83, 0x3C, 0x40}) + ev(0, {0xA3, 0x3C, 0x10}) +
                                  ev(0, {0xB3, 0x07, 0x64}) + ev(0, {0xC3, 0x05}) + ev(0, {0xD3, 0x20}) +
                                  ev(0, {0xE3, 0x00, 0x40}) + meta(0, 0x03, text("ab")) + endoftrack(0)));
    expectchannel(*seq, 1,
                  {{0, -1, 0, 2, bytes{0x3C, 0x40}},
                   {2, -1, 0, 2, bytes{0x3C, 0x10}},
                   {3, -1, 0, 2, bytes{0x07, 0x64}},
                   {4, -1, 0, 1, bytes{0x05}},
                   {5, -1, 0, 1, bytes{0x20}},
                   {6, -1, 0, 2, bytes{0x00, 0x40}},
                   {7, 3, 0, 2, bytes{'a', 'b'}},
                   {7, 47, 0, 0, {}}});
    expectmaster(*seq, {{7, 47, 0, 0, {}}});
}

TEST(SmfEdgeCases, EndTickIsTheLargestOfAllTracks) {
    using namespace testing;
    auto seq = readsmfimage(header(1, 3, 96) + track(endoftrack(1000)) + track(endoftrack(500)) +
                            track(ev(200, {0xC0, 0x01}) + endoftrack(0)));
    EXPECT_EQ(seq->endtick, 1000);
}

// Later tracks of a multi-track file read on one thread are stored in one
// pass each, one after another into room for the most events the file
// could hold; read on threads, each is counted, then stored. Both give every
// event, also for tracks packed with the smallest events there are (two
// bytes each), small and large, and the same diagnostics for a fault.
TEST(SmfEdgeCases, TracksReadInOnePassOrInTwoAlike) {
    using namespace testing;
    // A program change, then count more of two bytes each by running status.
    auto packed = [](std::size_t count, unsigned char channel) {
        bytes events = ev(0, {static_cast<unsigned char>(0xC0 | channel), 0x00});
        for (std::size_t i = 1; i <= count; ++i)
            events = events + ev(1, {static_cast<unsigned char>(i & 0x7F)});
        return events;
    };
    bytes file = header(1, 7, 96) + track(endoftrack(0));
    for (unsigned char t = 1; t <= 5; ++t)
        file = file + track(packed(200u * t, t));
    file = file + track(packed(20000, 6)) + track(endoftrack(0));
    auto seq = readsmfimage(file);
    for (std::size_t t = 1; t <= 6; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const std::size_t count = t < 6 ? 200 * t : 20000;
        const eventlist &list = seq->lists[t];
        ASSERT_EQ(list.count, count + 1);
        const midievent last = eventof(seq->image, list.records[count]);
        EXPECT_EQ(last.kind, 4);
        EXPECT_EQ(last.tick, static_cast<std::int32_t>(count));
        EXPECT_EQ(last.data[0], count & 0x7F);
    }
    EXPECT_EQ(seq->endtick, 20000);
    fileimage image;
    image.vector = file;
    image.first = image.vector.data();
    image.count = image.vector.size();
    const auto threaded = readsmf(std::move(image), threadplan{4, 0});
    for (std::size_t t = 0; t < seq->lists.size(); ++t) {
        const eventlist &one = seq->lists[t], &two = threaded->lists[t];
        ASSERT_EQ(one.count, two.count) << "track " << t;
        for (std::size_t i = 0; i < one.count; ++i) {
            const midievent a = eventof(seq->image, one.records[i]),
                            b = eventof(threaded->image, two.records[i]);
            ASSERT_EQ(std::tie(a.tick, a.kind, a.length), std::tie(b.tick, b.kind, b.length))
                << t << ":" << i;
            ASSERT_EQ(a.data - seq->image.data(), b.data - threaded->image.data()) << t << ":" << i;
        }
    }

    // A track that ends inside an event, and one whose first event
    // has no status, after tracks that read well.
    const bytes cut = header(1, 4, 96) + track(endoftrack(0)) + track(packed(100, 1)) +
                      track(packed(100, 2)) + chunk(6, ev(0, {0xC3, 0x05}) + ev(0, {0xFF, 0x03}));
    EXPECT_EQ(failureof(cut), truncatedtrack(3));
    const bytes nostatus = header(1, 3, 96) + track(endoftrack(0)) + track(packed(100, 1)) +
                           track(ev(0, {0x05}) + endoftrack(0));
    EXPECT_EQ(failureof(nostatus), join(msg::norunningstatus, decimal(2), "\n"));
}

// The data bytes of the system and meta events, which the output limit
// counts, are summed as the events are read: the sum is that of the records,
// read on one thread or on many (tracks at once, a single track in
// stretches), over the fuzz seeds and a file of every kind of such event.
TEST(SmfEdgeCases, DataBytesAreThoseOfTheRecords) {
    using namespace testing;
    auto recorded = [](const midiseq &seq) {
        std::uint64_t sum = 0;
        auto add = [&](const eventlist &list) {
            for (std::size_t i = 0; i < list.count; ++i) {
                const midievent e = eventof(seq.image, list.records[i]);
                if (e.kind == midi::systemevent && e.length > 0) sum += static_cast<std::uint64_t>(e.length);
            }
        };
        add(seq.master);
        for (const eventlist &list : seq.lists)
            add(list);
        return sum;
    };
    const bytes events = ev(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}) + meta(0, 0x01, text("hello")) +
                         ev(1, {0x90, 60, 1}) + ev(0, {0xF7, 0x02, 0x01, 0x02}) + meta(0, 0x7F, {}) +
                         ev(1, {0xF0, 0x00}) + ev(0, {0x80, 60, 0}) + endoftrack(0);
    const bytes single = header(0, 1, 96) + track(events);
    const bytes multiple =
        header(1, 3, 96) + track(tempo(0, 500000) + events) + track(events) + track(events);
    EXPECT_EQ(readsmfimage(single)->databytes, 3u + 5u + 2u);
    EXPECT_EQ(readsmfimage(multiple)->databytes, 3u + 3u * 10u);

    std::vector<bytes> files = {single, multiple, example1, example2};
    for (const auto &entry : std::filesystem::directory_iterator(sourcefolder() / "fuzz/corpus")) {
        const bytes seed = readbytes(entry.path());
        fuzzcase c;
        ASSERT_TRUE(readfuzzcase(seed.data(), seed.size(), c)) << entry.path();
        files.emplace_back(c.file, c.file + c.filesize);
    }
    int read = 0;
    for (const bytes &file : files)
        for (const threadplan &plan : {threadplan{}, threadplan{4, 0, 2}}) {
            fileimage image;
            image.vector = file;
            image.first = image.vector.data();
            image.count = image.vector.size();
            std::unique_ptr<midiseq> seq;
            try {
                seq = readsmf(std::move(image), plan);
            } catch (const failure &) {
                continue;
            }
            ++read;
            EXPECT_EQ(seq->databytes, recorded(*seq))
                << "file " << &file - files.data() << ", threads " << plan.threads;
        }
    EXPECT_GT(read, 400);
}

TEST(SmfReadFile, ReadsTheFileWhole) {
    const std::string folder = testing::newtempfolder();
    testing::writefile(folder, "song.mid", example2);
    auto seq = readsmf(readinputfile(folder + "/song.mid"));
    EXPECT_EQ(seq->image, example2);
    EXPECT_EQ(seq->endtick, 480);
    expectmaster(*seq, {{7, 88, 0, 4, bytes{0x04, 0x02, 0x18, 0x08}},
                        {7, 81, 0, 3, bytes{0x07, 0xA1, 0x20}},
                        {7, 47, 0, 0, {}}});
    std::remove((folder + "/song.mid").c_str());
    std::remove(folder.c_str());
}

TEST(SmfReadFile, DirectoryOrMissingFileCannotBeOpened) {
    const std::string folder = testing::newtempfolder();
    for (const std::string &path : {folder, folder + "/missing.mid", std::string()}) {
        std::string message;
        try {
            readinputfile(path);
        } catch (const failure &f) {
            message = f.message;
        }
        EXPECT_EQ(message, msg::inputopen) << path;
    }
    std::remove(folder.c_str());
}

// Running status, meta, sysex and several tracks, with no quantity long
// enough to warn.
bytes cutsource() {
    using namespace testing;
    return header(1, 3, 480) +
           track(meta(0, 0x03, text("demo")) + tempo(0, 500000) + meta(0, 0x58, {4, 2, 24, 8}) +
                 endoftrack(1920)) +
           track(ev(0, {0xC0, 0x05}) + ev(0, {0x90, 0x3C, 0x64}) + ev(240, {0x3C, 0x00}) +
                 ev(0, {0x3E, 0x64}) + ev(240, {0x3E, 0x00}) + ev(0, {0xF0, 0x03, 0x43, 0x10, 0xF7}) +
                 ev(0, {0xE0, 0x00, 0x40}) + ev(200, {0x80, 0x40, 0x00}) + endoftrack(0)) +
           track(meta(0, 0x01, text("x")) + ev(130, {0x91, 0x40, 0x50}) + ev(0, {0xB1, 0x07, 0x64}) +
                 ev(0, {0x0A, 0x40}) + ev(0, {0xF7, 0x01, 0x02}) + ev(20000, {0x81, 0x40, 0x00}) +
                 endoftrack(0));
}

TEST(SmfTruncation, EveryCutGivesOneEarlyEndDiagnostic) {
    const bytes full = cutsource();
    ASSERT_EQ(failureof(full), "");
    // Where each track chunk ends, to name the track a cut falls in.
    std::vector<std::size_t> trackends;
    for (std::size_t pos = 14; pos < full.size();) {
        std::size_t length =
            (std::size_t{full[pos + 4]} << 24) | (full[pos + 5] << 16) | (full[pos + 6] << 8) | full[pos + 7];
        pos += 8 + length;
        trackends.push_back(pos);
    }
    ASSERT_EQ(trackends.size(), 3u);
    ASSERT_EQ(trackends.back(), full.size());

    ::testing::internal::CaptureStderr();
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        std::string expected(msg::truncatedheader);
        if (cut >= 14) {
            int track = 0;
            while (trackends[track] <= cut)
                ++track;
            expected = truncatedtrack(track);
        }
        EXPECT_EQ(failureof(bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))), expected)
            << "cut at " << cut;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a cut file drew a warning";
}

// Each byte replaced by a few telling values parses or fails cleanly; the
// sanitizer builds turn any stray read into a test failure.
TEST(SmfTruncation, EveryByteReplacedParsesOrFails) {
    const bytes full = cutsource();
    std::string warnings;
    collectwarnings(&warnings);
    for (std::size_t pos = 0; pos < full.size(); ++pos) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0x81, 0xF0, 0xFF}) {
            bytes image = full;
            image[pos] = value;
            try {
                auto seq = readsmfimage(image);
                EXPECT_LE(seq->image.size(), full.size());
            } catch (const failure &f) {
                EXPECT_FALSE(f.message.empty());
                EXPECT_EQ(f.message.back(), '\n');
            }
        }
    }
    collectwarnings(nullptr);
}

} // namespace
} // namespace mmlscribe
