// Group 0x06: the sensors' readings from the board's sensor window and EC1, their
// descriptors as adjusted from the firmware settings, and the lock around EC1.
#include <gtest/gtest.h>

#include "board/embedded_controller.h"
#include "board/pm1a_event_block.h"
#include "board/sensor_window.h"
#include "item_fixture.h"

namespace {

using board::Access;
using board::AccessKind;
using nlohmann::json;

constexpr uint32_t kCpu = 0x06030012;
constexpr uint32_t kVrm = 0x06030021;
constexpr uint32_t kTSensor = 0x06030024;
constexpr uint32_t kCpuFan = 0x06040013;
constexpr uint32_t kCpuOptFan = 0x06040050;
constexpr uint32_t kChassisFan1 = 0x06040051;
constexpr uint32_t kChassisFan3 = 0x06040059;
constexpr uint32_t kAioPump = 0x0604005F;
constexpr uint32_t kCoreVoltage = 0x06020011;
constexpr uint32_t kSaVoltage = 0x06020091;
constexpr uint32_t kL2Voltage = 0x0602008F;
constexpr uint32_t kVccgt = 0x060200AB;

// The default board without the readings that follow the clock.
json StillBoard(json overlay = json::object()) {
    overlay["sensor_window"]["signals"] = json::array();
    return overlay;
}

class Sensors : public testing_support::ItemGroupTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        Build(items::kGroup06Chain, StillBoard());
    }
    board::SensorWindow& Window() { return *Board().Find<board::SensorWindow>(); }
    board::EmbeddedController& Ec1() { return board::FindEmbeddedController(Board(), 1); }
    orkex::Descriptor Describe(uint32_t id) { return orkex::Describe(Trio(id)); }
};

TEST_F(Sensors, GroupRegistersItsItemsInOrder) {
    const uint32_t kOrder[] = {0x060600A0,   kCpu,         0x06030015, 0x06030020, kVrm,
                               0x06030022,   kTSensor,     kCpuFan,    kCpuOptFan, kChassisFan1,
                               0x06040055,   kChassisFan3, 0x0604005D, 0x0604005E, kAioPump,
                               kCoreVoltage, 0x06020083,   kL2Voltage, 0x06020090, kSaVoltage,
                               0x06020092,   kVccgt};
    ASSERT_EQ(orkex::Registered().size(), std::size(kOrder));
    for (size_t i = 0; i < std::size(kOrder); ++i)
        EXPECT_EQ(orkex::Describe(orkex::Registered()[i]).id, kOrder[i]) << i;
    EXPECT_EQ(Get(0x060600A0).value, 3);
    // Read-only: a set is not supported.
    EXPECT_EQ(Set(kCpu, 500).result, 2);
}

// Worked readings: the bytes on the board and what the item answers.
TEST_F(Sensors, ReadingsConvertTheBoardsBytes) {
    struct WindowCase {
        uint32_t id;
        uint8_t reg;
        std::vector<uint8_t> bytes;  // from reg on
        int32_t expected;
    };
    const WindowCase kWindow[] = {
        {kCpu, 0x71, {0xC4}, -3000},        {kCpu, 0x71, {0xFB}, -50},
        {kCpu, 0x71, {0x2D}, 450},          {kCpu, 0x71, {0xC1}, -3000},
        {kCpu, 0x71, {0xC8}, -560},         {kCpuFan, 0x3C, {0x00, 0xA4}, 0},  // 164 RPM
        {kCpuFan, 0x3C, {0x00, 0xA5}, 165}, {kAioPump, 0x46, {0x0A, 0x28}, 2600},
        {kCoreVoltage, 0x00, {100}, 888},  // 800 mV * 1009 / 909
        {kSaVoltage, 0x0D, {60}, 960},     // 480 mV doubled
        {kL2Voltage, 0x0B, {69}, 1104},    // 16 mV per count, no divider
    };
    for (const WindowCase& c : kWindow) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " byte " << int(c.bytes[0]));
        for (size_t i = 0; i < c.bytes.size(); ++i)
            Window().SetRegister(static_cast<uint8_t>(c.reg + i), c.bytes[i]);
        const orkex::Status status = Get(c.id);
        EXPECT_EQ(status.result, 1);
        EXPECT_EQ(status.value, c.expected);
    }

    struct EcCase {
        uint32_t id;
        uint8_t bank;
        uint8_t reg;
        std::vector<uint8_t> bytes;
        int32_t expected;
    };
    const EcCase kEc[] = {
        {kVrm, 0, 0x33, {0xD8}, -3000},
        {kVrm, 0, 0x33, {0xCD}, -3000},
        {kVrm, 0, 0x33, {0xCE}, -500},
        {kTSensor, 1, 0x09, {0x1E}, 300},
        {kCpuOptFan, 0, 0xB0, {0x06, 0x72}, 1650},
        {kVccgt, 3, 0x0E, {0x01, 0x90}, 1389},  // 400 counts: 1251 mV, then * 1009 / 909
        {kVccgt, 3, 0x0E, {0xFD, 0x90}, 1389},  // only the low 10 bits count
    };
    for (const EcCase& c : kEc) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " byte " << int(c.bytes[0]));
        for (size_t i = 0; i < c.bytes.size(); ++i)
            Ec1().SetRegister(c.bank, static_cast<uint8_t>(c.reg + i), c.bytes[i]);
        const orkex::Status status = Get(c.id);
        EXPECT_EQ(status.result, 1);
        EXPECT_EQ(status.value, c.expected);
    }
}

struct PortByte {
    uint16_t port;
    uint32_t value;
};

void ExpectEcWrites(const board::AccessLog& log, std::initializer_list<PortByte> expected) {
    std::vector<Access> writes;
    for (const Access& a : log.Filter({AccessKind::PortWrite})) {
        if (a.address == 0x62 || a.address == 0x66)
            writes.push_back(a);
    }
    ASSERT_EQ(writes.size(), expected.size());
    size_t i = 0;
    for (const PortByte& e : expected) {
        EXPECT_EQ(writes[i].address, e.port) << i;
        EXPECT_EQ(writes[i].value, e.value) << i;
        ++i;
    }
}

// EC1 temperature: bank 0, the sensor enable bits OR-ed into register 0x41, the row's bank,
// the reading, bank 0 again.
TEST_F(Sensors, Ec1TemperatureSequence) {
    Ec1().SetRegister(0, 0x41, 0x40);
    Ec1().SetRegister(1, 0x09, 0x23);
    EXPECT_EQ(Get(kTSensor).value, 350);
    ExpectEcWrites(Log(), {{0x66, 0x91},
                           {0x62, 0xFF},
                           {0x62, 0x00},  // bank 0
                           {0x66, 0x90},
                           {0x62, 0x41},  // read 0x41
                           {0x66, 0x91},
                           {0x62, 0x41},
                           {0x62, 0x5F},  // write it with 0x1F
                           {0x66, 0x91},
                           {0x62, 0xFF},
                           {0x62, 0x01},  // bank 1
                           {0x66, 0x90},
                           {0x62, 0x09},  // the reading
                           {0x66, 0x91},
                           {0x62, 0xFF},
                           {0x62, 0x00}});
    EXPECT_EQ(Ec1().Register(0, 0x41), 0x5F);
    EXPECT_EQ(Board().Find<board::Pm1aEventBlock>()->LockWord(), 0u);
}

// "VCCGT Voltage" leaves EC1 on bank 0 before it lets the lock go.
TEST_F(Sensors, VccgtReadRestoresBankZero) {
    EXPECT_EQ(Get(kVccgt).value, 1389);  // the default board's 0x01, 0x90
    ExpectEcWrites(Log(), {{0x66, 0x91},
                           {0x62, 0xFF},
                           {0x62, 0x03},
                           {0x66, 0x90},
                           {0x62, 0x0E},
                           {0x66, 0x90},
                           {0x62, 0x0F},
                           {0x66, 0x91},
                           {0x62, 0xFF},
                           {0x62, 0x00}});
    EXPECT_EQ(Ec1().SelectedBank(), 0);
    EXPECT_EQ(Board().Find<board::Pm1aEventBlock>()->LockWord(), 0u);
}

// Lock held by the firmware: every EC1 reading and every fan speed gives up after its 3000
// attempts without touching EC1 or the window, leaving `result` for the wrapper (-1); window
// temperatures and voltages need no lock.
TEST_F(Sensors, LockHeldLeavesEcReadingsAndFanSpeedsUnanswered) {
    Build(items::kGroup06Chain, StillBoard({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}}));
    for (uint32_t id : {kVrm, kTSensor, kCpuFan, kCpuOptFan, kVccgt}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        Log().Clear();
        const uint64_t sleeps = Board().Clock().Sleeps();
        orkex::Status passed{};
        passed.value = 12345;
        const orkex::Status status = orkex::Get(Trio(id), passed);
        EXPECT_EQ(status.result, -1);
        EXPECT_EQ(status.value, 12345);
        EXPECT_EQ(Board().Clock().Sleeps() - sleeps, 3000u);
        for (const Access& a : Log().Filter({AccessKind::PortRead, AccessKind::PortWrite})) {
            EXPECT_TRUE(a.address < 0x62 || a.address > 0x66) << std::hex << a.address;
            EXPECT_TRUE(a.address < 0x0A00 || a.address > 0x0AFF) << std::hex << a.address;
        }
    }
    EXPECT_EQ(Get(kCpu).result, 1);
    EXPECT_EQ(Get(kCoreVoltage).result, 1);
}

// EC1 absent: every input wait times out and every byte reads 0xFF. The temperature stops
// after the read of the enable register that did not complete (10 timed-out waits of 4 s:
// the bank write's six, the read's four) instead of writing back what it never read. Nothing
// was read: the readings fail and the value passed in stays (not the -1.0 degree, 3551 mV and
// 65535 RPM the 0xFF bytes would convert to).
TEST_F(Sensors, EcAbsentFailsTheEcReadingsAfterTheWaits) {
    Build(items::kGroup06Chain, StillBoard({{"ec1", {{"present", false}}}}));
    const uint64_t start = Board().Clock().NowUs();
    orkex::Status passed{};
    passed.value = 12345;
    const orkex::Status status = orkex::Get(Trio(kVrm), passed);
    const uint64_t elapsed = Board().Clock().NowUs() - start;
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.value, 12345);
    EXPECT_GE(elapsed, 10 * 4000000ull);
    EXPECT_LE(elapsed, 10 * (4000000ull + 1000));
    for (items::ItemId id : {kVccgt, kCpuOptFan}) {
        const orkex::Status other = orkex::Get(Trio(id), passed);
        EXPECT_EQ(other.result, 0) << std::hex << id;
        EXPECT_EQ(other.value, 12345) << std::hex << id;
    }
    EXPECT_EQ(Get(kCpu).result, 1);  // the window readings do not involve EC1
}

TEST_F(Sensors, DescriptorsFollowTheFirmwareSettings) {
    // Default board: "CpuTempMaxLimit" 100, fan 0 low limit 3, fans 1 to 5 low limit 2, fan 6
    // low limit 5, chassis fan 3's header reported unused (2), fans 1 and 2 in use (1).
    orkex::Descriptor cpu = Describe(kCpu);
    EXPECT_EQ(cpu.defaultValue, 1000);
    EXPECT_EQ(cpu.upper, 1300);
    EXPECT_EQ(cpu.count, 951);
    EXPECT_EQ(cpu.lower, 350);
    EXPECT_EQ(Describe(kCpuFan).minimum, 400u);
    EXPECT_EQ(Describe(kCpuOptFan).minimum, 400u);  // also fan 0
    EXPECT_EQ(Describe(kChassisFan1).minimum, 300u);
    EXPECT_EQ(Describe(kAioPump).minimum, 600u);
    EXPECT_EQ(Describe(kChassisFan3).flags, 0x60000000u);
    EXPECT_EQ(Describe(kChassisFan1).flags, 0x20000000u);
    EXPECT_EQ(Describe(kVccgt).flags, 0x20000000u);

    // A limit under 5 degrees would put the upper limit below the lower one: the table's
    // scale stays. Without the graphics device the graphics rail is hidden.
    Build(items::kGroup06Chain, StillBoard({{"variables",
                                             {{"4034591C-48EA-4CDC-864F-E7CB61CFD0F2",
                                               {{"CpuTempMaxLimit", {{"bytes", {{"0", 3}}}}}}}}},
                                            {"pci", {{"0:2.0", nullptr}}}}));
    cpu = Describe(kCpu);
    EXPECT_EQ(cpu.defaultValue, 750);
    EXPECT_EQ(cpu.count, 701);
    EXPECT_EQ(cpu.upper, 1050);
    EXPECT_EQ(Describe(kVccgt).flags, 0x60000000u);

    Build(items::kGroup06Chain, StillBoard({{"variables",
                                             {{"4034591C-48EA-4CDC-864F-E7CB61CFD0F2",
                                               {{"CpuTempMaxLimit", {{"bytes", {{"0", 5}}}}}}}}}}));
    cpu = Describe(kCpu);
    EXPECT_EQ(cpu.count, 1);
    EXPECT_EQ(cpu.upper, 350);
}

// The default board's fans speed up with the virtual clock (900 to 1450 RPM in 30 s).
TEST_F(Sensors, FanSpeedsFollowTheClock) {
    Build(items::kGroup06Chain);
    const int32_t early = Get(kCpuFan).value;
    Board().Clock().SleepMs(30000);
    EXPECT_EQ(Get(kCpuFan).value, 1450);
    EXPECT_GE(early, 900);
    EXPECT_LT(early, 1000);
    EXPECT_EQ(Get(kCpuOptFan).value, 1650);
}

}  // namespace
