// The buffered output stream and the sinks it writes into: numbers, long
// texts, limits, and write failures that must reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "cli/files.h"
#include "diag/diag.h"
#include "mmlscribe/convert.h"
#include "smfbytes.h"
#include "write/mmlstream.h"

namespace mmlscribe {
namespace {

TEST(MmlStream, IntegersAsPrintfWritesThem) {
    struct row {
        std::int64_t value;
        int width;
        const char *written;
    };
    const row rows[] = {
        {0, 0, "0"},
        {7, 0, "7"},
        {5, 2, "05"},
        {0, 2, "00"},
        {123, 2, "123"},
        {100, 2, "100"},
        {-5, 0, "-5"},
        {-5, 2, "-5"}, // the sign takes one place of the width
        {-5, 3, "-05"},
        {-42, 5, "-0042"},
        {0, 3, "000"},
        {2147483647, 0, "2147483647"},
        {-2147483648LL, 0, "-2147483648"},
        {INT64_MAX, 0, "9223372036854775807"},
        {INT64_MIN, 0, "-9223372036854775808"},
        {INT64_MIN, 22, "-009223372036854775808"},
    };
    for (const row &r : rows) {
        mmlstream out;
        openmmlstream(out, nullptr);
        putint(out, r.value, r.width);
        EXPECT_EQ(mmltext(out), r.written) << r.value << " width " << r.width;
    }
}

TEST(MmlStream, TextsLongerThanTheBufferArriveWhole) {
    mmlstream out;
    openmmlstream(out, nullptr, 64);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string piece(static_cast<std::size_t>(i % 150), static_cast<char>('a' + i % 26));
        // Handed on whole now and then, as the layout on threads does.
        if (i % 7 == 0)
            putwhole(out, piece);
        else
            put(out, piece);
        put(out, '|');
        putint(out, i, 3);
        expected += piece + "|";
        std::string digits = std::to_string(i);
        expected += std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
    }
    EXPECT_EQ(mmltext(out), expected);
}

TEST(MmlStream, WritesAndClosesAFile) {
    const auto path = std::filesystem::temp_directory_path() / "mmlscribe_mmlstream_test.mml";
    outputfile file(path.native());
    ASSERT_TRUE(file.open());
    mmlstream out;
    openmmlstream(out, &file, 64);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        put(out, "Tr00 o4c4\n");
        expected += "Tr00 o4c4\n";
        if (i % 100 == 0) {
            // A text longer than the buffer, between what the buffer holds.
            const std::string joined(200 + i, static_cast<char>('a' + i / 100));
            put(out, joined);
            expected += joined;
        }
    }
    flushmmlstream(out);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(file.file, nullptr);
    EXPECT_EQ(file.written, expected.size());
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, expected);
    std::filesystem::remove(path);
}

void expectwritefailure(const std::function<void()> &run) {
    try {
        run();
        ADD_FAILURE() << "the write failure went unnoticed";
    } catch (const failure &f) {
        EXPECT_EQ(f.message, msg::outputwrite);
    }
}

// /dev/full accepts the open and refuses every byte.
TEST(MmlStream, AFailedWriteEndsTheRun) {
    outputfile file("/dev/full");
    if (!file.open()) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, &file, 64);
    // Far more than both our buffer and the C library's: the failure shows
    // while writing, not only at the close.
    expectwritefailure([&] {
        for (int i = 0; i < (1 << 20); ++i)
            put(out, "Tr00 o4c4\n");
    });
}

TEST(MmlStream, AFailedWriteOfALongTextEndsTheRun) {
    outputfile file("/dev/full");
    if (!file.open()) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, &file, 64);
    expectwritefailure([&] { put(out, std::string(1 << 20, 'x')); });
}

TEST(MmlStream, AFailureAtTheCloseIsSeen) {
    outputfile file("/dev/full");
    if (!file.open()) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, &file, 64);
    put(out, "Tr00 o4c4\n"); // stays in the C library's buffer until the close
    flushmmlstream(out);
    EXPECT_FALSE(file.close());
    EXPECT_EQ(file.file, nullptr); // closed all the same
}

// A conversion into the file sink: a write that fails while converting, and
// one that fails only at the close, both end with the write failure.
TEST(MmlStream, AConversionIntoAFullDiskFails) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    using namespace testing;
    // A short output stays in the buffers until the close; a note followed by
    // a far end of track makes many blocks, far more than every buffer holds.
    for (std::uint32_t end : {0u, 0x00FFFFFFu}) {
        const bytes file =
            header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0}) + endoftrack(end));
        outputfile out("/dev/full");
        const outcome result = convert(file.data(), file.size(), settings{}, out);
        EXPECT_EQ(result.status, 1) << end;
        EXPECT_TRUE(result.diagnostics.ends_with(msg::outputwrite)) << end; // after a long-quantity warning
    }
}

TEST(MmlStream, ALimitedMemoryStreamFailsPastItsLimit) {
    mmlstream out;
    openmmlstream(out, nullptr, 64);
    out.limit = 100;
    put(out, std::string(100, 'x'));
    EXPECT_EQ(mmltext(out), std::string(100, 'x'));
    expectwritefailure([&] {
        put(out, 'y');
        flushmmlstream(out);
    });
    // It stops at the limit exactly, whether the text came in pieces, whole,
    // or handed on whole: what it took does not depend on where the buffer
    // was flushed.
    // The same into a sink of that limit.
    for (int whole : {0, 1, 2, 3, 4, 5}) {
        stringsink target;
        target.limit = 100;
        mmlstream capped;
        openmmlstream(capped, whole >= 3 ? &target : nullptr, 64);
        capped.limit = 100;
        expectwritefailure([&] {
            if (whole % 3 == 1) {
                put(capped, std::string(60, 'a') + std::string(60, 'b'));
            } else if (whole % 3 == 2) {
                put(capped, std::string(60, 'a'));
                putwhole(capped, std::string(60, 'b'));
            } else {
                for (int i = 0; i < 60; ++i)
                    put(capped, 'a');
                put(capped, std::string(60, 'b'));
            }
            flushmmlstream(capped);
        });
        const std::string &taken = whole >= 3 ? target.text : capped.memory;
        EXPECT_EQ(taken, std::string(60, 'a') + std::string(40, 'b')) << whole;
        if (whole >= 3) EXPECT_EQ(target.written, 100u);
    }
}

} // namespace
} // namespace mmlscribe
