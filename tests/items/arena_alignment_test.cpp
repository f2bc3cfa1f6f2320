// Arena blocks start at the alignment of the object they hold, with no padding where none is
// needed; the initializers pass each class's alignment.
#include <cstdint>

#include <gtest/gtest.h>

#include "arena.h"
#include "board_fixture.h"
#include "orkex/orkex.h"
#include "registration.h"

namespace {

using namespace items;

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// An item with a 64-bit member as 32-bit Windows lays it out: aligned to 8.
class WideItem : public Item {
  public:
    using Item::Item;
    alignas(8) uint64_t counter = 0;
};
static_assert(alignof(WideItem) == 8);
static_assert(sizeof(Item) % 8 != 0, "the first object leaves the counter off an 8 boundary");

TEST(ArenaAlignment, BlocksAreAlignedAndPaddedOnlyWhereNeeded) {
    const uint32_t start = ArenaUsed();
    auto* odd = static_cast<uint8_t*>(ArenaAllocate(5));
    ASSERT_NE(odd, nullptr);
    auto* wide = static_cast<uint8_t*>(ArenaAllocate(16, 8));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(Address(wide) % 8, 0u);
    EXPECT_EQ(Address(wide), (Address(odd + 5) + 7) & ~uintptr_t{7});
    auto* next = static_cast<uint8_t*>(ArenaAllocate(3, 1));
    EXPECT_EQ(next, wide + 16);  // no padding without need
    auto* word = static_cast<uint8_t*>(ArenaAllocate(4, 4));
    EXPECT_EQ(Address(word) % 4, 0u);
    EXPECT_EQ(word, next + 4);
    EXPECT_EQ(ArenaUsed() - start, static_cast<uint32_t>(word + 4 - odd));

    // Alignments the arena cannot give are refused and change nothing.
    const uint32_t used = ArenaUsed();
    for (uint32_t alignment : {0u, 3u, 12u, 2 * kArenaMaxAlignment})
        EXPECT_EQ(ArenaAllocate(8, alignment), nullptr) << alignment;
    EXPECT_EQ(ArenaUsed(), used);
}

constexpr ItemDef kMixed[] = {
    PublicItem<0x7B060001, ConstantItem>({.name = "Narrow"}),
    PublicItem<0x7B060002, WideItem>({.name = "Wide"}),
};

class ArenaItems : public testing_support::BoardTest {};

TEST_F(ArenaItems, InitializerPlacesEachObjectAtItsClassAlignment) {
    orkex::Clear();
    ArenaAllocate(4, 4);  // start on a boundary of 4 that is not one of 8
    if (ArenaUsed() % 8 == 0)
        ArenaAllocate(4, 4);
    RunChain(kMixed);
    ASSERT_NE((ItemAt<WideItem, 0x7B060002>()), nullptr);
    EXPECT_EQ(Address(ItemAt<Item, 0x7B060001>()) % alignof(ConstantItem), 0u);
    EXPECT_EQ(Address(ItemAt<WideItem, 0x7B060002>()) % 8, 0u);
    ItemAt<WideItem, 0x7B060002>()->counter = ~uint64_t{0};  // usable as the class
    EXPECT_EQ(orkex::Registered().size(), 2u);
}

// Last: it exhausts the arena.
TEST(ArenaLimit, PaddingCountsTowardTheLimit) {
    const uint32_t rest = kArenaSize - ArenaUsed();
    ASSERT_GT(rest, 16u);
    ASSERT_NE(ArenaAllocate(rest - 13, 1), nullptr);
    ASSERT_EQ(kArenaSize - ArenaUsed(), 13u);
    // 12 bytes fit unaligned, not after the padding to the next multiple of 8.
    EXPECT_EQ(ArenaAllocate(12, 8), nullptr);
    EXPECT_EQ(ArenaAllocate(1, 1), nullptr);  // exhausted for good
}

}  // namespace
