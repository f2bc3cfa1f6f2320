// Overclocking profile items: group 0x09 and the AI optimized preset of group 0x0B, as the
// firmware sees them (the field requests its variable mailbox served).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board_fixture.h"
#include "chains.h"
#include "orkex/orkex.h"
#include "power/oc_profile.h"
#include "registered_item.h"
#include "value_backed.h"
#include "variable_mailbox.h"

namespace {

using board::AccessKind;
using namespace items;
using nlohmann::json;

// Marks a write request in regs[0] of a logged variable access; Writes picks its entries by it.
constexpr uint32_t kMailboxWrite = 0x80000007;
const std::string kSettings = "VARSTORE_OCMR_SETTINGS_NAME";

// One field write as the mailbox received it. The defaulted == lets whole lists be compared, order
// included, and the stream operator below makes googletest print a mismatch readably.
struct VariableWrite {
    std::string name;
    uint32_t offset;
    uint32_t size;
    uint32_t value;
    bool operator==(const VariableWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const VariableWrite& w) {
    return out << w.name << " @" << w.offset << "/" << w.size << " = " << w.value;
}

class OcProfiles : public testing_support::BoardTest {
  protected:
    // What was remembered about the previous board must be forgotten, or the items could be built
    // from stale findings. The chains run in the given order on one board, so a chain can rely on
    // items built by those before it. The log and debug lines are cleared last, which leaves a
    // test with its own traffic only.
    void Attach(std::initializer_list<ItemChain> chains, const json& overlay = nullptr) {
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        Reset(overlay);
        orkex::Clear();
        for (ItemChain chain : chains) RunChain(chain);
        Log().Clear();
        Board().ClearDebugLines();
    }

    const orkex::Trio* Find(ItemId id) { return orkex::Find(id); }
    const orkex::Trio& Trio(ItemId id) { return testing_support::RegisteredItem(id); }

    std::vector<VariableWrite> Writes() {
        std::vector<VariableWrite> out;
        for (const auto& a : Log().Entries()) {
            // A variable entry carries the name in text, the offset in address and the size in
            // width. Other requests are skipped, and each write must show 0 in regs[1].
            if (a.kind != AccessKind::Variable || a.regs[0] != kMailboxWrite)
                continue;
            EXPECT_EQ(a.regs[1], 0u) << a.text << " @" << a.address;
            out.push_back({a.text, static_cast<uint32_t>(a.address), a.width,
                           static_cast<uint32_t>(a.value)});
        }
        return out;
    }
    // Counts reads as well as writes, so 0 means that the mailbox was not asked at all.
    size_t Requests() { return Log().Count(AccessKind::Variable); }
};

TEST_F(OcProfiles, Group09RegistersItsItems) {
    Attach({kGroup09Chain});
    ASSERT_EQ(orkex::Registered().size(), 3u);
    const orkex::Descriptor header = orkex::Describe(orkex::Registered()[0]);
    EXPECT_EQ(header.id, 0x090600A0u);
    EXPECT_EQ(orkex::Get(orkex::Registered()[0]).value, 1);

    const orkex::Descriptor ratio = orkex::Describe(orkex::Registered()[1]);
    EXPECT_EQ(ratio.id, 0x09060001u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ratio.name), "Customized ratio setting");
    EXPECT_EQ(ratio.flags, 0x40000000u);
    EXPECT_EQ(ratio.count, 4);

    const orkex::Descriptor mode = orkex::Describe(orkex::Registered()[2]);
    EXPECT_EQ(mode.id, 0x09080000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(mode.name), "AI Overclocking");
    EXPECT_EQ(mode.flags, 0u);
    ASSERT_EQ(mode.count, 6);
    // The descriptor holds the table's address as an integer, so it is cast back to an array of
    // string pointers.
    auto* options = reinterpret_cast<const char* const*>(mode.options);
    const char* expected[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};
    for (int i = 0; i < 6; ++i) {
        if (expected[i]) {
            EXPECT_STREQ(options[i], expected[i]);
        } else {
            EXPECT_EQ(options[i], nullptr);
        }
    }
}

TEST_F(OcProfiles, CustomizedRatioSettingReadsTwoAndTakes255AsLeaveIt) {
    // The byte at offset 55 is 1, yet the get answers 2: the stored byte does not show through.
    // 255 is accepted without a request, and 3 is written to offset 55 without changing the next
    // answer.
    Attach({kGroup09Chain}, {{"variables",
                              {{"A3A3B874-7636-4182-BA1E-F52C584494E3",
                                {{"VARSTORE_OCMR_SETTINGS_NAME", {{"bytes", {{"55", 1}}}}}}}}}});
    orkex::Status status = orkex::Get(Trio(0x09060001));
    EXPECT_EQ(status.value, 2);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(Requests(), 1u);  // the byte is still read (and cached)

    Log().Clear();
    EXPECT_EQ(orkex::Set(Trio(0x09060001), {.value = 255, .operation = 1}).result, 1);
    EXPECT_EQ(Requests(), 0u);
    EXPECT_EQ(orkex::Set(Trio(0x09060001), {.value = 3, .operation = 1}).result, 1);
    EXPECT_EQ(Writes(), (std::vector<VariableWrite>{{kSettings, 55, 1, 3}}));
    EXPECT_EQ(orkex::Get(Trio(0x09060001)).value, 2);
}

// Attach is not used here because it would clear the debug lines compared at the end.
TEST_F(OcProfiles, CustomizedRatioSettingIsInternalWithoutProgrammableRatioLimits) {
    // MSR 0xCE with bit 28 clear.
    hal::ForgetAcpiDiscovery();
    channels::ForgetMailbox();
    // The low 32 bits are 0xE3012800. Their top digit 0xE is binary 1110, and the last of those
    // four bits is bit 28, so it is clear while 29 to 31 are set.
    Reset({{"cpu", {{"msr", {{"0xCE", "0x80838E3012800"}}}}}});
    orkex::Clear();
    RunChain(kGroup09Chain);
    EXPECT_EQ(Find(0x09060001), nullptr);
    EXPECT_NE(Find(0x09080000), nullptr);
    EXPECT_NE((ItemAt<Item, 0x09060001>()), nullptr);  // built all the same
    const std::vector<std::string> expected = {
        "to initialize item 090600A0\r\n", "register item 090600A0\r\n",
        "to initialize item 09060001\r\n", "register internal item 09060001\r\n",
        "to initialize item 09080000\r\n", "register item 09080000\r\n"};
    EXPECT_EQ(Board().DebugLines(), expected);
}

TEST_F(OcProfiles, AiOverclockingNeverReportsTheDefaultResult) {
    Attach({kGroup09Chain});
    orkex::Status status = orkex::Get(Trio(0x09080000));
    EXPECT_EQ(status.value, 0);
    EXPECT_EQ(status.result, 1);  // 0 is the default value: still 1
    EXPECT_EQ(orkex::Set(Trio(0x09080000), {.value = 5, .operation = 1}).result, 1);
    // The setting is the byte at offset 0, and 5 is the index of "Memory EPP" in the option table.
    EXPECT_EQ(Writes(), (std::vector<VariableWrite>{{kSettings, 0, 1, 5}}));
    EXPECT_EQ(orkex::Get(Trio(0x09080000)).value, 5);
}

// The group 0x03 settings fields the preset writes (settings offset, size).
constexpr ItemDef kGroup03SettingsFields[] = {
    InternalItem<0x03FF0001, OcSettingsItem, 1, 55>(),
    InternalItem<0x03FF0011, OcSettingsItem, 1, 73>(),
    InternalItem<0x03FF0062, OcSettingsItem, 1, 348>(),
    InternalItem<0x03FF0063, OcSettingsItem, 1, 99>(),
    InternalItem<0x03FF0064, OcSettingsItem, 1, 97>(),
    InternalItem<0x03FF0065, OcSettingsItem, 1, 562>(),
    InternalItem<0x03FF0066, OcSettingsItem, 1, 1224>(),
    InternalItem<0x03FF0067, OcSettingsItem, 1, 1225>(),
    InternalItem<0x03FF0068, OcSettingsItem, 1, 1226>(),
    InternalItem<0x03FF0069, OcSettingsItem, 1, 46>(),
    InternalItem<0x03FF006A, OcSettingsItem, 1, 45>(),
    InternalItem<0x03FF006B, OcSettingsItem, 1, 343>(),
    InternalItem<0x03FF006C, OcSettingsItem, 1, 344>(),
    InternalItem<0x03FF006D, OcSettingsItem, 2, 1199>(),
    InternalItem<0x03FF006E, OcSettingsItem, 2, 1201>(),
    InternalItem<0x03FF006F, OcSettingsItem, 1, 1394>(),
    InternalItem<0x03FF0070, OcSettingsItem, 1, 1393>(),
};
constexpr ItemDef kAiOptimized[] = {
    PublicItem<0x0B060025, C_AI_OPTIMIZED>({.name = "Set AI Optimized", .step = 1, .count = 3}),
};

TEST_F(OcProfiles, AiOptimizedWritesItsTwentyOneFieldsInOrder) {
    // The fields are built before the preset that writes them. Their records list size before
    // offset: 2, 1199 shows up below as offset 1199, size 2. Seventeen of the 21 writes have a row
    // in kGroup03SettingsFields; CpuSetup 898, SaSetup 630 and the settings at 1216 and 1220 do
    // not.
    Attach({kGroup03SettingsFields, kGroup0BChain, kAiOptimized});
    EXPECT_EQ(orkex::Get(Trio(0x0B060025)).value, 0);

    Log().Clear();
    EXPECT_EQ(orkex::Set(Trio(0x0B060025), {.value = 0, .operation = 1}).result, 1);
    EXPECT_EQ(Requests(), 0u);  // 0 writes nothing

    // 7 is above the highest index that a count of 3 allows, and it still applies the whole
    // preset. The record goes in with value 7 and operation 2 and comes back with both changed.
    orkex::Status status = orkex::Set(Trio(0x0B060025), {.value = 7, .operation = 2});
    EXPECT_EQ(status.result, 1);
    // The caller's record carries what the last step wrote.
    EXPECT_EQ(status.value, 0);
    EXPECT_EQ(status.operation, 1u);
    const std::vector<VariableWrite> expected = {
        {kSettings, 55, 1, 3},   {kSettings, 73, 1, 3},   {kSettings, 348, 1, 2},
        {kSettings, 99, 1, 0},   {kSettings, 97, 1, 0},   {kSettings, 562, 1, 0},
        {kSettings, 1224, 1, 0}, {kSettings, 1225, 1, 0}, {kSettings, 1226, 1, 0},
        {kSettings, 46, 1, 0},   {kSettings, 45, 1, 0},   {kSettings, 343, 1, 0},
        {kSettings, 344, 1, 0},  {kSettings, 1199, 2, 0}, {kSettings, 1201, 2, 0},
        {"CpuSetup", 898, 1, 0}, {"SaSetup", 630, 1, 1},  {kSettings, 1216, 2, 0},
        {kSettings, 1220, 2, 0}, {kSettings, 1394, 1, 0}, {kSettings, 1393, 1, 0},
    };
    EXPECT_EQ(Writes(), expected);
    EXPECT_EQ(Writes().size(), 21u);

    Log().Clear();
    // The same get gave 0 before the preset was applied, so the answer follows what was written
    // and is not fixed.
    EXPECT_EQ(orkex::Get(Trio(0x0B060025)).value, 1);
    EXPECT_EQ(Requests(), 0u);  // the ratio setting answers from its cache
}

}  // namespace
