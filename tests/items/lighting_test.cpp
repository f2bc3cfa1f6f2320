// Group 0x13: the lighting items over "SetupLedData" as the variable store sees it.
#include <gtest/gtest.h>

#include "board/variable_store.h"
#include "item_fixture.h"

namespace {

using nlohmann::json;

constexpr uint32_t kRayxWdl = 0x13060056;
constexpr uint32_t kS0Switch = 0x13060040;
constexpr uint32_t kS5Switch = 0x13060044;
const board::Guid kSetupGuid = board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

json LedBytes(int wdl, int s0, int s5) {
    return {{"variables",
             {{"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
               {{"SetupLedData", {{"bytes", {{"3", {wdl, s0, s5}}}}}}}}}}};
}

class Lighting : public testing_support::ItemGroupTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        Build(items::kGroup13Chain);
    }
    uint8_t Stored(uint32_t offset) {
        return Board()
            .Find<board::VariableStore>()
            ->Find(u"SetupLedData", kSetupGuid)
            ->data.at(offset);
    }
};

TEST_F(Lighting, ThreeItemsWithoutHeader) {
    ASSERT_EQ(orkex::Registered().size(), 3u);
    const uint32_t kOrder[] = {kRayxWdl, kS0Switch, kS5Switch};
    for (size_t i = 0; i < 3; ++i) {
        const orkex::Descriptor d = orkex::Describe(orkex::Registered()[i]);
        EXPECT_EQ(d.id, kOrder[i]);
        EXPECT_EQ(d.defaultValue, 1);
        EXPECT_EQ(d.step, 1);
        EXPECT_EQ(d.count, 2);
        EXPECT_EQ(d.flags, 0u);
    }
}

// The stored byte encodes the switch value and the firmware's flag; a set keeps the flag
// the last get read.
TEST_F(Lighting, SwitchValuesThroughTheStoredByteTable) {
    struct Case {
        int stored;
        int32_t reads;
        int32_t set;
        uint8_t writes;
    };
    const Case kCases[] = {
        {2, 1, 0, 1},  // flag 0 kept
        {2, 1, 1, 2}, {1, 0, 1, 2}, {0, 1, 0, 3}, {0, 1, 1, 0},
        {3, 0, 1, 0}, {3, 0, 0, 3}, {2, 1, 7, 3},  // neither 0 nor 1
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << " set " << c.set);
        Build(items::kGroup13Chain, LedBytes(0, 0, c.stored));
        const orkex::Status got = Get(kS5Switch);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.value, c.reads);
        EXPECT_EQ(Set(kS5Switch, c.set).result, 1);
        EXPECT_EQ(Stored(5), c.writes);
        EXPECT_EQ(Get(kS5Switch).value, c.set == 1 ? 1 : 0);  // answered from the new byte
    }
}

// The flag is 0 until the first get: a set before it treats a stored 0 (flag 1) as flag 0.
TEST_F(Lighting, FlagIsZeroUntilTheFirstGet) {
    Build(items::kGroup13Chain, LedBytes(0, 0, 0));
    EXPECT_EQ(Set(kS5Switch, 0).result, 1);
    EXPECT_EQ(Stored(5), 1);
}

TEST_F(Lighting, WdlOnLeavesTheS0SwitchAloneAndReportsSuccess) {
    Build(items::kGroup13Chain, LedBytes(1, 2, 2));
    EXPECT_EQ(Get(kRayxWdl).value, 1);
    EXPECT_EQ(Set(kS0Switch, 0).result, 1);
    EXPECT_EQ(Stored(4), 2);
    EXPECT_EQ(Set(kS5Switch, 0).result, 1);
    EXPECT_EQ(Stored(5), 1);
    // "RAYX WDL" itself accepts a set and changes nothing.
    EXPECT_EQ(Set(kRayxWdl, 0).result, 1);
    EXPECT_EQ(Stored(3), 1);
    EXPECT_EQ(Get(kRayxWdl).value, 1);
}

// A stored byte outside the table encodes no switch value: the get fails instead of handing
// back the host's own value as a reading.
TEST_F(Lighting, StoredByteOutsideTheTableFails) {
    Build(items::kGroup13Chain, LedBytes(0, 5, 2));
    orkex::Status passed{};
    passed.value = 77;
    const orkex::Status status = orkex::Get(Trio(kS0Switch), passed);
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.value, 77);
}

TEST_F(Lighting, LockNotObtainedWritesNothing) {
    Build(items::kGroup13Chain, [] {
        json j = LedBytes(0, 2, 2);
        j["pm1a"] = {{"lock", {{"stuck_owned", true}}}};
        return j;
    }());
    EXPECT_EQ(Set(kS5Switch, 0).result, -1);
    EXPECT_EQ(Stored(5), 2);
    EXPECT_EQ(Get(kS5Switch).value, 1);
}

}  // namespace
