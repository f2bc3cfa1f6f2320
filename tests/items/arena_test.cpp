// The arena in a process of its own: exhaustion is permanent.
#include <gtest/gtest.h>

#include "arena.h"

TEST(Arena, HandsOutConsecutiveBlocksUntilExhaustedForGood) {
    const uint32_t start = items::ArenaUsed();
    auto* a = static_cast<uint8_t*>(items::ArenaAllocate(44));
    auto* b = static_cast<uint8_t*>(items::ArenaAllocate(12));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 44);  // no padding between blocks
    EXPECT_EQ(items::ArenaUsed(), start + 56);

    const uint32_t rest = items::kArenaSize - items::ArenaUsed();
    EXPECT_NE(items::ArenaAllocate(rest), nullptr);  // exactly fills the 4 MiB
    EXPECT_EQ(items::ArenaUsed(), items::kArenaSize);
    EXPECT_EQ(items::ArenaAllocate(1), nullptr);
    EXPECT_EQ(items::ArenaAllocate(0), nullptr);  // every later request fails too
    EXPECT_EQ(items::ArenaAllocate(0xFFFFFFFF), nullptr);
}
