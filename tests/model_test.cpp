// Fresh sequences and the compact event records.
#include <gtest/gtest.h>

#include "model/model.h"

namespace mmlscribe {
namespace {

TEST(Model, NewSequenceHasEmptyLists) {
    for (int count : {16, 2, 0}) {
        auto seq = newmidiseq(count);
        ASSERT_EQ(seq->listcount, count);
        EXPECT_EQ(seq->endtick, 0);
        ASSERT_EQ(seq->lists.size(), static_cast<std::size_t>(count));
        ASSERT_EQ(seq->cursors.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(seq->lists[i].count, 0u);
            EXPECT_TRUE(finished(*seq, static_cast<std::size_t>(i)));
        }
        EXPECT_EQ(seq->master.count, 0u);
    }
}

TEST(Model, AppendKeepsOrderAcrossGrowth) {
    auto seq = newmidiseq(1);
    const int count = 200000; // many doublings of the list's room
    for (int i = 0; i < count; ++i)
        appendevent(*seq, i % 2 == 0 ? 0 : -1, midievent{0, -1, i, 0, nullptr});
    ASSERT_EQ(seq->lists[0].count, static_cast<std::size_t>(count / 2));
    ASSERT_EQ(seq->master.count, static_cast<std::size_t>(count / 2));
    for (int i = 0; i < count / 2; ++i) {
        ASSERT_EQ(seq->lists[0].records[i].tick, 2 * i);
        ASSERT_EQ(seq->master.records[i].tick, 2 * i + 1);
    }
}

// A record gives back every field of the event it was made from: kinds,
// meta types at both ends of their range, data offsets past 32 bits.
TEST(Model, RecordsKeepEveryField) {
    struct row {
        std::int32_t kind, metatype, tick, length;
        std::size_t offset;
        unsigned char first;
    };
    const row rows[] = {
        {0, -1, 0, 2, 14, 60},
        {1, -1, 2147483647, 2, 0, 127},
        {1, -1, -5, 2, 3, 255},
        {3, -1, 7, 2, 9, 1},
        {7, -1, 1, 0, 40, 0},
        {7, 0, 1, -1, 41, 0},
        {7, 255, 1, 1 << 30, (std::size_t{1} << 40) + 77, 0},
        {7, 0x51, 9, 3, (std::size_t{1} << 32) - 1, 0},
    };
    for (const row &r : rows) {
        const eventrecord record = recordof(r.kind, r.metatype, r.tick, r.length, r.offset, r.first);
        EXPECT_EQ(kindof(record), r.kind);
        EXPECT_EQ(metatypeof(record), r.metatype);
        EXPECT_EQ(record.tick, r.tick);
        EXPECT_EQ(record.length, r.length);
        EXPECT_EQ(dataoffset(record), r.offset);
        if (r.kind <= 1) EXPECT_EQ(record.type, r.first);
    }
}

} // namespace
} // namespace mmlscribe
