// Fresh sequences and the compact event records.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace mmlscribe {
namespace {

TEST(Model, NewSequenceHasEmptyLists) {
    for (int count : {16, 2, 0}) {
        auto seq = newmidiseq(count);
        ASSERT_EQ(seq->listcount, count);
        EXPECT_EQ(seq->endtick, 0);
        ASSERT_EQ(seq->lists.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(seq->lists[i].count, 0u);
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
        std::int32_t kind, metatype, tick;
        std::size_t offset;
        unsigned char first;
    };
    const row rows[] = {
        {0, -1, 0, 14, 60},
        {1, -1, 2147483647, 0, 127},
        {1, -1, -5, 3, 255},
        {3, -1, 7, 9, 1},
        {7, -1, 1, 40, 0},
        {7, 0, 1, 41, 0},
        {7, 255, 1, (std::size_t{1} << 40) + 77, 0},
        {7, 0x51, 9, (std::size_t{1} << 32) - 1, 0},
        {7, 0x51, 9, (std::size_t{1} << 48) - 1, 0},
    };
    for (const row &r : rows) {
        const eventrecord record = recordof(r.kind, r.metatype, r.tick, r.offset, r.first);
        EXPECT_EQ(kindof(record), r.kind);
        EXPECT_EQ(metatypeof(record), r.metatype);
        EXPECT_EQ(record.tick, r.tick);
        EXPECT_EQ(dataoffset(record), r.offset);
        if (r.kind <= 1) EXPECT_EQ(record.type, r.first);
    }
}

// An event's length comes back from the image: a channel message's from its
// kind, a system or meta event's from its length quantity, however long
// (here the data bytes of the short ones only are there); a meta event of
// no length, or a negative one, has no data.
TEST(Model, EventsGiveBackTheirLengthAndData) {
    auto seq = newmidiseq(1);
    const std::vector<unsigned char> data(300, 0x5A);
    const std::int32_t lengths[] = {0,     1,       127,     128,       300, 16383,
                                    16384, 1 << 21, 1 << 30, INT32_MAX, -1,  INT32_MIN};
    struct sent {
        std::int32_t kind, metatype, length;
    };
    std::vector<sent> all;
    for (std::int32_t kind = 0; kind <= 6; ++kind)
        all.push_back({kind, -1, kind == 4 || kind == 5 ? 1 : 2});
    for (std::int32_t length : lengths) {
        all.push_back({7, 0x7F, length});
        if (length >= 0) all.push_back({7, -1, length});
    }
    auto stored = [&](const sent &e) {
        return e.length > 0 && e.length <= static_cast<std::int32_t>(data.size());
    };
    for (std::size_t i = 0; i < all.size(); ++i)
        appendevent(*seq, 0,
                    midievent{all[i].kind, all[i].metatype, static_cast<std::int32_t>(i), all[i].length,
                              stored(all[i]) ? data.data() : nullptr});
    ASSERT_EQ(seq->lists[0].count, all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const sent &e = all[i];
        const midievent got = eventof(seq->image, seq->lists[0].records[i]);
        EXPECT_EQ(got.kind, e.kind);
        EXPECT_EQ(got.metatype, e.metatype);
        EXPECT_EQ(got.tick, static_cast<std::int32_t>(i));
        EXPECT_EQ(got.length, e.length) << "kind " << e.kind << ", meta type " << e.metatype;
        if (e.metatype >= 0 && e.length <= 0) EXPECT_EQ(got.data, nullptr);
        if (stored(e)) {
            ASSERT_NE(got.data, nullptr);
            EXPECT_EQ(std::vector<unsigned char>(got.data, got.data + got.length),
                      std::vector<unsigned char>(data.begin(), data.begin() + e.length));
        }
    }
}

} // namespace
} // namespace mmlscribe
