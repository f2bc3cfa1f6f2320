// Super I/O configuration sequences, hardware-monitor banks and GPIO pins as the chip on the
// board sees them.
#include <gtest/gtest.h>

#include "board/hardware_monitor.h"
#include "board/super_io.h"
#include "board_fixture.h"
#include "port_ops.h"
#include "super_io.h"

namespace {

using nlohmann::json;
using testing_support::PortOp;
using testing_support::PortOps;
using testing_support::R;
using testing_support::W;

// A write to the index port picks a register, and the data port then reads or writes it.
constexpr uint16_t kIndex = 0x2E;
constexpr uint16_t kData = 0x2F;

// The whole configuration sequence for one register: enter, select, access, leave.
std::vector<PortOp> Sequence(uint8_t ldn, uint8_t reg, PortOp access) {
    // Two 0x87 bytes open the configuration mode, index 0x07 selects the logical device, and 0xAA
    // closes the mode. There is room for a single data access, so a read-modify-write done inside
    // one sequence has to be spelled out by the test.
    return {W(kIndex, 0x87), W(kIndex, 0x87), W(kIndex, 0x07), W(kData, ldn),
            W(kIndex, reg),  access,          W(kIndex, 0xAA)};
}

// Keeps the parts in the order given, so the result also checks that one sequence is closed before
// the next opens.
std::vector<PortOp> Concat(std::initializer_list<std::vector<PortOp>> parts) {
    std::vector<PortOp> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class SuperIoTest : public testing_support::BoardTest {
  protected:
    // Reaches the chip model directly, so a test can set up or inspect registers without going
    // through the configuration mode.
    board::SuperIo& Chip() { return *Board().Find<board::SuperIo>(); }
    board::HardwareMonitor& Monitor() { return *Board().Find<board::HardwareMonitor>(); }
};

TEST_F(SuperIoTest, RegisterReadIsOneWholeConfigurationSequence) {
    Chip().SetRegister(0x0D, 0xE1, 0x5A);
    Log().Clear();
    EXPECT_EQ(channels::SioReadRegister(0x0D, 0xE1), 0x5A);
    EXPECT_EQ(PortOps(Log()), Sequence(0x0D, 0xE1, R(kData, 0x5A)));
    EXPECT_FALSE(Chip().InConfigMode());
    // The device selection outlives the exit key, so code that skipped selecting its device would
    // work on the one used last.
    EXPECT_EQ(Chip().SelectedLogicalDevice(), 0x0D);
}

TEST_F(SuperIoTest, SetAndClearBitsReadModifyWriteInsideOneSequence) {
    Chip().SetRegister(0x07, 0x28, 0x13);
    Log().Clear();
    channels::SioClearBits(0x07, 0x28, 0x10);
    channels::SioSetBits(0x0D, 0xE1, 0x08);
    // Clearing 0x10 in 0x13 leaves 0x03, and setting 0x08 in 0x00 gives 0x08. Read and write share
    // one index selection, so the mode is not left between them.
    EXPECT_EQ(PortOps(Log()),
              Concat({{W(kIndex, 0x87), W(kIndex, 0x87), W(kIndex, 0x07), W(kData, 0x07),
                       W(kIndex, 0x28), R(kData, 0x13), W(kData, 0x03), W(kIndex, 0xAA)},
                      {W(kIndex, 0x87), W(kIndex, 0x87), W(kIndex, 0x07), W(kData, 0x0D),
                       W(kIndex, 0xE1), R(kData, 0x00), W(kData, 0x08), W(kIndex, 0xAA)}}));
    EXPECT_EQ(Chip().Register(0x07, 0x28), 0x03);
    EXPECT_EQ(Chip().Register(0x0D, 0xE1), 0x08);
}

TEST_F(SuperIoTest, Pin27AsOutputAtLevel1) {
    // Bit 2 is set beforehand to show that activation adds bit 0 and keeps the rest: 0x04 becomes
    // 0x05.
    Chip().SetRegister(0x09, 0x30, 0x04);
    Log().Clear();
    OemLib::ConfigSioGpio(27, 0, 1);
    // Group 2: LDN 9, activation 0x01, direction 0xE0 (all inputs after reset), data 0xE1.
    EXPECT_EQ(PortOps(Log()),
              Concat({Sequence(0x09, 0x30, R(kData, 0x04)), Sequence(0x09, 0x30, W(kData, 0x05)),
                      Sequence(0x09, 0xE0, R(kData, 0xFF)), Sequence(0x09, 0xE0, W(kData, 0x7F)),
                      Sequence(0x09, 0xE1, R(kData, 0x00)), Sequence(0x09, 0xE1, W(kData, 0x80))}));
    EXPECT_EQ(Chip().Register(0x09, 0x30), 0x05);
    EXPECT_TRUE(Chip().PinLevel(27));
    EXPECT_EQ(Board().DebugLines().back(),
              "OemLib::ConfigSioGpio, Pin = 27, InOut = 0, Level = 1.\r\n");
}

TEST_F(SuperIoTest, InputPinSetsOnlyItsDirectionBitAndReadsTheOutsideLevel) {
    Reset({{"super_io", {{"pin_levels", {{"71", 1}}}}}});
    // Starting from all outputs makes the one bit that changes visible: pin 71 is bit 1, so the
    // register ends at 0x02.
    channels::SioWriteRegister(0x07, 0xE0, 0x00);  // group 7 all outputs
    OemLib::ConfigSioGpio(71, 1, 0);
    EXPECT_EQ(Chip().Register(0x07, 0xE0), 0x02);
    auto data = channels::SioGpioGroupRegisters(7);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->ldn, 0x07);
    EXPECT_EQ(data->dataRegister, 0xE1);
    // The level argument was 0, yet the bit reads 1, because an input pin reports the level
    // applied from outside.
    EXPECT_EQ(channels::SioReadRegister(data->ldn, data->dataRegister) & 0x02, 0x02);
    // Groups end at 9, and a group without registers gives an empty optional.
    EXPECT_FALSE(channels::SioGpioGroupRegisters(10).has_value());
}

TEST_F(SuperIoTest, InvalidPinsAreRefusedWithoutPortAccess) {
    // The pins break one limit each: 18 and 29 have a bit digit above 7, while 100 and 255 have
    // valid digits, 0 and 5, but groups 10 and 25.
    for (uint8_t pin : {18, 29, 100, 255}) {
        Log().Clear();
        Board().ClearDebugLines();
        OemLib::ConfigSioGpio(pin, 0, 1);
        EXPECT_TRUE(PortOps(Log()).empty()) << int(pin);
        // The refusal is the second line of the call's output, so the lines are cleared for each
        // pin to keep the index fixed.
        ASSERT_EQ(Board().DebugLines().size(), 2u);
        EXPECT_EQ(Board().DebugLines()[1], "Pin Number over 7 or Pin Group over 9.\r\n");
    }
}

TEST_F(SuperIoTest, BitWriteTakesOnlyBitZeroOfTheValue) {
    struct Case {
        uint8_t before, bit, value, after;
    } cases[] = {
        {0xFF, 3, 2, 0xF7},  // 2 is an even level: the bit clears, bit 4 is not touched
        {0x00, 3, 3, 0x08},
        {0x00, 7, 0xFF, 0x80},
        {0xAA, 0, 1, 0xAB},
    };
    // Without the mask, value 3 at bit 3 would shift to 0x18 and set bit 4 as well; the expected
    // 0x08 rules that out.
    for (const Case& c : cases) {
        Chip().SetRegister(0x0B, 0xF0, c.before);
        channels::SioWriteBit(0x0B, 0xF0, c.bit, c.value);
        EXPECT_EQ(Chip().Register(0x0B, 0xF0), c.after) << int(c.bit) << " " << int(c.value);
    }
}

TEST_F(SuperIoTest, ChipIgnoresEverythingOutsideTheConfigurationMode) {
    Chip().SetRegister(0x0D, 0xE1, 0x11);
    auto poke = [](uint16_t port, uint8_t value) {
        // Writes single bytes straight to the ports, because the channel functions would send the
        // full key themselves.
        board::Board::Current().PortWrite(port, value, 1);
    };
    // No key, a lone 0x87, and a 0x87 broken by another index byte: all dropped.
    for (const auto& prefix : std::vector<std::vector<uint8_t>>{{}, {0x87}, {0x87, 0x07, 0x87}}) {
        // The key counts only as two 0x87 bytes in a row, and the 0x07 that follows also breaks a
        // lone first byte.
        for (uint8_t b : prefix) poke(kIndex, b);
        poke(kIndex, 0x07);
        poke(kData, 0x0D);
        poke(kIndex, 0xE1);
        poke(kData, 0x99);
        EXPECT_FALSE(Chip().InConfigMode());
        EXPECT_EQ(Chip().Register(0x0D, 0xE1), 0x11);
        EXPECT_EQ(Board().PortRead(kData, 1), 0xFFu);
        // Ends each round with the exit key, so no round can depend on the mode the previous one
        // left.
        poke(kIndex, 0xAA);
    }
    // After the exit key the registers are closed again.
    channels::SioWriteRegister(0x0D, 0xE1, 0x22);
    // The sequence before this one had selected register 0xE1, so a data write that still got
    // through would show there as 0x33.
    poke(kData, 0x33);
    EXPECT_EQ(Chip().Register(0x0D, 0xE1), 0x22);
}

TEST_F(SuperIoTest, AbsentChipReadsAllOnesAndKeepsNothing) {
    Reset({{"super_io", {{"present", false}}}});
    EXPECT_EQ(channels::SioReadRegister(0x07, 0x28), 0xFF);
    channels::SioWriteRegister(0x07, 0x28, 0x00);
    // The model still holds 0x10, so neither the 0xFF that was read nor the 0x00 that was written
    // touched it.
    EXPECT_EQ(Chip().Register(0x07, 0x28), 0x10);
    EXPECT_EQ(channels::HwmRead(2, 0x00), 0xFF);
}

// A chip that did not take the key reads all ones: from a register that never holds them
// the read-modify-write writes nothing back and the sequence still leaves; from a GPIO
// direction register (0xFF after reset) the read is an answer.
TEST_F(SuperIoTest, AllOnesFromARegisterThatNeverHoldsThemIsNoAnswer) {
    Reset({{"super_io", {{"entry_key_ignored", true}}}});
    Log().Clear();
    // Treating the 0xFF as data would write 0xFF back and set all eight bits instead of one.
    channels::SioSetBits(0x0D, 0xE1, 0x08);
    EXPECT_FALSE(channels::SioLastTransactionCompleted());
    EXPECT_EQ(PortOps(Log()), (std::vector<PortOp>{W(kIndex, 0x87), W(kIndex, 0x87),
                                                   W(kIndex, 0x07), W(kData, 0x0D), W(kIndex, 0xE1),
                                                   R(kData, 0xFF), W(kIndex, 0xAA)}));
    Log().Clear();
    // Activation uses separate read and write sequences, so an unanswered read shows up as a
    // missing second sequence.
    channels::SioActivate(0x09, 0x01);
    EXPECT_FALSE(channels::SioLastTransactionCompleted());
    EXPECT_EQ(PortOps(Log()), Sequence(0x09, 0x30, R(kData, 0xFF))) << "no write sequence";
    EXPECT_EQ(channels::SioReadRegister(0x09, 0xE0), 0xFF);
    // The flag describes the latest transaction only, so this read replaces the failure recorded
    // just before.
    EXPECT_TRUE(channels::SioLastTransactionCompleted());
}

// A bank select the monitor did not answer writes neither the bank nor the register.
TEST_F(SuperIoTest, UnansweredBankSelectTouchesNoRegister) {
    Reset({{"hardware_monitor", {{"no_answer", true}}}});
    Log().Clear();
    channels::HwmWrite(5, 0x1F, 0x01);
    EXPECT_FALSE(channels::HwmLastTransactionCompleted());
    EXPECT_EQ(channels::HwmRead(2, 0x00), 0xFF);
    // The write and the read each stop after fetching the bank register 0x4E, which leaves two
    // accesses per call. Going on would have merged the bank into 0xFF and then used a register in
    // an unknown bank.
    EXPECT_EQ(PortOps(Log()), (std::vector<PortOp>{W(0x295, 0x4E), R(0x296, 0xFF), W(0x295, 0x4E),
                                                   R(0x296, 0xFF)}));
    EXPECT_EQ(Monitor().BankSelect(), 0x80);
    EXPECT_EQ(Monitor().Register(5, 0x1F), 0x00);
}

TEST_F(SuperIoTest, MonitorWriteSelectsTheBankKeepingTheHighNibble) {
    // Starts in bank 3 with bit 7 set. Selecting bank 5 replaces the low nibble only: 0x83 & 0xF0
    // | 5 = 0x85.
    Monitor().SetRegister(0, 0x4E, 0x83);
    Log().Clear();
    channels::HwmWrite(5, 0x1F, 0x01);
    EXPECT_EQ(PortOps(Log()),
              (std::vector<PortOp>{W(0x295, 0x4E), R(0x296, 0x83), W(0x295, 0x4E), W(0x296, 0x85),
                                   W(0x295, 0x1F), W(0x296, 0x01)}));
    EXPECT_EQ(Monitor().BankSelect(), 0x85);
    EXPECT_EQ(Monitor().Register(5, 0x1F), 0x01);
    // Bank 3 was selected before the call, so a write that skipped the bank change would have
    // landed here.
    EXPECT_EQ(Monitor().Register(3, 0x1F), 0x00);
    EXPECT_EQ(channels::HwmRead(2, 0x00), 0x1C);  // the profile's bank 2
    // The read leaves its own bank selected and does not restore bank 5, so each access has to
    // select the bank it needs.
    EXPECT_EQ(Monitor().BankSelect(), 0x82);
}

}  // namespace
