// Group 0x0B: the C-state, PCIe and ASPM setup options and their presets, the package power
// limits over the RAPL MSRs and the package power from the energy counter, as the board sees
// them: variable requests served by the mailbox, MSR accesses and the resulting state.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board/rapl.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "chains.h"
#include "orkex/orkex.h"
#include "power/platform_options.h"
#include "power/power_limits.h"
#include "registered_item.h"
#include "run_tool.h"
#include "variable_mailbox.h"

namespace {

using board::AccessKind;
using namespace items;
using nlohmann::json;

// Commands as the access log holds them in regs[0] of a variable request. Requests() copies that
// value unchanged, so the tests tell a read from a write by comparing against these two.
constexpr uint32_t kMailboxRead = 0x80000006;
constexpr uint32_t kMailboxWrite = 0x80000007;
constexpr uint32_t kMsrPowerLimit = 0x610;

const board::Guid kOcGuid = board::Guid::Parse("A3A3B874-7636-4182-BA1E-F52C584494E3");
const char16_t kApData[] = u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";

// One field request as the firmware served it.
struct VariableRequest {
    std::string name;
    uint32_t command;
    uint32_t offset;
    uint32_t size;
    uint32_t value;
    // Lets a whole vector of requests be compared at once. A test then fails on a wrong name,
    // command, offset, size or value, and also on a missing, extra or reordered request.
    bool operator==(const VariableRequest&) const = default;
};

// googletest uses this to print requests when a comparison fails. Offset, size and value all come
// out in hex; the closing std::dec matters because std::hex would otherwise stay set on the
// caller's stream.
std::ostream& operator<<(std::ostream& out, const VariableRequest& r) {
    return out << r.name << (r.command == kMailboxWrite ? " write " : " read ") << "@0x" << std::hex
               << r.offset << "/" << r.size << " = 0x" << r.value << std::dec;
}

// An expected store of one byte. The size is fixed at 1, so a request served with another width
// does not compare equal.
VariableRequest Write(const char* name, uint32_t offset, uint32_t value) {
    return {name, kMailboxWrite, offset, 1, value};
}

// Overlay that sets bytes of the AP data variable from offset 0xC upwards, so element i lands on
// byte 12 + i. Elements 0-1 and 2-3 are the two firmware limits in watts, low byte first ("0xFD",
// 0 is 253), element 4 is the generation at byte 16 and element 7 the power saving mode at byte
// 19.
json ApDataBytes(std::vector<json> fromOffset12) {
    return {{"variables",
             {{"A3A3B874-7636-4182-BA1E-F52C584494E3",
               {{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", {{"bytes", {{"0xC", fromOffset12}}}}}}}}}};
}

// Overlay that presets MSRs, keyed by the register index as a hex string. It can be passed to
// Attach, or to Reset when no items are needed.
json Msrs(json values) {
    return {{"cpu", {{"msr", values}}}};
}

// Fixture for the group: a test calls Attach with the board it wants, acts through Get and Set,
// then checks the access log, the debug lines or the device state. What the chain did while
// attaching is kept apart in attachLog_ and attachLines_, so the live log holds just the test's
// own accesses.
class PowerItems : public testing_support::BoardTest {
  protected:
    // A board of `overlay` with the group 0x0B chain run on it; the log starts after attach.
    void Attach(const json& overlay = nullptr) {
        // Both are forgotten before the board is rebuilt, so that the chain run looks for ACPI and
        // the mailbox on the new board and not where an earlier Attach found them. Several tests
        // attach more than once.
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        Reset(overlay);
        // Empties the registry first; otherwise the items of an earlier Attach would still be
        // listed beside the ones this chain run registers.
        orkex::Clear();
        RunChain(kGroup0BChain);
        // Copied before the clearing below, since the entries and lines of the attach would be
        // gone afterwards.
        attachLog_ = Log().Entries();
        attachLines_ = Board().DebugLines();
        Log().Clear();
        Board().ClearDebugLines();
    }

    // Throws when the id is not registered, which ends the test there instead of calling through a
    // missing item.
    const orkex::Trio& Trio(ItemId id) { return testing_support::RegisteredItem(id); }
    orkex::Status Get(ItemId id) { return orkex::Get(Trio(id)); }
    // Stores by default. Tests pass 0 or kOperationApply to see whether an item looks at the
    // operation at all.
    orkex::Status Set(ItemId id, int32_t value, uint32_t operation = kOperationStore) {
        return orkex::Set(Trio(id), orkex::Status{.value = value, .operation = operation});
    }

    // Picks the variable accesses out of a log and turns each into a request: regs[0] is the
    // command, the address is the offset within the variable and the width is the size. Order is
    // kept, as the tests compare sequences.
    static std::vector<VariableRequest> Requests(const std::vector<board::Access>& log) {
        std::vector<VariableRequest> out;
        for (const auto& a : log) {
            if (a.kind != AccessKind::Variable)
                continue;
            // A nonzero regs[1] fails the test at once, even where the caller expects no
            // particular request. EXPECT is needed here, because the ASSERT forms cannot be used
            // in a function that returns a value.
            EXPECT_EQ(a.regs[1], 0u) << a.text << " @" << a.address;  // the firmware found it
            out.push_back({a.text, a.regs[0], static_cast<uint32_t>(a.address), a.width,
                           static_cast<uint32_t>(a.value)});
        }
        return out;
    }
    std::vector<VariableRequest> Requests() { return Requests(Log().Entries()); }

    // Values written to one MSR, in order. Repeated writes of the same value stay separate
    // entries, which lets a test count the writes as well as check them.
    static std::vector<uint64_t> MsrWrites(const std::vector<board::Access>& log, uint32_t index) {
        std::vector<uint64_t> out;
        for (const auto& a : log) {
            if (a.kind == AccessKind::MsrWrite && a.address == index)
                out.push_back(a.value);
        }
        return out;
    }

    // Matches a complete line including its line end, so "PackageTdp:0" is not satisfied by a
    // longer number that merely starts the same way.
    bool Traced(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& line : lines) {
            if (line == text + "\r\n")
                return true;
        }
        return false;
    }
    // Number behind the first line that starts with the prefix. Because the first match wins, a
    // test interested in a later reading clears the debug lines before it. Base 0 accepts decimal
    // as well as 0x notation; with no match the test is marked failed and -1 returned.
    int64_t TracedNumber(const std::string& prefix) {
        for (const auto& line : Board().DebugLines()) {
            if (line.starts_with(prefix))
                return std::stoll(line.substr(prefix.size()), nullptr, 0);
        }
        ADD_FAILURE() << "no trace " << prefix;
        return -1;
    }

    // Rapl() and Store() dereference what Find returns, so the board in use must carry the device.
    board::RaplDevice& Rapl() { return *Board().Find<board::RaplDevice>(); }
    board::VariableStore& Store() { return *Board().Find<board::VariableStore>(); }

    std::vector<board::Access> attachLog_;
    std::vector<std::string> attachLines_;
};

// --- the chain -------------------------------------------------------------------------------

struct ChainRow {
    ItemId id;
    // Address of the slot rather than of the item: the table is built before any chain has run,
    // and the slot is read later, once Attach has filled it.
    Item* const* slot;
    const char* name;  // null: internal field item (or the header)
    uint32_t flags;
    int32_t step, count;
};

constexpr uint32_t kAdv = kFlagAdvanced;

// Creation order of the group 0x0B chain.
const ChainRow kGroup0BOrder[] = {
    {0x0B0600A0, &g_itemSlot<0x0B0600A0>, nullptr, 0x40000000, 0, 0},
    {0x0B24FF00, &g_itemSlot<0x0B24FF00>, nullptr, 0, 0, 0},
    {0x0B24FF16, &g_itemSlot<0x0B24FF16>, nullptr, 0, 0, 0},
    {0x0B060001, &g_itemSlot<0x0B060001>, "System Performance", kAdv, 0, 0},
    {0x0B060024, &g_itemSlot<0x0B060024>, "Set Turbo Profile", 0, 1, 3},
    {0x0B070060, &g_itemSlot<0x0B070060>, "Intel(R) SpeedStep(tm)", 0, 0, 0},
    {0x0B070061, &g_itemSlot<0x0B070061>, "CPU C states", 0, 0, 0},
    {0x0B070062, &g_itemSlot<0x0B070062>, "Package C State Limit", 0, 0, 0},
    {0x0B070063, &g_itemSlot<0x0B070063>, "PCI Express Native Power Management", 0, 0, 0},
    {0x0B070064, &g_itemSlot<0x0B070064>, "Native ASPM", 0, 0, 0},
    {0x0B070065, &g_itemSlot<0x0B070065>, "DMI Link ASPM Control", 0, 0, 0},
    {0x0B070066, &g_itemSlot<0x0B070066>, "ASPM", 0, 0, 0},
    {0x0B070067, &g_itemSlot<0x0B070067>, "DMI ASPM", 0, 0, 0},
    {0x0B070068, &g_itemSlot<0x0B070068>, "DMI Gen3 ASPM", 0, 0, 0},
    {0x0B070069, &g_itemSlot<0x0B070069>, "PEG - ASPM", 0, 0, 0},
    {0x0B070070, &g_itemSlot<0x0B070070>, "Hot Plug 1", 0, 0, 0},
    {0x0B070071, &g_itemSlot<0x0B070071>, "Hot Plug 2", 0, 0, 0},
    {0x0B070072, &g_itemSlot<0x0B070072>, "Hot Plug 3", 0, 0, 0},
    {0x0B070073, &g_itemSlot<0x0B070073>, "Hot Plug 4", 0, 0, 0},
    {0x0B070074, &g_itemSlot<0x0B070074>, "Hot Plug 5", 0, 0, 0},
    {0x0B070075, &g_itemSlot<0x0B070075>, "Hot Plug 6", 0, 0, 0},
    {0x0B060055, &g_itemSlot<0x0B060055>, "Set Power Save C-state", kAdv, 0, 0},
    {0x0B24FF84, &g_itemSlot<0x0B24FF84>, nullptr, 0, 0, 0},
    {0x0B24FF85, &g_itemSlot<0x0B24FF85>, nullptr, 0, 0, 0},
    {0x0B24FF86, &g_itemSlot<0x0B24FF86>, nullptr, 0, 0, 0},
    {0x0B24FF87, &g_itemSlot<0x0B24FF87>, nullptr, 0, 0, 0},
    {0x0B24FF88, &g_itemSlot<0x0B24FF88>, nullptr, 0, 0, 0},
    {0x0B24FF89, &g_itemSlot<0x0B24FF89>, nullptr, 0, 0, 0},
    {0x0B24FF8A, &g_itemSlot<0x0B24FF8A>, nullptr, 0, 0, 0},
    {0x0B24FF8B, &g_itemSlot<0x0B24FF8B>, nullptr, 0, 0, 0},
    {0x0B24FF8C, &g_itemSlot<0x0B24FF8C>, nullptr, 0, 0, 0},
    {0x0B060080, &g_itemSlot<0x0B060080>, "PPT Ctrl", kAdv, 1, 2},
    {0x0B060081, &g_itemSlot<0x0B060081>, "PPT Limit[W]", kAdv, 1, 4096},
    {0x0B060082, &g_itemSlot<0x0B060082>, "PPT Value[W]", 0, 100, 40951},
    {0x0B060083, &g_itemSlot<0x0B060083>, "PPT PS Flag", 0, 1, 2},
    {0x0B24FF8D, &g_itemSlot<0x0B24FF8D>, nullptr, 0, 0, 0},
    {0x0B24FF8E, &g_itemSlot<0x0B24FF8E>, nullptr, 0, 0, 0},
    {0x0B060025, &g_itemSlot<0x0B060025>, "Set AI Optimized", 0, 1, 3},
};

// Checks the chain in three passes: the slots hold objects at rising addresses with the expected
// ids, the registry lists exactly the public ids in the same order, and each named item has the
// descriptor values of its row.
TEST_F(PowerItems, ChainCreatesItsItemsInOrderAndRegistersThePublicOnes) {
    Attach();
    // Objects are carved from the arena in creation order.
    const Item* previous = nullptr;
    std::vector<ItemId> expectedPublic;
    for (const ChainRow& row : kGroup0BOrder) {
        // Has to stop the test, as the lines below call through this pointer.
        ASSERT_NE(*row.slot, nullptr) << std::hex << row.id;
        EXPECT_GT(*row.slot, previous) << std::hex << row.id;
        previous = *row.slot;
        ItemDescriptor d;
        (*row.slot)->Describe(d);
        EXPECT_EQ(d.id, row.id);
        // The header item has no name in the table but is registered all the same, so it is
        // admitted by its id.
        if (row.name || row.id == 0x0B0600A0)
            expectedPublic.push_back(row.id);
    }
    std::vector<ItemId> registered;
    for (const auto& trio : orkex::Registered()) registered.push_back(orkex::Describe(trio).id);
    EXPECT_EQ(registered, expectedPublic);

    // i moves forward only and is never reset. That works because the registry follows the order
    // of the table, and it steps over the header on the way to the first named row.
    size_t i = 0;
    for (const ChainRow& row : kGroup0BOrder) {
        if (!row.name)
            continue;
        while (orkex::Describe(orkex::Registered()[i]).id != row.id) ++i;
        const orkex::Descriptor d = orkex::Describe(orkex::Registered()[i]);
        EXPECT_STREQ(reinterpret_cast<const char*>(d.name), row.name);
        EXPECT_EQ(d.flags, row.flags) << row.name;
        EXPECT_EQ(d.step, row.step) << row.name;
        EXPECT_EQ(d.count, row.count) << row.name;
        EXPECT_EQ(d.minimum, row.id == kPptValueItem ? 0xFF000000u : 0u) << row.name;
    }
    EXPECT_EQ(Get(0x0B0600A0).value, 3);
}

// --- setup options and the power-save preset -------------------------------------------------

// The sixteen options in the order the presets write them, with each preset's value.
struct PresetField {
    const char* variable;
    uint32_t offset;
    // Preset 0 writes the first value, a nonzero preset the second.
    uint32_t whenDefault, whenPowerSave;
};
// Row order is the expected write order. CpuSetup 0x15 and 0x4C are the two options that reading
// the preset back depends on: 255/255 by default, 1/6 for power save. The last six rows are 0 in
// both presets, yet their writes are still expected.
constexpr PresetField kPresetFields[] = {
    {"CpuSetup", 0x0A, 1, 1},  {"CpuSetup", 0x15, 255, 1}, {"CpuSetup", 0x4C, 255, 6},
    {"Setup", 0x53, 1, 1},     {"Setup", 0x54, 2, 1},      {"PchSetup", 0x518, 0, 2},
    {"PchSetup", 0x11C, 4, 2}, {"SaSetup", 0xAE, 0, 2},    {"SaSetup", 0xAD, 0, 2},
    {"SaSetup", 0x37B, 0, 3},  {"PchSetup", 0x53, 0, 0},   {"PchSetup", 0x54, 0, 0},
    {"PchSetup", 0x55, 0, 0},  {"PchSetup", 0x56, 0, 0},   {"PchSetup", 0x57, 0, 0},
    {"PchSetup", 0x58, 0, 0},
};

// Each pass sets a preset, compares the sixteen writes, then reads the preset back. Preset 7 shows
// that a nonzero value other than 1 writes the power-save column and reads back as 1.
TEST_F(PowerItems, PowerSavePresetsWriteTheirSixteenOptionsInOrder) {
    Attach();
    // The operation bits are not looked at: every option is stored.
    for (const auto& [preset, operation] : {std::pair{1, 0u}, std::pair{0, 3u}, std::pair{7, 2u}}) {
        Log().Clear();
        Board().ClearDebugLines();
        EXPECT_EQ(Set(0x0B060055, preset, operation).result, 1);
        std::vector<VariableRequest> expected;
        for (const PresetField& f : kPresetFields)
            expected.push_back(
                Write(f.variable, f.offset, preset ? f.whenPowerSave : f.whenDefault));
        EXPECT_EQ(Requests(), expected) << preset;

        // Cleared a second time so that a request sent by the Get would stand alone in the log and
        // fail the check below.
        Log().Clear();
        const orkex::Status status = Get(0x0B060055);
        EXPECT_EQ(status.value, preset ? 1 : 0);
        EXPECT_EQ(status.result, 1);
        EXPECT_TRUE(Requests().empty());  // both C-state options answer from their caches
        // The traced number is the package limit option just written: 6 for power save, 255 for
        // the default.
        EXPECT_TRUE(Traced(Board().DebugLines(), preset ? "C_POWER_SAVE_C_STATE get =0x6"
                                                        : "C_POWER_SAVE_C_STATE get =0xFF"))
            << preset;
    }
}

// The preset reads as 1 for C states 1 together with package limit 6. One matching option is not
// enough, as 1/5 and 0/6 show, and the default pair 255/255 reads as 0.
TEST_F(PowerItems, PowerSaveNeedsBothCStateOptions) {
    struct Case {
        uint8_t cStates, packageLimit;
        int32_t expected;
    } cases[] = {{1, 6, 1}, {1, 5, 0}, {0, 6, 0}, {255, 255, 0}};
    for (const Case& c : cases) {
        // A new attach for each case: the options answer from their caches once known, so changed
        // bytes on the same board would not be seen.
        Attach(
            {{"variables",
              {{"B08F97FF-E6E8-4193-A997-5E9E9B0ADB32",
                {{"CpuSetup", {{"bytes", {{"0x15", c.cStates}, {"0x4C", c.packageLimit}}}}}}}}}});
        EXPECT_EQ(Get(0x0B060055).value, c.expected)
            << int(c.cStates) << "/" << int(c.packageLimit);
        // Both bytes are expected to be read in each case. With 0/6 the first option already
        // decides the answer, and the second read still takes place.
        const std::vector<VariableRequest> reads = {
            {"CpuSetup", kMailboxRead, 0x15, 1, c.cStates},
            {"CpuSetup", kMailboxRead, 0x4C, 1, c.packageLimit}};
        EXPECT_EQ(Requests(), reads);
    }
}

// Several options share an offset in different variables, so this checks the variable as well as
// the byte. Offset 0x53 is "Hot Plug 1" in PchSetup, which stays 0, and native power management in
// Setup, which reads 1.
TEST_F(PowerItems, OptionItemsReadAndStoreTheirOwnByte) {
    Attach();
    const board::Guid pch = board::Guid::Parse("4570B7F1-ADE8-4943-8DC3-406472842384");
    // "Hot Plug 3" is PchSetup byte 0x55; "Setup" 0x53 is the native power management switch.
    EXPECT_EQ(Set(0x0B070072, 1).result, 1);
    EXPECT_EQ(Store().Find(u"PchSetup", pch)->data.at(0x55), 1);
    EXPECT_EQ(Store().Find(u"PchSetup", pch)->data.at(0x53), 0);
    EXPECT_EQ(Get(0x0B070063).value, 1);
    EXPECT_EQ(Get(0x0B070070).value, 0);
    EXPECT_EQ(Get(0x0B070066).value, 4);
    // The result is still 1 although nothing is stored; the default 4 in byte 0x11C proves that
    // the 2 was dropped.
    EXPECT_EQ(Set(0x0B070066, 2, kOperationApply).result, 1);  // no store bit: nothing written
    EXPECT_EQ(Store().Find(u"PchSetup", pch)->data.at(0x11C), 4);
}

// --- power limits ------------------------------------------------------------------------------

TEST_F(PowerItems, DefaultBoardDecodesToA125WattPartWith253WattLimits) {
    // At 8 counts per watt the 253 W limits correspond to 2024 counts in MSR 0x610.
    Attach();
    EXPECT_EQ(GetPackageTdp(), 125);
    const PackagePowerLimits limits = ReadPackagePowerLimits();
    EXPECT_EQ(limits.pl1, 253u);
    EXPECT_EQ(limits.pl2, 253u);
    // 8 performance and 16 efficient cores, unlocked, not a refresh: the 70 W row.
    EXPECT_TRUE(Traced(attachLines_, "PackageTdp:125"));
    EXPECT_TRUE(Traced(attachLines_, "GetCtdpOptimizeValue:70"));
    EXPECT_EQ(orkex::Describe(Trio(kPptCtrlItem)).flags, kFlagAdvanced);
    EXPECT_EQ(Get(kPptCtrlItem).value, 0);  // power saving mode off in the firmware
    EXPECT_EQ(Get(kPptLimitItem).value, 253);
    EXPECT_EQ(Get(kPptPsFlagItem).value, 1);  // the firmware defaults are in force
    // Attach itself changed nothing.
    EXPECT_TRUE(MsrWrites(attachLog_, kMsrPowerLimit).empty());
    // The chain may read firmware settings while attaching, but a store at this point would change
    // them without a request from the user.
    for (const auto& r : Requests(attachLog_)) EXPECT_EQ(r.command, kMailboxRead) << r;
}

TEST_F(PowerItems, PowerSavingModeAtAttachProgramsTheOptimizedLimit) {
    // PowerSavingMode (AP data 19) on, no user limits: each of the four items writes 70 W.
    Attach(ApDataBytes({"0xFD", 0, "0xFD", 0, 1, 8, 16, 1, 0}));
    // Each 32-bit half holds one limit: its low 16 bits are 0x87E8, the enable bit 15 plus 0x7E8,
    // which is 2024 counts or 253 W.
    const uint64_t before = 0x4287E800DC87E8;
    // The mask clears both 15-bit limit fields and keeps enables and time windows. 70 W times 8 is
    // 560 counts (0x230), placed at bit 0 and bit 32, so the low half goes from 0x00DC87E8 to
    // 0x00DC8230.
    const uint64_t seventyWatts = (before & ~0x7FFF00007FFFull) | 560 | 560ull << 32;
    // Parentheses matter here: vector(4, x) is four copies of x, while braces would make a list of
    // the two elements 4 and x.
    EXPECT_EQ(MsrWrites(attachLog_, kMsrPowerLimit), std::vector<uint64_t>(4, seventyWatts));
    EXPECT_EQ(Get(kPptCtrlItem).value, 1);
    EXPECT_EQ(Get(kPptLimitItem).value, 70);
    EXPECT_EQ(Get(kPptPsFlagItem).value, 1);

    // Switching it off stores the mode and restores the firmware defaults.
    Log().Clear();
    EXPECT_EQ(Set(kPptCtrlItem, 0).result, 1);
    // Byte 19 is the single variable write expected. The 253 W read below comes from the limits
    // the overlay placed in bytes 12 to 15.
    const std::vector<VariableRequest> stored = {
        {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", kMailboxWrite, 19, 1, 0}};
    EXPECT_EQ(Requests(), stored);
    EXPECT_EQ(Get(kPptLimitItem).value, 253);
}

// Byte 0x13 is offset 19, so the firmware starts with the mode on. The user limit at 0x4C0 is
// 0xC8, 0, that is 200 W. It takes precedence: the attach programs no limit and clears the stored
// mode.
TEST_F(PowerItems, UserLimitSettingTurnsThePowerSavingModeOff) {
    Attach({{"variables",
             {{"A3A3B874-7636-4182-BA1E-F52C584494E3",
               {{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", {{"bytes", {{"0x13", 1}}}}},
                {"VARSTORE_OCMR_SETTINGS_NAME", {{"bytes", {{"0x4C0", {"0xC8", 0}}}}}}}}}}});
    EXPECT_TRUE(MsrWrites(attachLog_, kMsrPowerLimit).empty());
    EXPECT_EQ(Get(kPptCtrlItem).value, 0);
    EXPECT_EQ(Store().Find(kApData, kOcGuid)->data.at(19), 0);  // written back
}

// The mode byte is 1 here, as in the test that programs 70 W. Without a table row there is no
// optimized limit to apply, so the item reads 0, gets the extra flag and leaves the MSR alone.
TEST_F(PowerItems, NoOptimizeRowMarksPptCtrlAuxiliary) {
    Attach(ApDataBytes({"0xFD", 0, "0xFD", 0, 3, 8, 16, 1, 0}));  // generation 3
    EXPECT_TRUE(Traced(attachLines_, "GetCtdpOptimizeValue:0"));
    EXPECT_EQ(orkex::Describe(Trio(kPptCtrlItem)).flags, kFlagAdvanced | kFlagHostAuxiliary);
    EXPECT_EQ(Get(kPptCtrlItem).value, 0);
    EXPECT_TRUE(MsrWrites(attachLog_, kMsrPowerLimit).empty());
}

// Covers rows that match and near misses. A refresh part with 8+16 cores gives 125 and with 8+12
// gives 80; a locked 65 W part gives 55, the same part unlocked 0. Zero means that no row fits.
TEST_F(PowerItems, OptimizeTableRows) {
    struct Case {
        uint32_t generation, refresh, pCores, eCores, tdp;
        bool unlocked;
        uint32_t expected;
    } cases[] = {
        {1, 0, 8, 16, 125, true, 70},  {2, 0, 8, 8, 125, true, 80},  {1, 0, 6, 8, 125, true, 70},
        {1, 1, 8, 16, 125, true, 125}, {1, 1, 8, 12, 125, true, 80}, {1, 0, 8, 16, 65, false, 55},
        {2, 1, 4, 0, 58, false, 50},   {1, 0, 8, 16, 65, true, 0},   {0, 0, 8, 16, 125, true, 0},
        {1, 0, 4, 0, 60, false, 0},    {1, 2, 8, 12, 125, true, 0},
    };
    for (const Case& c : cases) {
        // The two values differ in bit 19 alone, which decides whether the part counts as
        // unlocked. Reset is enough, because the function is called directly and needs no
        // registered items.
        Reset(Msrs({{"0x194", c.unlocked ? "0xE0000" : "0x60000"}}));
        EXPECT_EQ(GetCtdpOptimizeValue({c.generation, c.refresh, c.pCores, c.eCores, c.tdp}),
                  c.expected)
            << c.generation << " " << c.pCores << "+" << c.eCores << " " << c.tdp;
    }
}

// 300 W would be 2400 counts, so 2024 is written to both halves. The time windows survive, both
// enables are set although they were clear, and the item then reads back 253 rather than the 300
// asked for.
TEST_F(PowerItems, LimitAbovePartMaximumIsHeldAtTheMaximumWithBothEnables) {
    // 8 counts per watt; MSR 0x614 maximum 2024 counts (253 W), minimum 280 (35 W).
    const uint64_t before = 0x00A2000000A20000;  // limits 0, enables clear, time windows set
    Attach(Msrs({{"0x610", "0xA2000000A20000"}}));
    EXPECT_EQ(Set(kPptLimitItem, 300, 0).result, 1);  // the operation is not consulted
    const uint64_t expected = before | 2024 | 1ull << 15 | 2024ull << 32 | 1ull << 47;
    EXPECT_EQ(MsrWrites(Log().Entries(), kMsrPowerLimit), std::vector<uint64_t>{expected});
    EXPECT_EQ(Board().Msrs().Get(kMsrPowerLimit), expected);
    EXPECT_EQ(Get(kPptLimitItem).value, 253);
}

TEST_F(PowerItems, LimitsBelowTheMinimumAndWithoutAMaximum) {
    struct Case {
        // Power info fields in counts: 0x7E8011803E8 has the maximum 0x7E8 (2024) from bit 32, the
        // minimum 0x118 (280) from bit 16 and 0x3E8 (1000) in the low bits. The shorter value
        // leaves the maximum at zero, which counts as no maximum.
        const char* powerInfo;  // MSR 0x614
        uint32_t watts;
        uint64_t counts;
    } cases[] = {
        {"0x7E8011803E8", 20, 280},    // below the minimum
        {"0x7E8011803E8", 200, 1600},  // inside the range
        {"0x0011803E8", 1000, 8000},   // no maximum: only the field width bounds it
        {"0x0011803E8", 4095, 32760},  // the top of the item's range
    };
    for (const Case& c : cases) {
        // MSR 0x610 starts at zero, so the expected value consists of just the limits and the two
        // enables. For 20 W the 160 counts are raised to 280; 4095 W gives 32760, still under the
        // field's 32767.
        Attach(Msrs({{"0x614", c.powerInfo}, {"0x610", "0x0"}}));
        EXPECT_EQ(Set(kPptLimitItem, static_cast<int32_t>(c.watts)).result, 1);
        const uint64_t expected = c.counts | 1ull << 15 | c.counts << 32 | 1ull << 47;
        EXPECT_EQ(Board().Msrs().Get(kMsrPowerLimit), expected) << c.watts;
    }
}

// The two defaults differ on purpose: 800 counts in the low half and 1600 in the high half show
// that each limit gets its own value. The 0xFFFF mask takes in the enable bit next to the 15-bit
// field.
TEST_F(PowerItems, LimitZeroRestoresTheFirmwareDefaults) {
    Attach(ApDataBytes({100, 0, "0xC8", 0}));  // CtdpPowerLimit1 100 W, CtdpPowerLimit2 200 W
    EXPECT_EQ(Set(kPptLimitItem, 0).result, 1);
    const uint64_t limits = Board().Msrs().Get(kMsrPowerLimit);
    EXPECT_EQ(limits & 0xFFFF, 800u | 1u << 15);
    EXPECT_EQ(limits >> 32 & 0xFFFF, 1600u | 1u << 15);
}

// --- mended faults ---------------------------------------------------------------------------

TEST_F(PowerItems, HostLimitOutsideTheItemRangeIsRefusedWithoutAWrite) {
    Attach();
    for (int32_t watts : {4096, 8192, -1, 0x7FFFFFFF}) {
        Log().Clear();
        EXPECT_EQ(Set(kPptLimitItem, watts).result, 0) << watts;
        EXPECT_TRUE(MsrWrites(Log().Entries(), kMsrPowerLimit).empty()) << watts;
    }
    EXPECT_EQ(Set(kPptLimitItem, 4095).result, 1);  // the top of the range is taken
}

TEST_F(PowerItems, LargeLimitsSaturateInsteadOfWrapping) {
    // 8192 W at 8 counts per watt is 65536 counts: kept in 16 bits it would be 0 and fall to
    // the minimum. Held at the maximum instead.
    Attach();
    // Called directly, since the item refuses values above 4095 W and would not let these through.
    WritePackagePowerLimits(8192, 8192);
    uint64_t limits = Board().Msrs().Get(kMsrPowerLimit);
    EXPECT_EQ(limits & 0x7FFF, 2024u);
    EXPECT_EQ(limits >> 32 & 0x7FFF, 2024u);

    // Without a maximum the 15-bit field itself is the bound.
    Attach(Msrs({{"0x614", "0x0011803E8"}}));
    // 0xFFFFFFFF W times 8 does not fit in 32 bits either, and it must still end at 0x7FFF.
    WritePackagePowerLimits(8192, 0xFFFFFFFF);
    limits = Board().Msrs().Get(kMsrPowerLimit);
    EXPECT_EQ(limits & 0x7FFF, 0x7FFFu);
    EXPECT_EQ(limits >> 32 & 0x7FFF, 0x7FFFu);
}

// The unit exponent n means 2^n counts per watt, and 1 to 7 are usable: 2 and 128 counts at the
// ends. With an exponent outside that range the watts read as 0, and a set still reports 1 but
// writes no MSR.
TEST_F(PowerItems, UnusablePowerUnitsReadZeroAndWriteNothing) {
    for (int exponent : {0, 8, 15}) {
        Attach({{"rapl", {{"power_unit_exponent", exponent}}}});
        EXPECT_TRUE(Traced(attachLines_, "PackageTdp:0")) << exponent;
        EXPECT_EQ(GetPackageTdp(), 0) << exponent;
        const PackagePowerLimits limits = ReadPackagePowerLimits();
        EXPECT_EQ(limits.pl1, 0u);
        EXPECT_EQ(limits.pl2, 0u);
        EXPECT_EQ(Set(kPptLimitItem, 100).result, 1);
        EXPECT_TRUE(MsrWrites(Log().Entries(), kMsrPowerLimit).empty()) << exponent;
    }
    EXPECT_EQ(PowerCountsPerWatt(1), 2u);
    EXPECT_EQ(PowerCountsPerWatt(7), 128u);
}

// Counterpart of the restore test: with both firmware limits at 0 there is nothing to go back to,
// so the set is refused instead of programming a zero limit.
TEST_F(PowerItems, LimitZeroWithoutFirmwareDefaultsIsRefused) {
    Attach(ApDataBytes({0, 0, 0, 0}));
    EXPECT_EQ(Set(kPptLimitItem, 0).result, 0);
    EXPECT_TRUE(MsrWrites(Log().Entries(), kMsrPowerLimit).empty());
}

// --- package power -----------------------------------------------------------------------------

TEST_F(PowerItems, FirstPowerReadSamplesOneSecondOfTheEnergyCounter) {
    Attach({{"rapl", {{"package_watts", 100}}}});
    const uint64_t before = Board().Clock().NowUs();
    orkex::Status status = Get(kPptValueItem);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.value, 1000);  // tenths of a watt
    EXPECT_GE(Board().Clock().NowUs() - before, 1000000u);
    EXPECT_TRUE(Traced(Board().DebugLines(), "EnergyInterval:1638400"));

    // Half a second later: measured over the time since the previous read.
    Board().ClearDebugLines();
    Rapl().SetPackageWatts(65);
    Board().Clock().SleepMs(500);
    status = Get(kPptValueItem);
    const int64_t delay = TracedNumber("DelayTime:");
    EXPECT_GE(delay, 500);
    EXPECT_LE(delay, 501);
    // One millisecond more or less in 500 moves a reading of 650 by about 1.3, hence the tolerance
    // of 2.
    EXPECT_NEAR(status.value, 650, 2);
}

TEST_F(PowerItems, EnergyCounterWrapBetweenTwoReads) {
    // 2 counts per joule, so that a small interval still shows as power.
    Attach({{"rapl",
             {{"energy_unit_exponent", 1},
              {"energy_counter_frozen", true},
              {"energy_counter_start", "0xFFFFFF00"}}}});
    // This first read also leaves 0xFFFFFF00 as the starting count for the next one.
    EXPECT_EQ(Get(kPptValueItem).value, 0);  // frozen: no energy in the first second
    Rapl().SetEnergyCounter(0x00000100);
    Board().ClearDebugLines();
    Board().Clock().SleepMs(500);
    const int32_t power = Get(kPptValueItem).value;
    // From 0xFFFFFF00 to 0x100 the 32-bit difference is 0x200, the energy counted across the wrap.
    EXPECT_EQ(TracedNumber("EnergyInterval:"), 0x200);
    const int64_t delay = TracedNumber("DelayTime:");
    // 512 counts at 2 per joule are 256 J. Times 10 for tenths and 1000 for milliseconds, over 500
    // ms, that is 5120, or 512 W. The factors stand in this order because integer division
    // truncates.
    EXPECT_EQ(power, 0x200 * 10 / 2 * 1000 / delay);
}

TEST_F(PowerItems, EnergyCounterCarriesOverAStateFolder) {
    const std::string dir = testing_support::MakeTempDir("rapl_state");
    Reset();
    Rapl().SetPackageWatts(50);
    Board().Clock().SleepMs(2500);
    // Taken before saving, as the Reset below replaces the device that holds the count.
    const uint32_t counted = Rapl().EnergyCounter();
    Board().SaveState(dir);

    Reset();  // the next tool run, on the same powered board
    Board().LoadState(dir);
    EXPECT_EQ(Rapl().EnergyCounter(), counted);
    Board().Clock().SleepMs(1000);
    // The counter resumes from the saved count and goes on at 50 W: one second adds 819200 counts.
    EXPECT_EQ(Rapl().EnergyCounter(), counted + 50 * 16384);
    std::filesystem::remove_all(dir);
}

// The readable power is 0 for these exponents, whatever the counter does; 14 (16384 counts) and 1
// are usable ones in the tests above.
TEST_F(PowerItems, UnusableEnergyUnitReadsZeroPower) {
    for (int exponent : {0, 16, 31}) {
        Attach({{"rapl", {{"energy_unit_exponent", exponent}}}});
        EXPECT_EQ(Get(kPptValueItem).value, 0) << exponent;
    }
}

TEST_F(PowerItems, SameTickRepeatsTheLastPower) {
    // A profile cannot stop the clock; the test holds it still itself, between two reads.
    Attach({{"rapl", {{"package_watts", 42}}}});
    Board().Clock().SetQuantumUs(0);
    EXPECT_EQ(Get(kPptValueItem).value, 420);
    EXPECT_EQ(Get(kPptValueItem).value, 420);  // no time passed: nothing divided by zero
    EXPECT_EQ(TracedNumber("DelayTime:"), 0);
}

// --- turbo profile and system performance ------------------------------------------------------

TEST_F(PowerItems, TurboProfileStoresTheNumberAndItsZeroFlag) {
    struct Case {
        int32_t value;
        uint32_t number, zeroFlag;
    } cases[] = {{0x12, 2, 0}, {0x10, 0, 1}, {0x3, 3, 0}};
    for (const Case& c : cases) {
        Attach();
        orkex::Status status = Set(0x0B060024, c.value);
        EXPECT_EQ(status.result, 1);
        // After a set, value holds the flag and no longer the profile asked for, so a caller must
        // not read it as the profile.
        EXPECT_EQ(status.value, static_cast<int32_t>(c.zeroFlag));  // the caller's record is reused
        const std::vector<VariableRequest> writes = {
            {"VARSTORE_OCMR_SETTINGS_NAME", kMailboxWrite, 50, 1, c.number},
            {"VARSTORE_OCMR_SETTINGS_NAME", kMailboxWrite, 51, 1, c.zeroFlag}};
        EXPECT_EQ(Requests(), writes);
    }
    Log().Clear();
    EXPECT_EQ(Set(0x0B060024, 2, kOperationApply).result, 1);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Get(0x0B060024).value, 1);
}

// 0x1234 reads back as 0x34. The value is taken with operation 0, and no variable request, MSR
// write or SMI follows from it.
TEST_F(PowerItems, SystemPerformanceKeepsTheLowByteInTheLibrary) {
    Attach();
    EXPECT_EQ(Get(0x0B060001).value, 0);
    EXPECT_EQ(Set(0x0B060001, 0x1234, 0).result, 1);
    EXPECT_EQ(Get(0x0B060001).value, 0x34);
    EXPECT_TRUE(
        Log().Filter({AccessKind::Variable, AccessKind::MsrWrite, AccessKind::Smi}).empty());
}

}  // namespace
