// The buffered output stream: numbers, long texts, and write failures that
// must reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "diag/diag.h"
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
    auto path = std::filesystem::temp_directory_path() / "mmlscribe_mmlstream_test.mml";
    std::FILE *file = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(file, nullptr);
    mmlstream out;
    openmmlstream(out, file, 64);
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
    closemmlstream(out);
    EXPECT_EQ(out.file, nullptr);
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
    std::FILE *file = std::fopen("/dev/full", "w");
    if (file == nullptr) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, file, 64);
    // Far more than both our buffer and the C library's: the failure shows
    // while writing, not only at the close.
    expectwritefailure([&] {
        for (int i = 0; i < (1 << 20); ++i)
            put(out, "Tr00 o4c4\n");
    });
    std::fclose(out.file);
}

TEST(MmlStream, AFailedWriteOfALongTextEndsTheRun) {
    std::FILE *file = std::fopen("/dev/full", "w");
    if (file == nullptr) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, file, 64);
    expectwritefailure([&] { put(out, std::string(1 << 20, 'x')); });
    std::fclose(out.file);
}

TEST(MmlStream, AFailureAtTheCloseIsSeen) {
    std::FILE *file = std::fopen("/dev/full", "w");
    if (file == nullptr) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, file, 64);
    put(out, "Tr00 o4c4\n"); // stays in the buffers until the close
    expectwritefailure([&] { closemmlstream(out); });
    EXPECT_EQ(out.file, nullptr); // closed all the same
}

TEST(MmlStream, AFailedLastFlushStillClosesTheFile) {
    std::FILE *file = std::fopen("/dev/full", "w");
    if (file == nullptr) GTEST_SKIP() << "no /dev/full";
    mmlstream out;
    openmmlstream(out, file, 1 << 16);
    std::string text(1 << 15, 'x'); // larger than the C library's buffer: fwrite itself fails
    put(out, text);
    expectwritefailure([&] { closemmlstream(out); });
    EXPECT_EQ(out.file, nullptr);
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
    for (int whole : {0, 1, 2}) {
        mmlstream capped;
        openmmlstream(capped, nullptr, 64);
        capped.limit = 100;
        expectwritefailure([&] {
            if (whole == 1) {
                put(capped, std::string(60, 'a') + std::string(60, 'b'));
            } else if (whole == 2) {
                put(capped, std::string(60, 'a'));
                putwhole(capped, std::string(60, 'b'));
            } else {
                for (int i = 0; i < 60; ++i)
                    put(capped, 'a');
                put(capped, std::string(60, 'b'));
            }
            flushmmlstream(capped);
        });
        EXPECT_EQ(capped.memory, std::string(60, 'a') + std::string(40, 'b')) << whole;
    }
}

} // namespace
} // namespace mmlscribe
