// Fresh sequences: sentinels, cursors and the event arena.
#include <gtest/gtest.h>

#include "model/model.h"

namespace mmlscribe {
namespace {

TEST(Model, NewSequenceHasEmptyListsWithCursorsOnTheirSentinels) {
    for (int count : {16, 2, 0}) {
        auto seq = newmidiseq(count);
        ASSERT_EQ(seq->listcount, count);
        EXPECT_EQ(seq->endtick, 0);
        ASSERT_EQ(seq->heads.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(seq->heads[i], seq->cursors[i]);
            EXPECT_EQ(seq->heads[i]->next, nullptr);
            EXPECT_NE(seq->heads[i]->event, nullptr);
        }
        EXPECT_EQ(seq->masterhead, seq->mastercursor);
        EXPECT_EQ(seq->masterhead->next, nullptr);
    }
}

TEST(Model, AppendKeepsOrderAcrossArenaChunks) {
    auto seq = newmidiseq(1);
    const int count = 200000; // several arena chunks
    for (int i = 0; i < count; ++i) {
        midievent *e = appendevent(*seq, i % 2 == 0 ? 0 : -1);
        *e = midievent{0, -1, i, 0, nullptr};
    }
    int expected = 0;
    for (eventnode *n = firstevent(*seq, 0); n != nullptr; n = n->next, expected += 2) {
        ASSERT_EQ(n->event->tick, expected);
    }
    EXPECT_EQ(expected, count);
    expected = 1;
    for (eventnode *n = firstmasterevent(*seq); n != nullptr; n = n->next, expected += 2) {
        ASSERT_EQ(n->event->tick, expected);
    }
    EXPECT_EQ(seq->cursors[0]->event->tick, count - 2);
    EXPECT_EQ(seq->mastercursor->event->tick, count - 1);
}

} // namespace
} // namespace mmlscribe
