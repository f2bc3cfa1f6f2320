// VRM control items of group 0x0E over the VRM controller behind EC1 bank 4, as the board
// sees them: the EC1 transactions in order, the controller's settings and applies, the lock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board/embedded_controller.h"
#include "board/vrm_controller.h"
#include "board_fixture.h"
#include "chains.h"
#include "cpu/graphics_ratio.h"
#include "global_lock.h"
#include "orkex/orkex.h"
#include "registered_item.h"
#include "variable_mailbox.h"

namespace {

using board::Access;
using board::AccessKind;
using namespace items;
using nlohmann::json;

constexpr uint16_t kEc1Data = 0x62;
constexpr uint16_t kEc1Command = 0x66;

// One EC1 register access, decoded from the bytes on its ports.
struct EcAccess {
    bool write;
    uint8_t reg;
    uint8_t value;
    bool operator==(const EcAccess&) const = default;
};

// Used by gtest to print a mismatch. The casts to int are needed because a uint8_t would be
// printed as a character.
std::ostream& operator<<(std::ostream& out, const EcAccess& a) {
    return out << (a.write ? "W " : "R ") << std::hex << int(a.reg) << "=" << int(a.value);
}

EcAccess W(uint8_t reg, uint8_t value) {
    return {true, reg, value};
}
EcAccess R(uint8_t reg, uint8_t value) {
    return {false, reg, value};
}

// 0x91 reg value: a write; 0x90 reg, then the data-port read: a read.
std::vector<EcAccess> Ec1Accesses(const std::vector<Access>& log) {
    std::vector<EcAccess> out;
    // Tracks what the next data-port access carries. 0x91 on the command port, then 0xFF and 4 on
    // the data port, becomes W(0xFF, 4). Reads of the command port match no branch, so status
    // polls between the bytes leave the phase alone.
    enum { Idle, ReadReg, WriteReg, WriteValue, ReadValue } phase = Idle;
    EcAccess current{};
    for (const Access& a : log) {
        if (a.kind == AccessKind::PortWrite && a.address == kEc1Command) {
            phase = a.value == 0x91 ? WriteReg : a.value == 0x90 ? ReadReg : Idle;
        } else if (a.kind == AccessKind::PortWrite && a.address == kEc1Data) {
            if (phase == WriteReg) {
                current = {true, static_cast<uint8_t>(a.value), 0};
                phase = WriteValue;
            } else if (phase == WriteValue) {
                current.value = static_cast<uint8_t>(a.value);
                out.push_back(current);
                phase = Idle;
            } else if (phase == ReadReg) {
                current = {false, static_cast<uint8_t>(a.value), 0};
                phase = ReadValue;
            }
        } else if (a.kind == AccessKind::PortRead && a.address == kEc1Data && phase == ReadValue) {
            current.value = static_cast<uint8_t>(a.value);
            out.push_back(current);
            phase = Idle;
        }
    }
    return out;
}

class VrmControl : public testing_support::BoardTest {
  protected:
    void Attach(const json& overlay = nullptr) {
        // What earlier tests found or flagged outlives the board, so it is dropped before the
        // chains run on the new one.
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        channels::ForgetGlobalLock();
        ForgetIntegratedGraphicsFlag();
        Reset(overlay);
        orkex::Clear();
        RunChain(kGroup03Chain);  // the graphics ratio item sets the graphics-present flag
        // The group 0x03 items have done their part once the flag is set; clearing them leaves the
        // registry to group 0x0E, which the registration test compares as a whole. Group 0x0E must
        // run second because its graphics items register by that flag.
        orkex::Clear();
        RunChain(kGroup0EChain);
        attachLines_ = Board().DebugLines();
        // Attaching leaves traffic of its own, so both logs are emptied and each test sees just
        // what it causes.
        Log().Clear();
        Board().ClearDebugLines();
    }
    const orkex::Trio* Find(ItemId id) { return orkex::Find(id); }
    const orkex::Trio& Trio(ItemId id) { return testing_support::RegisteredItem(id); }
    // Starts from 0x55, so a 1 or -1 seen by a test was surely written during the call.
    orkex::Status Get(ItemId id) { return orkex::Get(Trio(id), {.result = 0x55}); }
    orkex::Status Set(ItemId id, int32_t value, uint32_t operation = 0) {
        return orkex::Set(Trio(id), {.value = value, .operation = operation});
    }
    board::VrmController& Vrm() { return *Board().Find<board::VrmController>(); }
    std::vector<EcAccess> Accesses() { return Ec1Accesses(Log().Entries()); }

    std::vector<std::string> attachLines_;
};

// Item ids in creation order, with whether they register with and without integrated graphics.
struct Row {
    ItemId id;
    bool withGraphics, withoutGraphics;
};
// The order is part of the check, with 0x0E080025 ahead of 0x0E080024. 0x0E08002B registers in
// neither case, and 0x0E08002A and 0x0E010075 need graphics, which gives 12 - 1 = 11 and 12 - 3 =
// 9.
constexpr Row kGroup0E[] = {
    {0x0E0600A0, true, true},   {0x0E080020, true, true},  {0x0E080021, true, true},
    {0x0E070022, true, true},   {0x0E070023, true, true},  {0x0E080025, true, true},
    {0x0E080024, true, true},   {0x0E080026, true, true},  {0x0E08002A, true, false},
    {0x0E08002B, false, false}, {0x0E010075, true, false}, {0x0E08002C, true, true},
};

TEST_F(VrmControl, RegistersElevenWithIntegratedGraphicsAndNineWithout) {
    for (bool graphics : {true, false}) {
        // The overlay changes register 0x54 of PCI device 0:0.0, which makes the board report no
        // integrated graphics.
        Attach(graphics ? json(nullptr) : json{{"pci", {{"0:0.0", {{"0x54", "0x00000009"}}}}}});
        std::vector<ItemId> expected, registered;
        for (const Row& row : kGroup0E) {
            if (graphics ? row.withGraphics : row.withoutGraphics)
                expected.push_back(row.id);
        }
        for (const auto& trio : orkex::Registered()) registered.push_back(orkex::Describe(trio).id);
        EXPECT_EQ(registered, expected) << graphics;
        EXPECT_EQ(registered.size(), graphics ? 12u - 1 : 12u - 3);
    }
}

TEST_F(VrmControl, LoadLineReadSelectsRailAndFunctionInBank4UnderTheLock) {
    Attach({{"vrm", {{"settings", {{"0.0", {"0x08"}}, {"1.0", {"0x07"}}}}}}});
    orkex::Status status = Get(0x0E080020);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.value, 3);
    // Register 0xFF selects the bank, 0x02 the rail and 0x29 the function; the setting's bytes
    // then start at 0x2A. Bank 0 is selected again last, so the next EC1 user does not land in
    // bank 4.
    EXPECT_EQ(Accesses(), (std::vector<EcAccess>{W(0xFF, 4), W(0x02, 0), W(0x29, 0), R(0x2A, 0x08),
                                                 W(0xFF, 0)}));
    Log().Clear();
    EXPECT_EQ(Get(0x0E08002A).value, 3);  // graphics table: 0x07 is index 3
    EXPECT_EQ(Accesses(), (std::vector<EcAccess>{W(0xFF, 4), W(0x02, 1), W(0x29, 0), R(0x2A, 0x07),
                                                 W(0xFF, 0)}));
    EXPECT_EQ(board::FindEmbeddedController(Board(), 1).SelectedBank(), 0);
}

TEST_F(VrmControl, ReadsMatchTheFirstTableEntryOrIndexZero) {
    // A setting found in no entry reads as index 0, the same as a match with the first. Where a
    // setting has several bytes, later ones count too: 0x0E080026 gives 1 for 01 05 07 05 but 0
    // once the last byte is 06, and 0x0E070023 depends on the third.
    struct Case {
        ItemId id;
        const char* window;  // "rail.function"
        std::vector<int> bytes;
        int32_t expected;
    } cases[] = {
        {0x0E080020, "0.0", {0x00}, 7},  // the eighth table entry: no option name
        {0x0E080021, "0.1", {0x40}, 0},  // no match
        {0x0E080021, "0.1", {0x3E}, 2},
        {0x0E080025, "0.2", {9}, 4},
        {0x0E070023, "0.2", {0, 0, 1}, 1},
        {0x0E070023, "0.2", {0, 0, 2}, 0},
        {0x0E080026, "0.4", {0x01, 0x05, 0x07, 0x05}, 1},
        {0x0E080026, "0.4", {0x01, 0x05, 0x07, 0x06}, 0},
        {0x0E080024, "0.3", {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {0x0E080024, "0.3", {0, 0, 0, 0, 0, 1, 0, 0}, 0},
        {0x0E08002C, "3.0", {0x01}, 1},
        {0x0E010075, "1.2", {10}, 5},
    };
    for (const Case& c : cases) {
        Attach({{"vrm", {{"settings", {{c.window, c.bytes}}}}}});
        EXPECT_EQ(Get(c.id).value, c.expected) << std::hex << c.id;
    }
}

TEST_F(VrmControl, WritesTheTableValueAndOrsTheApplyBitIntoTheStatus) {
    Attach();
    // A bit already set in status register 0x27 shows that the apply write keeps it. The item's
    // own bit is 1 shifted by the function number: function 1 gives 0x02, and 0x40 | 0x02 = 0x42
    // goes to 0x25.
    board::FindEmbeddedController(Board(), 1).SetRegister(4, 0x27, 0x40);
    EXPECT_EQ(Set(0x0E080021, 1).result, 1);  // operation bits not looked at
    EXPECT_EQ(Accesses(), (std::vector<EcAccess>{W(0xFF, 4), W(0x02, 0), W(0x29, 1), W(0x2A, 0x3A),
                                                 R(0x27, 0x40), W(0x25, 0x42), W(0xFF, 0)}));
    EXPECT_EQ(Vrm().Settings(0, 1)[0], 0x3A);
    EXPECT_EQ(Vrm().Applies(), (std::vector<board::VrmController::Applied>{{0, 1, 0x42}}));
}

TEST_F(VrmControl, DutyControlWritesEightBytesAndReadsSeven) {
    Attach();
    EXPECT_EQ(Set(0x0E080024, 0).result, 1);
    // Data starts at 0x2B, leaving the function's first byte at 0x2A alone. Index 0 differs from
    // all zeros in the 1 at 0x2F, byte 5 of the setting.
    const std::vector<EcAccess> expected = {
        W(0xFF, 4),    W(0x02, 0),    W(0x29, 3),    W(0x2B, 0x00), W(0x2C, 0x00),
        W(0x2D, 0x00), W(0x2E, 0x00), W(0x2F, 0x01), W(0x30, 0x00), W(0x31, 0x00),
        W(0x32, 0x00), R(0x27, 0x00), W(0x25, 0x08), W(0xFF, 0)};
    EXPECT_EQ(Accesses(), expected);
    Log().Clear();
    EXPECT_EQ(Get(0x0E080024).value, 0);
    std::vector<EcAccess> reads;
    for (const EcAccess& a : Accesses()) {
        if (!a.write)
            reads.push_back(a);
    }
    // The eighth byte, at 0x32, is written but not read back, so a difference there does not
    // change the index.
    EXPECT_EQ(reads.size(), 7u);
    EXPECT_EQ(reads.front().reg, 0x2B);
    EXPECT_EQ(reads.back().reg, 0x31);
}

TEST_F(VrmControl, PhaseControlAndSpreadSpectrumAndInputLoadLine) {
    Attach();
    EXPECT_EQ(Set(0x0E080026, 1).result, 1);
    // Settings(rail, function)[n] is the byte at register 0x2A + n, so index 2 is register 0x2C.
    EXPECT_EQ(Vrm().Settings(0, 4)[0], 0x01);
    EXPECT_EQ(Vrm().Settings(0, 4)[2], 0x07);
    EXPECT_EQ(Get(0x0E080026).value, 1);
    EXPECT_EQ(Set(0x0E070023, 1).result, 1);
    EXPECT_EQ(Vrm().Settings(0, 2)[2], 1);
    EXPECT_EQ(Set(0x0E08002C, 2).result, 1);
    EXPECT_EQ(Vrm().Settings(3, 0)[0], 0x00);
    EXPECT_EQ(Set(0x0E010075, 3).result, 1);
    EXPECT_EQ(Vrm().Settings(1, 2)[0], 8);
    // One entry per set, in the order of the calls; the gets between them apply nothing. With a
    // status of 0 the byte is the function's bit alone, such as 1 << 4 = 0x10 for function 4.
    const std::vector<board::VrmController::Applied> applies = {
        {0, 4, 0x10}, {0, 2, 0x04}, {3, 0, 0x01}, {1, 2, 0x04}};
    EXPECT_EQ(Vrm().Applies(), applies);
}

TEST_F(VrmControl, FrequencyModeLivesInTheItemOnly) {
    Attach({{"variables",
             {{"A3A3B874-7636-4182-BA1E-F52C584494E3",
               {{"VARSTORE_OCMR_SETTINGS_NAME", {{"bytes", {{"0x575", 1}}}}}}}}}});
    EXPECT_EQ(Get(0x0E070022).value, 1);  // read at construction
    Log().Clear();
    // A value with no option is ignored yet answered with 1, unlike the table items, which answer
    // 0; the get after it shows the earlier 1 still held.
    EXPECT_EQ(Set(0x0E070022, 5, 3).result, 1);
    EXPECT_EQ(Get(0x0E070022).value, 1);
    EXPECT_EQ(Set(0x0E070022, 0, 3).result, 1);
    EXPECT_EQ(Get(0x0E070022).value, 0);
    // Only bank selects under the lock: no setting touched, nothing applied, nothing stored.
    for (const EcAccess& a : Accesses()) EXPECT_EQ(a.reg, 0xFF) << a;
    EXPECT_TRUE(Vrm().Applies().empty());
    EXPECT_EQ(Log().Count(AccessKind::Variable), 0u);
}

// A table of n entries takes indexes 0 to n - 1. The check comes before the lock, so a refused set
// costs no bus access and answers 0.
TEST_F(VrmControl, IndexBeyondTheTableIsRefusedBeforeTheLock) {
    Attach();
    struct Case {
        ItemId id;
        int32_t index;
    } cases[] = {{0x0E080020, 8}, {0x0E080021, 3}, {0x0E080025, 6}, {0x0E080024, 2},
                 {0x0E080026, 2}, {0x0E08002C, 3}, {0x0E010075, 6}, {0x0E080020, 0x1FF}};
    for (const Case& c : cases) {
        Log().Clear();
        EXPECT_EQ(Set(c.id, c.index).result, 0) << std::hex << c.id << " " << c.index;
        EXPECT_TRUE(Log().Entries().empty()) << std::hex << c.id;  // not even the lock word
    }
    EXPECT_EQ(Set(0x0E080020, 7).result, 1);  // the eighth entry exists
    EXPECT_EQ(Vrm().Settings(0, 0)[0], 0x00);
}

TEST_F(VrmControl, LockHeldByTheFirmwareLeavesTheResultAndTheController) {
    // The lock does not become free, so the item's work is skipped and the preset -1 stays; no
    // bank select reaches EC1 either.
    Attach({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}});
    for (ItemId id : {0x0E080020u, 0x0E070023u}) {
        Log().Clear();
        EXPECT_EQ(Get(id).result, -1) << std::hex << id;  // as the entry wrapper preset it
        EXPECT_EQ(Set(id, 1).result, -1) << std::hex << id;
        EXPECT_TRUE(Accesses().empty()) << std::hex << id;
    }
    EXPECT_TRUE(Vrm().Applies().empty());
    // A -1 left in place is also reported as a debug line; the whole text is compared, id and line
    // ending included.
    EXPECT_TRUE(std::any_of(
        Board().DebugLines().begin(), Board().DebugLines().end(), [](const std::string& line) {
            return line == "item 0E080020 GetItem function return invalid status\r\n";
        }));
}

}  // namespace
