// Group 0x03 board voltages: the DDR5 PMIC items over the SMBus, as the modules see them.
#include <gtest/gtest.h>

#include "board/ddr5_pmic.h"
#include "board/smbus_host.h"
#include "board/vrm_rails.h"
#include "board_ops.h"
#include "chains.h"
#include "item_chain_fixture.h"

namespace {

using board::AccessKind;
using namespace items;
using nlohmann::json;

// The fixture's recorder watches two ports above this base: +3 takes the register number and +4
// the address byte.
constexpr uint16_t kSmbusBase = 0xEFA0;
constexpr ItemId kVldo = 0x030E0010;
constexpr ItemId kDramVdd = 0x030E0016;
constexpr ItemId kCurrentCapability = 0x030E0025;
constexpr ItemId kPmicExist = 0x030E0019;
constexpr ItemId kPmicSelect = 0x030E001A;

// One SMBus transaction as the bus saw it: the address byte and the register.
struct Transfer {
    uint8_t addressByte;
    uint8_t reg;
    bool operator==(const Transfer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Transfer& t) {
    return out << std::hex << "0x" << int(t.addressByte) << "/0x" << int(t.reg) << std::dec;
}
// The 7-bit address moves up one bit and bit 0 marks a read, so Rd(0x49, 0x21) gives 0x93/0x21. Wr
// leaves bit 0 clear and gives 0x92 for the same module.
Transfer Rd(uint8_t address, uint8_t reg) {
    return {static_cast<uint8_t>(address << 1 | 1), reg};
}
Transfer Wr(uint8_t address, uint8_t reg) {
    return {static_cast<uint8_t>(address << 1), reg};
}

class BoardVoltages : public testing_support::ItemChainTest {
  protected:
    BoardVoltages() : ItemChainTest(kGroup03Chain) {}
    board::VrmRails& Rails() { return *Board().Find<board::VrmRails>(); }
    // The tests pass only 0x49 and 0x4B, the two modules of the default board, because the result
    // of At is dereferenced directly.
    board::Ddr5Pmic& Pmic(uint8_t address) {
        return *Board().Find<board::Ddr5Pmics>()->At(address);
    }

    // The SMBus transactions since the log was cleared, in order.
    std::vector<Transfer> Transfers() {
        std::vector<Transfer> out;
        // The register goes out on its own port before the address byte, so the last one seen is
        // kept here and joined to the next address write. A transfer is therefore logged once it
        // is addressed, whether or not a module answers.
        uint8_t reg = 0;
        for (const auto& a : Log().Filter({AccessKind::PortWrite})) {
            if (a.address == kSmbusBase + 3)
                reg = static_cast<uint8_t>(a.value);
            if (a.address == kSmbusBase + 4)
                out.push_back({static_cast<uint8_t>(a.value), reg});
        }
        return out;
    }
};

TEST_F(BoardVoltages, RailItemsTakeThePmicRangesAtConstruction) {
    struct Row {
        ItemId id;
        // The count is the number of settable steps, so the highest value is count - 1: kDramVdd
        // ends at 800 + 127 * 5 = 1435 mV.
        int32_t minimum, step, count;
    } rows[] = {
        {kVldo, 1700, 100, 4},     {0x030E0014, 900, 100, 4},  {kDramVdd, 800, 5, 128},
        {0x030E0017, 800, 5, 128}, {0x030E0018, 1500, 5, 128}, {0x030E0020, 750, 250, 4},
        {0x030E0021, 750, 250, 4}, {0x030E0023, 750, 250, 4},  {kCurrentCapability, 125, 125, 63},
    };
    for (const Row& row : rows) {
        const orkex::Descriptor d = orkex::Describe(Trio(row.id));
        EXPECT_EQ(MinimumOf(d.minimum), row.minimum) << std::hex << row.id;
        EXPECT_EQ(d.step, row.step) << std::hex << row.id;
        EXPECT_EQ(d.count, row.count) << std::hex << row.id;
        EXPECT_EQ(d.flags, kFlagAdvanced);
    }
    EXPECT_EQ(orkex::Describe(Trio(kPmicSelect)).flags, kFlagHostAuxiliary);
}

TEST_F(BoardVoltages, GetProbesFromTheFirstSlotAndReadsTheFirstModuleThatAnswers) {
    // Default board: modules in A2 (0x49) and B2 (0x4B).
    auto status = Get(kDramVdd);
    EXPECT_EQ(status.result, kResultDone);
    EXPECT_EQ(status.value, 60);  // 0x78 bits 7:1: 1100 mV
    // Slot 0x48 does not answer the probe of register 0x29 and 0x49 does, so the field is read
    // there and the scan stops. The module at 0x4B is not addressed at all.
    EXPECT_EQ(Transfers(), (std::vector<Transfer>{Rd(0x48, 0x29), Rd(0x49, 0x29), Rd(0x49, 0x21)}));
}

// The read past the last slot is not acknowledged: nothing was read, the get fails.
TEST_F(BoardVoltages, WithNoModuleTheReadGoesPastTheLastSlotAndFails) {
    Attach({{"pmic", {{"modules", {{"0x49", nullptr}, {"0x4B", nullptr}}}}}});
    auto status = Get(kDramVdd);
    EXPECT_EQ(status.result, kResultFailed);
    EXPECT_EQ(status.value, 0);
    EXPECT_EQ(Transfers(), (std::vector<Transfer>{Rd(0x48, 0x29), Rd(0x49, 0x29), Rd(0x4A, 0x29),
                                                  Rd(0x4B, 0x29), Rd(0x4C, 0x21)}));
}

// Each case presets bits outside the field to show that a set is a read-modify-write. For kVldo
// the field is bits 7:6: 0x42 with value 2 becomes 0x82, and bit 1 survives. For kDramVdd it is
// bits 7:1: 127 << 1 is 0xFE, and the kept bit 0 makes 0xFF. The current capability is stored plus
// one in bits 7:2, so value 0 gives 1 << 2, and the low bits 0x03 make 0x07.
TEST_F(BoardVoltages, FieldEncodingsLeaveTheNeighbouringBits) {
    struct Case {
        ItemId id;
        uint8_t reg, before;
        int32_t value;
        uint8_t after;
    } cases[] = {
        {kVldo, 0x2B, 0x42, 2, 0x82},
        {0x030E0014, 0x2B, 0xC3, 0, 0xC1},
        {kDramVdd, 0x21, 0x79, 127, 0xFF},
        {0x030E0018, 0x27, 0x00, 1, 0x02},
        {0x030E0020, 0x29, 0xCF, 3, 0xFF},
        {0x030E0023, 0x2A, 0x11, 2, 0x12},
        {kCurrentCapability, 0x1C, 0x03, 0, 0x07},
    };
    for (const Case& c : cases) {
        // Both modules are preset and checked because, with no module selected, a set writes to
        // each one that answers.
        for (uint8_t address : {0x49, 0x4B}) Pmic(address).SetRegister(c.reg, c.before);
        EXPECT_EQ(Set(c.id, c.value).result, kResultDone) << std::hex << c.id;
        for (uint8_t address : {0x49, 0x4B})
            EXPECT_EQ(Pmic(address).Register(c.reg), c.after)
                << std::hex << c.id << " " << int(address);
        EXPECT_EQ(Get(c.id).value, c.value) << std::hex << c.id;
    }
    // The current capability goes to all three of its registers.
    EXPECT_EQ(Pmic(0x49).Register(0x1E) >> 2, 1);
    // The last case stored value 0, which is field 1 after the plus-one encoding. Checking a
    // different register on each module covers the other two copies.
    EXPECT_EQ(Pmic(0x4B).Register(0x1F) >> 2, 1);
}

TEST_F(BoardVoltages, CurrentCapabilityFieldZeroAndOneBothReadZero) {
    // Reading takes one off the field but stops at zero, so field 0 does not turn into -1. Set
    // writes fields 1 to 63 for values 0 to 62, which is why the item has 63 steps.
    for (auto [field, value] : {std::pair{0, 0}, {1, 0}, {2, 1}, {63, 62}}) {
        Pmic(0x49).SetRegister(0x1C, static_cast<uint8_t>(field << 2));
        EXPECT_EQ(Get(kCurrentCapability).value, value) << field;
    }
}

TEST_F(BoardVoltages, SelectedModuleIsWrittenWithoutProbing) {
    EXPECT_EQ(Set(kPmicSelect, 3).result, kResultDone);
    // Drops the traffic of the selection itself, so that the list below holds only what the
    // voltage set sent.
    Log().Clear();
    EXPECT_EQ(Set(kDramVdd, 10).result, kResultDone);
    // Selection 3 means address 0x48 + 3. There is no probe of 0x29, only the read and the write
    // of the field's register; value 10 is stored as 10 << 1 = 20.
    EXPECT_EQ(Transfers(), (std::vector<Transfer>{Rd(0x4B, 0x21), Wr(0x4B, 0x21)}));
    EXPECT_EQ(Pmic(0x4B).Register(0x21), 20);
    EXPECT_EQ(Pmic(0x49).Register(0x21), 0x78);
    EXPECT_EQ(Get(kPmicSelect).value, 3);
}

TEST_F(BoardVoltages, SelectAcceptsOnlyModulesThatAnswerOrAll) {
    // Slots 0 and 2 are empty on the default board, and 4, 8 and 15 lie past the last slot. 0x1FF
    // and -1 both have 0xFF as their low byte, so accepting them would mean the value was cut to a
    // byte before the check.
    for (int32_t value : {0, 2, 4, 8, 15, 0x1FF, -1}) {
        EXPECT_EQ(Set(kPmicSelect, value).result, kResultFailed) << value;
        // A refused selection leaves the previous one in force, here the initial 0xFF for all
        // modules.
        EXPECT_EQ(Get(kPmicSelect).value, 0xFF) << value;
    }
    EXPECT_EQ(Set(kPmicSelect, 1).result, kResultDone);
    EXPECT_EQ(Set(kPmicSelect, 0xFF).result, kResultDone);
    // Nothing above the PMICs was ever addressed.
    for (const Transfer& t : Transfers()) EXPECT_LE(t.addressByte >> 1, 0x4B);
}

TEST_F(BoardVoltages, PmicExistFillsOneBytePerSlotOfABufferLargeEnough) {
    // The 0xEE filler shows how far the item writes: the fifth byte must still hold it after the
    // four slot bytes.
    std::vector<uint8_t> buffer(8, 0xEE);
    auto status = orkex::Get(Trio(kPmicExist), WithBuffer(buffer, 8));
    EXPECT_EQ(status.result, kResultDone);
    EXPECT_EQ(status.value, 0xFF);
    // The size goes in as the capacity, 8, and comes back as the bytes filled, one for each slot
    // from 0x48 to 0x4B.
    EXPECT_EQ(status.bufferSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5),
              (std::vector<uint8_t>{0, 1, 0, 1, 0xEE}));

    // Sizes below four are refused before the bus is used, and the buffer is not partly filled.
    for (uint32_t size : {0u, 3u}) {
        Log().Clear();
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        status = orkex::Get(Trio(kPmicExist), WithBuffer(buffer, size));
        EXPECT_EQ(status.result, kResultBufferTooSmall) << size;
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_TRUE(Transfers().empty());
    }
    status = orkex::Get(Trio(kPmicExist), {.bufferSize = 16});  // no buffer at all
    EXPECT_EQ(status.result, kResultBufferTooSmall);
}

TEST_F(BoardVoltages, FailedReadOfTheFieldWritesNothing) {
    // The module has to be selected while it still answers, since a selection of a silent module
    // is refused.
    ASSERT_EQ(Set(kPmicSelect, 3).result, kResultDone);
    Board().Find<board::SmbusHost>()->Bus().SetNoAcknowledge(0x4B);
    EXPECT_EQ(Set(kDramVdd, 10).result, kResultFailed);
    // The new byte is built from the old one, so without a good read there is nothing to merge the
    // neighbouring bits from, and the write must not happen.
    EXPECT_EQ(Pmic(0x4B).Writes(), 0u);
    EXPECT_EQ(Pmic(0x4B).Register(0x21), 0x78);
}

TEST_F(BoardVoltages, ValuesOutsideTheRangeAreRefusedBeforeAnyTransfer) {
    // Each upper value equals the item's count, the first one past the end: kDramVdd has 128
    // steps, so 127 is the last valid value.
    for (auto [id, value] :
         {std::pair{kDramVdd, 128}, {kDramVdd, -1}, {kVldo, 4}, {kCurrentCapability, 63}}) {
        Log().Clear();
        EXPECT_EQ(Set(id, value).result, kResultFailed) << std::hex << id << " " << value;
        EXPECT_TRUE(Transfers().empty());
    }
    EXPECT_EQ(Pmic(0x49).Writes() + Pmic(0x4B).Writes(), 0u);
}

// --- EC1 rails ------------------------------------------------------------------------------

using testing_support::EcOps;
using testing_support::RegisterOp;

constexpr ItemId kVrmCore = 0x03020027;
constexpr ItemId kPllTermination = 0x03020031;
constexpr ItemId kMemoryController = 0x03020032;
constexpr ItemId kCpuInput = 0x03020039;
constexpr ItemId kGraphicsOffset = 0x03020061;

// Board settings in which the lock cannot be taken, for tests that rebuild the items with Attach.
json LockStuck() {
    return {{"pm1a", {{"lock", {{"stuck_owned", true}}}}}};
}

TEST_F(BoardVoltages, VrmFixedModeSplitsTheValueOverTwoBytes) {
    struct Case {
        int32_t value;
        uint8_t high, low;
    } cases[] = {{184, 0, 255}, {185, 1, 255}, {220, 36, 255}, {0, 0, 71}};
    // The two bytes add up to value + 71; they are not the halves of a 16-bit number. The low byte
    // fills to 255 first and the high byte takes the excess: 220 + 71 = 291, stored as 36 and 255.
    for (const Case& c : cases) {
        ASSERT_EQ(Set(kVrmCore, c.value).result, kResultDone) << c.value;
        EXPECT_EQ(Rails().RailState(0).registers[7], c.high) << c.value;
        EXPECT_EQ(Rails().RailState(0).registers[8], c.low) << c.value;
        EXPECT_EQ(Get(kVrmCore).value, c.value);
    }
    EXPECT_EQ(Rails().RailState(0).appliedFixed, std::size(cases));
}

TEST_F(BoardVoltages, VrmSetIsOneBankedSequenceUnderTheLock) {
    Rails().SetRailRegister(0, 3, 0xA0);
    ASSERT_EQ(Set(kVrmCore, 130).result, kResultDone);
    // Register 0xFF switches to bank 4 and, at the end, back to 0, so later users find the bank
    // they expect. Register 5 gives the rail's mode, the voltage bytes follow (130 + 71 = 201),
    // and only then is bit 0 set in register 3, with its other bits kept: 0xA0 becomes 0xA1.
    EXPECT_EQ(EcOps(Log()), (std::vector<RegisterOp>{
                                testing_support::Wr(0, 0xFF, 4), testing_support::Wr(0, 2, 0),
                                testing_support::Rd(0, 5, 1), testing_support::Rd(0, 3, 0xA0),
                                testing_support::Wr(0, 7, 0), testing_support::Wr(0, 8, 201),
                                testing_support::Wr(0, 3, 0xA1), testing_support::Wr(0, 0xFF, 0)}));
    EXPECT_EQ(Board().DebugLines().front(), "C_EC_VRM_VOLTAGE::SetItem\r\n");
}

TEST_F(BoardVoltages, VrmOffsetModeIsATwosComplementStepCount) {
    // The graphics rail runs in offset mode on the default board: -635 to +635 mV.
    const orkex::Descriptor d = orkex::Describe(Trio(kGraphicsOffset));
    EXPECT_EQ(MinimumOf(d.minimum), -635);
    EXPECT_EQ(d.step, 5);
    EXPECT_EQ(d.count, 255);
    // The stored byte is value - 127 as a signed number. Value 127 is no offset, 0 gives -127 or
    // 0x81 (-635 mV), and 254 gives +127 or 0x7F (+635 mV).
    for (auto [value, code] : {std::pair{127, 0x00}, {0, 0x81}, {254, 0x7F}, {128, 0x01}}) {
        ASSERT_EQ(Set(kGraphicsOffset, value).result, kResultDone) << value;
        EXPECT_EQ(Rails().RailState(1).registers[9], 0);
        EXPECT_EQ(Rails().RailState(1).registers[10], code) << value;
        EXPECT_EQ(Get(kGraphicsOffset).value, value);
    }
    EXPECT_EQ(Rails().RailState(1).appliedOffset, 4u);
}

TEST_F(BoardVoltages, InputRailAlwaysTakesTenMillivoltSteps) {
    const orkex::Descriptor d = orkex::Describe(Trio(kCpuInput));
    EXPECT_EQ(MinimumOf(d.minimum), 1500);
    EXPECT_EQ(d.step, 10);
    EXPECT_EQ(d.count, 61);
    EXPECT_EQ(Get(kCpuInput).value, 30);  // 0xA1 - 131: 1800 mV
    ASSERT_EQ(Set(kCpuInput, 60).result, kResultDone);
    // The code is the value plus 131, so the top step 60, which is 1500 + 600 = 2100 mV, is stored
    // as 191.
    EXPECT_EQ(Rails().RailState(3).registers[8], 191);
    EXPECT_EQ(Get(kCpuInput).value, 60);
}

TEST_F(BoardVoltages, AuxiliaryRailCodesAreSignedStepsFromTheDefault) {
    for (auto [value, code, readBack] :
         {std::tuple{25, 0x80, 25}, {30, 5, 30}, {0, 0, 25}, {20, 0x85, 20}, {100, 75, 100}}) {
        ASSERT_EQ(Set(kPllTermination, value).result, kResultDone) << value;
        EXPECT_EQ(Rails().AuxCode(1), code) << value;
        EXPECT_EQ(Get(kPllTermination).value, readBack) << value;
    }
    ASSERT_EQ(Set(kMemoryController, 0).result, kResultDone);
    EXPECT_EQ(Rails().AuxCode(20), 0x00A0);
    EXPECT_EQ(Get(kMemoryController).value, 0);
    // The 75 is left from the last pass of the loop, where value 100 lies 75 steps above the
    // default.
    EXPECT_EQ(Rails().AuxCode(1), 75);  // other channels untouched
}

TEST_F(BoardVoltages, RailValuesOutsideTheRangeAreRefusedBeforeTheLock) {
    for (auto [id, value] : {std::pair{kVrmCore, 221},
                             {kVrmCore, 500},
                             {kGraphicsOffset, 300},
                             {kCpuInput, 61},
                             {kPllTermination, 101},
                             {kPllTermination, -1},
                             {kMemoryController, 161}}) {
        Log().Clear();
        EXPECT_EQ(Set(id, value).result, kResultFailed)
            << std::hex << id << " " << std::dec << value;
        // The range is checked against what the item already knows, so a bad value costs no port
        // access, not even a read of the rail's mode.
        EXPECT_TRUE(Log().Filter({AccessKind::PortRead, AccessKind::PortWrite}).empty())
            << "neither the lock nor EC1 was touched";
    }
}

// The constructor could not take the lock to probe the rail's mode: the item is built
// unavailable with the range of its table, and its get and set answer 0 without the lock.
TEST_F(BoardVoltages, WithoutTheLockTheRailIsBuiltUnavailableAndNothingIsRead) {
    Attach(LockStuck());
    const orkex::Descriptor d = orkex::Describe(Trio(kGraphicsOffset));
    EXPECT_EQ(d.minimum, PackMinimum(60000));
    EXPECT_EQ(d.count, 221);
    EXPECT_EQ(d.flags & kFlagHostAuxiliary, kFlagHostAuxiliary);
    Log().Clear();
    EXPECT_EQ(Get(kGraphicsOffset).result, kResultFailed);
    EXPECT_EQ(Set(kPllTermination, 30).result, kResultNotHandled);
    EXPECT_TRUE(EcOps(Log()).empty());
    EXPECT_TRUE(Log().Filter({AccessKind::PortRead, AccessKind::PortWrite}).size() <= 1u)
        << "the unavailable rail does not even wait for the lock";
}

TEST_F(BoardVoltages, GraphicsRailIsInternalWithoutIntegratedGraphics) {
    // A null entry takes the device off the board. The items are then built again, and only the
    // graphics rail drops out of the registered ones.
    Attach({{"pci", {{"0:2.0", nullptr}}}});
    EXPECT_FALSE(IsRegistered(kGraphicsOffset));
    EXPECT_TRUE(IsRegistered(kVrmCore));
}

TEST_F(BoardVoltages, RailInNoKnownModeHasNoValue) {
    // Register 5 is changed after the item was built, so this also shows that a get reads the mode
    // anew.
    Rails().SetRailRegister(3, 5, 0);
    EXPECT_EQ(Get(kCpuInput).result, kResultFailed);
}

}  // namespace
