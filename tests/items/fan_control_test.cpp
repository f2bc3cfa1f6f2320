// Group 0x04 fan control: fan modes from the variables, the low-speed switches and DC/PWM
// pins on the Super I/O, the temperature sources on the hardware monitor and EC1, and the
// host temperatures handed to EC1.
#include <gtest/gtest.h>

#include "board/embedded_controller.h"
#include "board/hardware_monitor.h"
#include "board/pch_gpio.h"
#include "board/super_io.h"
#include "board_ops.h"
#include "chains.h"
#include "item_chain_fixture.h"

namespace {

using namespace items;
using nlohmann::json;
using testing_support::EcOps;
using testing_support::HwmOps;
using testing_support::Rd;
using testing_support::RegisterOp;
using testing_support::SioOps;
using testing_support::Wr;

constexpr ItemId kCpuFanPwmDc = 0x04060018;
constexpr ItemId kSysFanPwmDc = 0x04070078;
constexpr ItemId kCpuSwitch = 0x040D001D;
constexpr ItemId kAux1Switch = 0x040D005D;
constexpr ItemId kMultiSource = 0x040D002B;
constexpr ItemId kGpuTemperature = 0x0406002C;
constexpr ItemId kDramTemperature = 0x0406002D;
constexpr ItemId kOtherTemperature = 0x0406002E;

// Sources the hardware monitor has its own codes for, here 28, 1 and 19 in that order. EC1's
// source slots 0x44 to 0x46 stay at 0xFF for them, unlike kGpuTemperature, which takes a slot.
constexpr int32_t kCpu = 0x06030012, kMotherboard = 0x06030020, kChipset = 0x06030022;

// The bytes argument is an object from hex offset to value, such as {"0x1C", 3}, so a case states
// just the bytes it depends on.
json GyreBytes(json bytes) {
    return {
        {"variables",
         {{"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", {{"KeltGyreSetupData", {{"bytes", bytes}}}}}}}};
}
// The lock reads as owned by someone else for good, so an item that has to take it runs through
// all its attempts and gives up.
json LockStuck() {
    return {{"pm1a", {{"lock", {{"stuck_owned", true}}}}}};
}

// Runs the items of the group 0x04 chain against the simulated board. Requests go in through the
// item interface; results are read back both from the device registers, which show the final
// state, and from the log, which shows the order of accesses.
class FanControl : public testing_support::ItemChainTest {
  protected:
    FanControl() : ItemChainTest(kGroup04Chain) {}
    // The size is in bytes and separate from the vector, so a test can claim less than the vector
    // holds. The element type varies because the switches take single bytes and the multi-source
    // item takes 32-bit entries.
    template <class T>
    orkex::Status SetBuffer(ItemId id, std::vector<T>& buffer, uint32_t size) {
        return orkex::Set(Trio(id), WithBuffer(buffer, size));
    }
    // The first entry is the fan number and the rest are source ids. A -1 ends the list early;
    // without one it ends at the buffer size.
    orkex::Status Sources(std::vector<int32_t> entries) {
        return SetBuffer(kMultiSource, entries, static_cast<uint32_t>(entries.size() * 4));
    }

    // The devices are looked up on each call and no reference is kept, so a test may call Attach
    // halfway through and still reach the board's current device.
    board::SuperIo& Sio() { return *Board().Find<board::SuperIo>(); }
    board::HardwareMonitor& Hwm() { return *Board().Find<board::HardwareMonitor>(); }
    board::EmbeddedController& Ec1() { return board::FindEmbeddedController(Board(), 1); }
    // Covers register traffic to these three devices only. Lock attempts and pad reads do not
    // count as a touch.
    bool NoDeviceTouched() {
        return SioOps(Log()).empty() && HwmOps(Log()).empty() && EcOps(Log()).empty();
    }
};

TEST_F(FanControl, GroupRegistersItsItemsInOrder) {
    const ItemId order[] = {0x040600A0, 0x04070010, 0x04070070, 0x04070060, 0x04070050,
                            0x04070040, 0x04070030, 0x04070000, 0x04060018, 0x04070078,
                            0x04070068, 0x04070058, 0x04070048, 0x04070038, 0x04070008,
                            0x040D001D, 0x040D007D, 0x040D006D, 0x040D005D, 0x040D004D,
                            0x040D003D, 0x040D002B, 0x0406002C, 0x0406002D, 0x0406002E};
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(orkex::Registered().size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(orkex::Describe(orkex::Registered()[i]).id, order[i]) << i;
    EXPECT_EQ(orkex::Describe(Trio(0x04070050)).step, 1);
    EXPECT_EQ(orkex::Describe(Trio(0x04070050)).count, 2);
    EXPECT_EQ(orkex::Describe(Trio(kMultiSource)).flags, kFlagAdvanced);
}

// Control 1 and 2 force a mode and ignore the detected one; control 0 follows detection. With
// control 0 and detect 1 the CPU item reads 0 and the system item 1; with detect 0 they read 1 and
// 2. The system item's value is one higher than the CPU item's for the same mode.
TEST_F(FanControl, FanModeFollowsControlAndDetectedMode) {
    struct Case {
        int control, detect;
        int32_t cpu, sys;
    } cases[] = {{0, 1, 0, 1}, {0, 0, 1, 2}, {1, 0, 0, 1}, {2, 1, 1, 2}};
    for (const Case& c : cases) {
        // Both offsets get the same control value so that one row serves both items; the system
        // fan item reads 0x1C.
        json overlay = GyreBytes({{"0x00", c.control}, {"0x1C", c.control}});
        // Added under the same GUID as the control bytes, so the overlay carries both variables.
        overlay["variables"]["EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"]["KeltFanSetupFeatures"] = {
            {"bytes", {{"0x0", c.detect}, {"0x1", c.detect}}}};
        Attach(overlay);
        auto cpu = Get(kCpuFanPwmDc);
        auto sys = Get(kSysFanPwmDc);
        EXPECT_EQ(cpu.result, kResultDone);
        EXPECT_EQ(cpu.value, c.cpu) << c.control << "/" << c.detect;
        EXPECT_EQ(sys.value, c.sys) << c.control << "/" << c.detect;
    }
    EXPECT_EQ(Board().DebugLines().front(), "Group04 Auto detect - GetItem 0x4060018.\r\n");
}

// Control values 0 to 2 select a mode. A 3 gives a failure, not a fallback to the detected mode.
TEST_F(FanControl, ControlByteWithoutAModeIsRefused) {
    Attach(GyreBytes({{"0x1C", 3}}));
    EXPECT_EQ(Get(kSysFanPwmDc).result, kResultFailed);
}

// Reading the switch returns the level of the pad, not the switch bit that a set writes to the
// Super I/O.
TEST_F(FanControl, LowSpeedSwitchReportsTheModeDetectPad) {
    auto* pads = Board().Find<board::PchGpioPads>();
    pads->SetPadLevel(0x08050010, true);
    EXPECT_EQ(Get(kCpuSwitch).value, 1);
    pads->SetPadLevel(0x08050010, false);
    EXPECT_EQ(Get(kCpuSwitch).value, 0);
    EXPECT_EQ(Get(kCpuSwitch).result, kResultDone);
    EXPECT_TRUE(SioOps(Log()).empty());  // no lock, no Super I/O for the detection
}

// The first request byte is the switch state, the second picks PWM (1) or DC (0) when the switch
// is off. Aux1 owns bit 3 (0x08) in both registers, and each is changed by read-modify-write, 0xE1
// before 0x2C.
TEST_F(FanControl, Aux1SwitchOnSetsItsBitAndClearsTheControlBit) {
    std::vector<uint8_t> request{1, 0};
    auto status = SetBuffer(kAux1Switch, request, 2);
    EXPECT_EQ(status.result, kResultDone);
    // A successful set reports its own size, not the 2 bytes passed in; a refused one hands the
    // caller's size back.
    EXPECT_EQ(status.bufferSize, 18u);
    EXPECT_EQ(Sio().Register(0x0D, 0xE1), 0x08);
    EXPECT_EQ(Sio().Register(0x0D, 0x2C) & 0x08, 0);
    EXPECT_EQ(SioOps(Log()), (std::vector<RegisterOp>{Rd(0x0D, 0xE1, 0x00), Wr(0x0D, 0xE1, 0x08),
                                                      Rd(0x0D, 0x2C, 0x08), Wr(0x0D, 0x2C, 0x00)}));
}

// The CPU switch is bit 1, so 0x3F becomes 0x3D and the other headers' bits survive. In the 0xE0
// direction registers a 0 bit is an output and a 1 bit an input.
TEST_F(FanControl, SwitchOffDrivesThePinsForDcOrPwm) {
    Sio().SetRegister(0x0D, 0xE1, 0x3F);
    std::vector<uint8_t> dc{0, 0};
    ASSERT_EQ(SetBuffer(kCpuSwitch, dc, 2).result, kResultDone);
    EXPECT_EQ(Sio().Register(0x0D, 0xE1), 0x3D);
    // Pins 71 (group 7 bit 1) and 3 (group 0 bit 3): outputs at 0.
    EXPECT_EQ(Sio().Register(0x07, 0xE0) & 0x02, 0);
    EXPECT_FALSE(Sio().PinLevel(71));
    EXPECT_EQ(Sio().Register(0x08, 0xE0) & 0x08, 0);
    EXPECT_FALSE(Sio().PinLevel(3));

    std::vector<uint8_t> pwm{0, 1};
    ASSERT_EQ(SetBuffer(kCpuSwitch, pwm, 2).result, kResultDone);
    // PWM drives pin 71 high and releases pin 3, so pin 3 has no driven level to compare.
    EXPECT_TRUE(Sio().PinLevel(71));
    EXPECT_EQ(Sio().Register(0x08, 0xE0) & 0x08, 0x08);  // pin B back to an input
    const auto& lines = Board().DebugLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PWM MODE\r\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DC Mode\r\n"), lines.end());
}

TEST_F(FanControl, SwitchWithoutItsTwoBytesTouchesNothing) {
    std::vector<uint8_t> shortRequest{1};
    auto status = SetBuffer(kAux1Switch, shortRequest, 1);
    EXPECT_EQ(status.result, kResultFailed);
    EXPECT_EQ(status.bufferSize, 1u);
    // The size alone is acceptable here; it is the absent buffer that must cause the refusal.
    status = orkex::Set(Trio(kAux1Switch), {.bufferSize = 2});  // no buffer
    EXPECT_EQ(status.result, kResultFailed);
    EXPECT_TRUE(Log().Entries().empty() || NoDeviceTouched());
    EXPECT_EQ(Sio().Register(0x0D, 0xE1), 0x00);
}

// An EC-supplied source needs both chips: the monitor's bank for the fan gets a code in its low
// five bits, and EC1 gets code 36 in its first source slot, 0xFF in the two unused ones, and bit 0
// of 0x5A set to follow it.
TEST_F(FanControl, OneEcSuppliedSourceOnFan1) {
    ASSERT_EQ(Sources({1, kGpuTemperature, -1}).result, kResultDone);
    EXPECT_EQ(Hwm().Register(0x01, 0x00) & 0x1F, 11);
    EXPECT_EQ(EcOps(Log()), (std::vector<RegisterOp>{
                                Wr(0, 0xFF, 0x00), Wr(0, 0x43, 1), Wr(0, 0x47, 0xFF),
                                Wr(0, 0x48, 0), Wr(0, 0x49, 0), Wr(0, 0x44, 36), Wr(0, 0x45, 0xFF),
                                Wr(0, 0x46, 0xFF), Rd(0, 0x5A, 0x00), Wr(0, 0x5A, 0x01)}));
    // Logical device 7 register 0x28 bit 4 is clear for the whole change.
    auto sio = SioOps(Log());
    // Guards the indexed access below: the hold takes a read and a write to clear the bit, and
    // another pair to set it again.
    ASSERT_GE(sio.size(), 4u);
    EXPECT_EQ(sio[1], Wr(0x07, 0x28, 0x00));
    EXPECT_EQ(sio.back(), Wr(0x07, 0x28, 0x10));
    // The same source on the pump's bank is code 31.
    Log().Clear();
    ASSERT_EQ(Sources({6, kGpuTemperature}).result, kResultDone);
    EXPECT_EQ(Hwm().Register(0x0B, 0x00) & 0x1F, 31);
}

// Fan 0 lives in monitor bank 2, not bank 0. The three codes go to registers 0x00, 0x1D and 0x1E,
// and bit 0 of 0x1F turns on the use of several sources.
TEST_F(FanControl, ThreeBoardSourcesOnFan0) {
    // Bits 7:5 are preset so that a write of the whole byte would show: motherboard code 1 must
    // give 0xE1, not 0x01.
    Hwm().SetRegister(0x02, 0x1D, 0xE0);
    ASSERT_EQ(Sources({0, kCpu, kMotherboard, kChipset}).result, kResultDone);
    EXPECT_EQ(Hwm().Register(0x02, 0x00) & 0x1F, 28);
    EXPECT_EQ(Hwm().Register(0x02, 0x1D), 0xE1);  // the field only
    EXPECT_EQ(Hwm().Register(0x02, 0x1E) & 0x1F, 19);
    EXPECT_EQ(Hwm().Register(0x02, 0x1F) & 0x01, 1);
    auto ec = EcOps(Log());
    // The slice leaves out the bank select and the 0x43 write in front and the 0x5A access behind,
    // keeping the slot writes.
    EXPECT_EQ(std::vector<RegisterOp>(ec.begin() + 2, ec.begin() + 8),
              (std::vector<RegisterOp>{Wr(0, 0x47, 0xFF), Wr(0, 0x48, 0), Wr(0, 0x49, 0),
                                       Wr(0, 0x44, 0xFF), Wr(0, 0x45, 0xFF), Wr(0, 0x46, 0xFF)}));
    EXPECT_EQ(ec.back().value & 0x01, 0);
}

// An unknown id does not fail the set. It takes filler code 10, as does the third slot, for which
// no source was given: 0xA0 with 10 in the field is 0xAA.
TEST_F(FanControl, UnknownFirstSourceOnThePumpTakesTheFillerCode) {
    Hwm().SetRegister(0x0B, 0x00, 0xA0);
    ASSERT_EQ(Sources({6, 0x12345678, kCpu}).result, kResultDone);
    EXPECT_EQ(Hwm().Register(0x0B, 0x00), 0xAA);  // filler 10, bits 7:5 kept
    EXPECT_EQ(Hwm().Register(0x0B, 0x1D) & 0x1F, 28);
    EXPECT_EQ(Hwm().Register(0x0B, 0x1E) & 0x1F, 10);
}

// Only the bits outside the field are checked: 0x41 must keep its 0x40, whatever code the unknown
// id ends up as.
TEST_F(FanControl, UnknownSingleSourceStaysInsideTheField) {
    Hwm().SetRegister(0x01, 0x00, 0x41);
    ASSERT_EQ(Sources({1, 0x7777}).result, kResultDone);
    EXPECT_EQ(Hwm().Register(0x01, 0x00) & 0xE0, 0x40);
}

// An empty list is a success with nothing to do, while a bad fan number is a failure. Entries
// count only when all four bytes fit: with 7 bytes the source at offset 4 is cut off.
TEST_F(FanControl, MultiSourceBuffersThatChangeNothing) {
    struct Case {
        std::vector<int32_t> entries;
        uint32_t size;
        int32_t result;
    } cases[] = {
        {{1}, 4, kResultDone},             // only the fan number
        {{-1, 1, kCpu}, 12, kResultDone},  // ended at once
        {{1, kCpu}, 7, kResultDone},       // the source is not wholly inside
        {{7, kCpu}, 8, kResultFailed},     // no such fan
        {{0x20, kCpu}, 8, kResultFailed},
    };
    for (auto& c : cases) {
        Log().Clear();
        EXPECT_EQ(SetBuffer(kMultiSource, c.entries, c.size).result, c.result) << c.entries[0];
        EXPECT_TRUE(NoDeviceTouched()) << c.entries[0];
    }
    Log().Clear();
    EXPECT_EQ(orkex::Set(Trio(kMultiSource), {.bufferSize = 8}).result, kResultFailed);
    EXPECT_TRUE(NoDeviceTouched());
}

// Two or three sources are combined, but four are too many and only the first is used: chipset
// code 19 goes in and the several-sources bit stays clear.
TEST_F(FanControl, FiveEntriesAreOneSource) {
    ASSERT_EQ(Sources({2, kChipset, kCpu, kCpu, kCpu}).result, kResultDone);
    EXPECT_EQ(Hwm().Register(0x03, 0x00) & 0x1F, 19);
    EXPECT_EQ(Hwm().Register(0x03, 0x1F) & 0x01, 0);
    EXPECT_EQ(Board().DebugLines().back(), "FanId = 2, Source1 = 0x6030022.\r\n");
}

TEST_F(FanControl, MultiSourceWithoutTheLockFailsAndChangesNothing) {
    Attach(LockStuck());
    // Taken after Attach so that only the set is timed, on the board's own clock. The limit of
    // 2100 * 1000 us is 2.1 s, about twice the expected wait.
    const uint64_t start = Board().Clock().NowUs();
    EXPECT_EQ(Sources({1, kGpuTemperature}).result, kResultFailed);
    EXPECT_TRUE(NoDeviceTouched());
    // 1000 attempts of about 1 ms.
    EXPECT_LE(Board().Clock().NowUs() - start, 2100u * 1000u);
}

// Probability 1.0 makes the named device fail each time, so the outcome does not depend on chance.
json Plan(const char* device) {
    return {{"faults", {{"devices", {{device, {{"probability", 1.0}}}}}}}};
}

// A Super I/O chip that does not take its key answers all ones: the switch register never
// holds them, so the set fails and writes nothing back, and the header's drive stays.
TEST_F(FanControl, SwitchSetOnAChipThatDoesNotAnswerFailsAndWritesNothing) {
    // The same failure reached in two ways, as a property of the chip and through the fault plan;
    // both must look alike to the item.
    const json kOverlays[] = {
        {{"super_io", {{"entry_key_ignored", true}}}},
        Plan("super_io"),
    };
    for (const json& overlay : kOverlays) {
        SCOPED_TRACE(overlay.dump());
        Attach(overlay);
        std::vector<uint8_t> on{1, 0};
        EXPECT_EQ(SetBuffer(kAux1Switch, on, 2).result, kResultFailed);
        EXPECT_EQ(SioOps(Log()), (std::vector<RegisterOp>{Rd(0x0D, 0xE1, 0xFF)}));
        // Register() shows what the chip really holds, 0x00, while the item's own read in the log
        // got 0xFF.
        EXPECT_EQ(Sio().Register(0x0D, 0xE1), 0x00);
        EXPECT_EQ(Sio().Register(0x0D, 0x2C), 0x08);
        Log().Clear();
        std::vector<uint8_t> dc{0, 0};
        EXPECT_EQ(SetBuffer(kCpuSwitch, dc, 2).result, kResultFailed);
        EXPECT_EQ(SioOps(Log()), (std::vector<RegisterOp>{Rd(0x0D, 0xE1, 0xFF)}));
        EXPECT_EQ(Sio().Register(0x07, 0xE0), 0xFF) << "pin 71 still an input";
    }
}

// A temperature-source change on a chip or monitor that did not answer: the set fails, no
// source register is written, and EC1 is given no source (only its bank register, and the
// follow register read); the source-change hold is set again where it was cleared.
TEST_F(FanControl, SourceChangeOnAChipOrMonitorThatDoesNotAnswerFails) {
    // Even when the monitor fails in between, the hold bit is cleared and then set again. If the
    // Super I/O itself reads 0xFF, the set ends at that first read and EC1 is not reached at all.
    const std::vector<RegisterOp> kHoldAndRelease{Rd(0x07, 0x28, 0x10), Wr(0x07, 0x28, 0x00),
                                                  Rd(0x07, 0x28, 0x00), Wr(0x07, 0x28, 0x10)};
    const std::vector<RegisterOp> kEcBankOnly{Wr(0, 0xFF, 0x00), Rd(0, 0x5A, 0x00)};
    struct Case {
        const char* name;
        json overlay;
        std::vector<RegisterOp> sio, ec;
    } cases[] = {
        {"key ignored", {{"super_io", {{"entry_key_ignored", true}}}}, {Rd(0x07, 0x28, 0xFF)}, {}},
        {"plan: key not taken", Plan("super_io"), {Rd(0x07, 0x28, 0xFF)}, {}},
        {"monitor not answering",
         {{"hardware_monitor", {{"no_answer", true}}}},
         kHoldAndRelease,
         kEcBankOnly},
        {"plan: monitor busy", Plan("hardware_monitor"), kHoldAndRelease, kEcBankOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(c.overlay);
        // Saved after Attach, so the comparison is against the value this case's board started
        // with.
        const uint8_t ecSource = Ec1().Register(0, 0x44);
        EXPECT_EQ(Sources({1, kGpuTemperature, -1}).result, kResultFailed);
        EXPECT_EQ(SioOps(Log()), c.sio);
        EXPECT_TRUE(HwmOps(Log()).empty());
        EXPECT_EQ(EcOps(Log()), c.ec);
        EXPECT_EQ(Hwm().Register(0x01, 0x00), 0x01);
        EXPECT_EQ(Hwm().BankSelect(), 0x80);
        EXPECT_EQ(Ec1().Register(0, 0x44), ecSource);
        EXPECT_EQ(Sio().Register(0x07, 0x28), 0x10);
    }
}

// There is no reading to return until the host has set one, hence the failed first get.
TEST_F(FanControl, TemperatureInputGoesToEc1Bank1) {
    EXPECT_EQ(Get(kGpuTemperature).result, kResultFailed);
    ASSERT_EQ(Set(kGpuTemperature, 45).result, kResultDone);
    EXPECT_EQ(Get(kGpuTemperature).value, 45);
    EXPECT_EQ(Ec1().Register(1, 0x14), 45);
    // The bank is chosen by writing register 0xFF, and the logged operations carry 0 in their
    // first field even while bank 1 is selected. Bank 0 is put back at the end.
    EXPECT_EQ(EcOps(Log()),
              (std::vector<RegisterOp>{Wr(0, 0xFF, 1), Wr(0, 0x14, 45), Wr(0, 0xFF, 0)}));
    // A reading past one byte is sent as the hottest the register holds.
    ASSERT_EQ(Set(kDramTemperature, 300).result, kResultDone);
    EXPECT_EQ(Ec1().Register(1, 0x15), 0xFF);
    // The get returns the limited value, not the 300 that was passed in.
    EXPECT_EQ(Get(kDramTemperature).value, 255);
}

// The value is stored even though it never reaches EC1, so a get returns 50 after a set that was
// not carried out. The result is "not handled", where a source change without the lock reports a
// failure.
TEST_F(FanControl, TemperatureInputIsKeptWhenTheLockIsNot) {
    Attach(LockStuck());
    auto status = Set(kGpuTemperature, 50);
    EXPECT_EQ(status.result, kResultNotHandled);
    EXPECT_TRUE(EcOps(Log()).empty());
    EXPECT_EQ(Get(kGpuTemperature).value, 50);
}

// Unlike the GPU input, this one answers without an earlier set.
TEST_F(FanControl, OtherTemperatureIsAlways99) {
    auto status = Get(kOtherTemperature);
    EXPECT_EQ(status.result, kResultDone);
    EXPECT_EQ(status.value, 99);
}

}  // namespace
