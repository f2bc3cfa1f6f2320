// The simulated SMBus host's register semantics, driven port by port as a driver would.
#include <gtest/gtest.h>

#include "board/ddr5_pmic.h"
#include "board/hardware_monitor.h"
#include "board/smbus_host.h"
#include "board/super_io.h"
#include "board_fixture.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

constexpr uint16_t kBase = 0xEFA0;

class SmbusHostTest : public testing_support::BoardTest {
  protected:
    uint8_t In(uint8_t reg) { return static_cast<uint8_t>(Board().PortRead(kBase + reg, 1)); }
    void Out(uint8_t reg, uint8_t value) { Board().PortWrite(kBase + reg, value, 1); }
    void StartByteData(uint8_t address, uint8_t command) {
        Out(0x03, command);
        Out(0x04, address);
        Out(0x02, 0x48);
    }
};

TEST_F(SmbusHostTest, InUseIsASemaphore) {
    EXPECT_EQ(In(0x00) & 0x40, 0x00);  // found clear: now taken
    EXPECT_EQ(In(0x00) & 0x40, 0x40);
    EXPECT_EQ(In(0x00) & 0x40, 0x40);
    Out(0x00, 0xBF);  // clears everything else
    EXPECT_EQ(In(0x00) & 0x40, 0x40);
    Out(0x00, 0x40);
    EXPECT_EQ(In(0x00) & 0x40, 0x00);
}

TEST_F(SmbusHostTest, TransactionCompletesAfterTheSetStatusReads) {
    Reset({{"smbus", {{"status_reads_to_complete", 3}}}});
    In(0x00);
    StartByteData(0x49 << 1 | 1, 0x2B);
    EXPECT_EQ(In(0x02) & 0x40, 0x00);  // start reads 0
    EXPECT_EQ(In(0x00), 0x41);
    EXPECT_EQ(In(0x00), 0x41);
    EXPECT_EQ(In(0x00), 0x42);
    EXPECT_EQ(In(0x05), 0x42);  // the PMIC's register 0x2B
    Out(0x00, 0x02);            // write 1 to clear
    EXPECT_EQ(In(0x00), 0x40);
}

TEST_F(SmbusHostTest, ErrorsAndKill) {
    struct Case {
        json overlay;
        uint8_t address;
        uint8_t status;
    } cases[] = {
        {json::object(), 0x48 << 1 | 1, 0x44},  // empty slot: device error
        {{{"smbus", {{"no_acknowledge", {"0x4B"}}}}}, 0x4B << 1 | 1, 0x44},
        {{{"smbus", {{"bus_error", true}}}}, 0x49 << 1 | 1, 0x48},
    };
    for (const Case& c : cases) {
        Reset(c.overlay);
        In(0x00);
        StartByteData(c.address, 0x29);
        In(0x00);
        EXPECT_EQ(In(0x00), c.status) << c.overlay.dump();
    }
    Reset({{"smbus", {{"never_completes", true}}}});
    StartByteData(0x49 << 1 | 1, 0x29);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(In(0x00) & 0x01, 0x01);
    Out(0x02, 0x02);  // kill
    EXPECT_EQ(In(0x00) & 0x11, 0x10);
}

TEST_F(SmbusHostTest, PortsFollowTheBaseAddressRegister) {
    Reset({{"pci", {{"0:31.4", {{"0x20", "0x0000F041"}}}}}});
    EXPECT_EQ(Board().Find<board::SmbusHost>()->IoBase(), 0xF040);
    EXPECT_EQ(Board().PortRead(0xF040, 1) & 0x40, 0x00u);
    EXPECT_EQ(Board().PortRead(kBase, 1), 0xFFu);
    Reset({{"smbus", {{"base_unprogrammed", true}}}});
    EXPECT_EQ(Board().Find<board::SmbusHost>()->IoBase(), 0);
    EXPECT_EQ(Board().Memory().Read32(0xC00FC020), 0u);
}

TEST_F(SmbusHostTest, ProfileRefusesPmicsOffTheirAddresses) {
    EXPECT_THROW(board::Board::FromJson({{"pmic", {{"modules", {{"0x50", json::object()}}}}}}),
                 board::ProfileError);
    auto made = board::Board::FromJson({{"pmic", {{"modules", {{"0x49", nullptr}}}}}});
    EXPECT_EQ(made->Find<board::Ddr5Pmics>()->At(0x49), nullptr);
    EXPECT_NE(made->Find<board::Ddr5Pmics>()->At(0x4B), nullptr);
}

}  // namespace

namespace {

// Super I/O, hardware monitor and PMIC registers stay while the board stays powered, and
// return to the profile's values on a power cycle.
TEST(SuperIoSmbusState, RegistersSurviveBetweenRunsUntilPowerCycle) {
    const testing_support::ScopedDir scoped(testing_support::MakeTempDir("sio-state"));
    const std::string& dir = scoped.Path();
    {
        auto board = board::Board::MakeDefault();
        board->Find<board::SuperIo>()->SetRegister(0x0D, 0xE1, 0x08);
        board->Find<board::SuperIo>()->SetRegister(0x07, 0x28, 0x00);
        board->Find<board::HardwareMonitor>()->SetRegister(0x0B, 0x1E, 0x0A);
        board->Find<board::Ddr5Pmics>()->At(0x4B)->SetRegister(0x21, 0x7A);
        board->SaveState(dir);
    }
    {
        auto board = board::Board::MakeDefault();
        board->LoadState(dir);
        EXPECT_EQ(board->Find<board::SuperIo>()->Register(0x0D, 0xE1), 0x08);
        EXPECT_EQ(board->Find<board::SuperIo>()->Register(0x07, 0x28), 0x00);
        EXPECT_EQ(board->Find<board::HardwareMonitor>()->Register(0x0B, 0x1E), 0x0A);
        EXPECT_EQ(board->Find<board::HardwareMonitor>()->BankSelect(), 0x80);
        EXPECT_EQ(board->Find<board::Ddr5Pmics>()->At(0x4B)->Register(0x21), 0x7A);
        EXPECT_EQ(board->Find<board::Ddr5Pmics>()->At(0x49)->Register(0x21), 0x78);
        EXPECT_EQ(board->InspectRead("pmic", 0x4B21), std::optional<uint64_t>(0x7A));
    }
    {
        auto board = board::Board::MakeDefault();
        board->LoadState(dir, false);
        board->PowerCycle();
        EXPECT_EQ(board->Find<board::SuperIo>()->Register(0x07, 0x28), 0x10);
        EXPECT_EQ(board->Find<board::Ddr5Pmics>()->At(0x4B)->Register(0x21), 0x78);
    }
}

}  // namespace
