// The simulated PM1a event block with the firmware's lock owner, and EC1/EC2, driven byte by
// byte through the board's ports as the host would drive them.
#include <gtest/gtest.h>

#include "board/acpi_tables.h"
#include "board/embedded_controller.h"
#include "board/pm1a_event_block.h"
#include "board_fixture.h"

namespace {

using board::EmbeddedController;
using board::Pm1aEventBlock;
using nlohmann::json;

// Two simulated devices are driven with single port accesses while the virtual clock is moved by
// hand. `Pm1aDevice` covers the status and enable registers, the SMI enable register at offset
// 0x30 and the firmware's hold on the lock; `EcDevice` covers the embedded controller's byte
// protocol, banks, hooks, faults and saved state. Nothing happens between two accesses unless the
// clock advances, so each test decides exactly when a byte is taken or a lock released. `Reset`
// applies a profile and starts a scenario.
constexpr uint16_t kPm1a = 0x1800;
constexpr uint16_t kEc1Data = 0x62;
constexpr uint16_t kEc1Command = 0x66;

class Pm1aDevice : public testing_support::BoardTest {
  protected:
    // Looks the device up on every call instead of keeping a reference, so tests can go on using
    // it after `Reset`.
    Pm1aEventBlock& Pm1a() { return *Board().Find<Pm1aEventBlock>(); }
    uint8_t In(uint16_t port) { return static_cast<uint8_t>(Board().PortRead(port, 1)); }
    void Out(uint16_t port, uint8_t value) { Board().PortWrite(port, value, 1); }
};

TEST_F(Pm1aDevice, StatusIsWriteOneToClearAndEnableIsReadWrite) {
    Reset({{"pm1a", {{"status", "0x0131"}, {"enable", "0x0120"}}}});
    // Status is the low half of the dword and enable the high half.
    EXPECT_EQ(Board().PortRead(kPm1a, 4), 0x01200131u);
    // Writing a one clears that bit: 0x0131 without 0x20 is 0x0111. The byte write to the next
    // port does the same for bit 8 and leaves 0x0011.
    Out(kPm1a, 0x20);  // clears GBL_STS only
    EXPECT_EQ(Pm1a().Status(), 0x0111);
    Out(kPm1a + 1, 0x01);
    EXPECT_EQ(Pm1a().Status(), 0x0011);
    Out(kPm1a, 0x00);  // zeros clear nothing
    EXPECT_EQ(Pm1a().Status(), 0x0011);
    // Enable takes the byte as written, and only the addressed half: 0x0120 becomes 0x0100.
    Out(kPm1a + 2, 0x00);
    EXPECT_EQ(Pm1a().Enable(), 0x0100);
    EXPECT_EQ(In(kPm1a + 3), 0x01);
    // One write with two meanings: the low half 0x0011 clears the status bits still set, and the
    // high half 0x0020 replaces the enable value.
    Board().PortWrite(kPm1a, 0x00200011, 4);  // dword: clear status bits, set the enables
    EXPECT_EQ(Pm1a().Status(), 0x0000);
    EXPECT_EQ(Pm1a().Enable(), 0x0020);
}

TEST_F(Pm1aDevice, BiosReleaseBitIsARequestThatReadsZero) {
    Reset({{"pm1a", {{"smi_enable", "0x2003"}}}});
    EXPECT_EQ(Board().PortRead(kPm1a + 0x30, 4), 0x2003u);
    // 0x83 is the current low byte 0x03 plus the release bit 0x80. The bit is counted as a request
    // and not stored, and the high byte 0x20 is untouched by a byte write.
    Out(kPm1a + 0x30, 0x83);
    EXPECT_EQ(Pm1a().BiosReleaseRequests(), 1u);
    EXPECT_EQ(In(kPm1a + 0x30), 0x03);
    EXPECT_EQ(Pm1a().SmiEnable(), 0x2003u);
}

TEST_F(Pm1aDevice, FirmwareReleasesAsVirtualTimePasses) {
    Reset({{"pm1a", {{"lock", {{"firmware_hold_ms", 5}}}}}});
    EXPECT_EQ(Pm1a().LockWord(), Pm1aEventBlock::GL_OWNED);
    Board().Clock().SleepMs(4);
    EXPECT_TRUE(Pm1a().FirmwareOwnsLock());
    // A waiter asks for it; the release then raises GBL_STS and, with GBL_EN set, an SCI.
    Pm1a().SetLockWord(Pm1aEventBlock::GL_OWNED | Pm1aEventBlock::GL_PENDING);
    Board().Clock().SleepMs(1);
    EXPECT_FALSE(Pm1a().FirmwareOwnsLock());
    EXPECT_EQ(Pm1a().LockWord(), 0u);
    EXPECT_EQ(Pm1a().Status() & Pm1aEventBlock::PM1_STS_GBL_STS, Pm1aEventBlock::PM1_STS_GBL_STS);
    EXPECT_EQ(Pm1a().SciRequests(), 1u);

    Reset({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}});
    Board().Clock().SleepMs(100000);
    EXPECT_EQ(Pm1a().LockWord(), Pm1aEventBlock::GL_OWNED);
}

TEST_F(Pm1aDevice, LockEnableComesOnAfterItsTime) {
    Reset({{"pm1a", {{"gbl_en_after_ms", 30}}}});
    // Bit 21 of the dword is bit 5 of the enable half, GBL_EN.
    EXPECT_EQ(Board().PortRead(kPm1a, 4) & (1u << 21), 0u);
    Board().Clock().SleepMs(29);
    EXPECT_EQ(Board().PortRead(kPm1a, 4) & (1u << 21), 0u);
    Board().Clock().SleepMs(1);
    EXPECT_EQ(Board().PortRead(kPm1a, 4) & (1u << 21), 1u << 21);
}

TEST_F(Pm1aDevice, NoLockTableAndNoPm1aBlock) {
    // Combines both settings: a stuck owner must be tolerated even when there is no lock word to
    // hold.
    Reset({{"pm1a", {{"lock", {{"table_address_zero", true}, {"stuck_owned", true}}}}}});
    const auto& tables = *Board().Find<board::AcpiTables>();
    // Offset 36 of the FADT holds the address of the FACS, the table in which the lock word lives.
    EXPECT_EQ(Board().Memory().Read32(tables.FadtAddress() + 36), 0u);
    EXPECT_EQ(Pm1a().LockWordAddress(), 0u);

    Reset({{"acpi", {{"pm1a_event_block", 0}}}});
    // A zero address means there is no block, so ports 0 and 0x30 must not be claimed as if 0 were
    // the base, and the usual base stays free too.
    EXPECT_EQ(Board().Ports().Owner(0), nullptr);
    EXPECT_EQ(Board().Ports().Owner(0x30), nullptr);
    EXPECT_EQ(Board().Ports().Owner(kPm1a), nullptr);
}

class EcDevice : public testing_support::BoardTest {
  protected:
    EmbeddedController& Ec1() { return board::FindEmbeddedController(Board(), 1); }
    uint8_t In(uint16_t port) { return static_cast<uint8_t>(Board().PortRead(port, 1)); }
    void Out(uint16_t port, uint8_t value) { Board().PortWrite(port, value, 1); }
    // Write a byte and let the controller take it.
    void Send(uint16_t port, uint8_t value) {
        Out(port, value);
        Board().Clock().AdvanceUs(1000);
    }
    uint8_t ReadRegister(uint8_t reg) {
        Send(kEc1Command, EmbeddedController::RD_EC);
        Send(kEc1Data, reg);
        EXPECT_EQ(In(kEc1Command) & EmbeddedController::EC_SC_OBF, 1);
        return In(kEc1Data);
    }
    void WriteRegister(uint8_t reg, uint8_t value) {
        Send(kEc1Command, EmbeddedController::WR_EC);
        Send(kEc1Data, reg);
        Send(kEc1Data, value);
    }
};

TEST_F(EcDevice, InputBufferStaysFullForTheByteBusyTime) {
    Reset({{"ec1", {{"byte_busy_us", 500}}}});
    Out(kEc1Command, EmbeddedController::RD_EC);
    EXPECT_EQ(In(kEc1Command), EmbeddedController::EC_SC_IBF);
    Board().Clock().AdvanceUs(499);
    EXPECT_EQ(In(kEc1Command), EmbeddedController::EC_SC_IBF);
    Board().Clock().AdvanceUs(1);
    EXPECT_EQ(In(kEc1Command), 0);
    Out(kEc1Data, 0x10);
    Board().Clock().AdvanceUs(500);
    EXPECT_EQ(In(kEc1Command), EmbeddedController::EC_SC_OBF);
    In(kEc1Data);  // reading the data port empties the output buffer
    EXPECT_EQ(In(kEc1Command), 0);
}

TEST_F(EcDevice, BankRegisterSelectsTheRegisterFile) {
    Reset({{"ec1", {{"banks", {{"0", {{"0x14", 7}}}, {"1", {{"0x14", "0x2D"}}}}}}}});
    EXPECT_EQ(ReadRegister(0x14), 7);
    // Register 0xFF selects the bank and belongs to none, so it reads back 1 while bank 1 is
    // active.
    WriteRegister(0xFF, 1);
    EXPECT_EQ(Ec1().SelectedBank(), 1);
    EXPECT_EQ(ReadRegister(0xFF), 1);
    EXPECT_EQ(ReadRegister(0x14), 0x2D);
    WriteRegister(0x14, 0x30);
    EXPECT_EQ(Ec1().Register(1, 0x14), 0x30);
    EXPECT_EQ(Ec1().Register(0, 0x14), 7);
}

TEST_F(EcDevice, HooksSupplyReadsAndSeeWrites) {
    std::vector<uint8_t> written;
    // The hook receives the stored byte, and the host sees what the hook returns.
    Ec1().OnRead(0, 0xB4, [this](uint8_t stored) {
        return static_cast<uint8_t>(stored + Board().Clock().NowMs());
    });
    // Bank 7 has no device of its own (bank 4 belongs to the VRM controller).
    Ec1().OnWrite(7, 0x03, [&written](uint8_t value) { written.push_back(value); });
    Ec1().SetRegister(0, 0xB4, 0x10);
    Board().Clock().AdvanceUs(5000);
    EXPECT_EQ(ReadRegister(0xB4), 0x10 + 7);  // 5 ms plus the two bytes' 1 ms each
    WriteRegister(0xFF, 7);
    WriteRegister(0x03, 0x21);
    // Only the hooked register is reported; the bank switch before it is not.
    EXPECT_EQ(written, std::vector<uint8_t>{0x21});
    EXPECT_EQ(Ec1().Register(7, 0x03), 0x21);
    // A register takes one hook for each direction, so a second device cannot silently replace the
    // first.
    EXPECT_THROW(Ec1().OnWrite(7, 0x03, [](uint8_t) {}), std::logic_error);
    EXPECT_THROW(Ec1().OnRead(0, 0xB4, [](uint8_t v) { return v; }), std::logic_error);
}

TEST_F(EcDevice, UnknownCommandAndStrayDataAreIgnored) {
    Ec1().SetRegister(0, 0x20, 0x55);
    Send(kEc1Command, 0x80);  // the ACPI read command is not this controller's
    Send(kEc1Data, 0x20);
    EXPECT_EQ(In(kEc1Command), 0);
    // With no command pending, a data byte has no meaning and produces no output.
    Send(kEc1Data, 0x20);
    EXPECT_EQ(In(kEc1Command), 0);
    // A proper read works straight afterwards, so the ignored bytes left no half-finished command
    // behind.
    EXPECT_EQ(ReadRegister(0x20), 0x55);
}

TEST_F(EcDevice, FaultKnobs) {
    Reset({{"ec1", {{"present", false}}}});
    EXPECT_EQ(In(kEc1Command), 0xFF);
    EXPECT_EQ(In(kEc1Data), 0xFF);

    for (int stuck : {2, 4}) {
        Reset({{"ec1", {{"stuck_status", stuck}}}});
        WriteRegister(0x10, 0x99);
        EXPECT_EQ(In(kEc1Command), stuck);
        EXPECT_EQ(Ec1().Register(0, 0x10), 0);  // the hung controller took nothing
    }

    Reset({{"ec1", {{"no_output", true}, {"banks", {{"0", {{"0x10", 5}}}}}}}});
    Send(kEc1Command, EmbeddedController::RD_EC);
    Send(kEc1Data, 0x10);
    EXPECT_EQ(In(kEc1Command), 0);
    WriteRegister(0x11, 6);  // writes still land
    EXPECT_EQ(Ec1().Register(0, 0x11), 6);
}

TEST_F(EcDevice, BadProfileValuesNameTheirKey) {
    try {
        Reset({{"ec2", {{"banks", {{"1", {{"0xFF", 1}}}}}}}});
        FAIL() << "register 0xFF is the bank register, not a register-file byte";
    } catch (const board::ProfileError& e) {
        EXPECT_NE(std::string(e.what()).find("ec2.banks.1.0xFF"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Reset({{"ec1", {{"stuck_status", 256}}}}), board::ProfileError);
}

// A board that stays powered keeps the controller's registers and bank between runs.
TEST_F(EcDevice, VolatileStateRoundTrip) {
    // Devices behind the controller seed registers of their own when they attach.
    const size_t seeded = Ec1().SaveVolatile()["registers"].size();
    WriteRegister(0xFF, 7);  // a bank no device of the board claims
    WriteRegister(0x03, 0x21);
    const nlohmann::json saved = Ec1().SaveVolatile();
    EXPECT_EQ(saved["bank"], 7);
    // The bank is saved under its own key, so switching it adds no register entry and the count
    // grows by one.
    EXPECT_EQ(saved["registers"].size(), seeded + 1);  // only what differs from power-on

    // Starts from a fresh board, so what is found below can only come from `LoadVolatile`.
    Reset();
    // `LoadVolatile` reads from a profile node, so the saved JSON is wrapped in a profile first.
    board::Profile holder = board::Profile::Load(nlohmann::json{{"saved", saved}});
    Ec1().LoadVolatile(holder.Root().Child("saved"));
    EXPECT_EQ(Ec1().SelectedBank(), 7);
    EXPECT_EQ(Ec1().Register(7, 0x03), 0x21);
    EXPECT_EQ(ReadRegister(0x03), 0x21);
    // The address is the bank in the high byte and the register in the low one, here 0x703; 0xFF
    // alone stands for the bank register.
    EXPECT_EQ(Ec1().InspectRead("ec1", 7 << 8 | 0x03), 0x21u);
    EXPECT_EQ(Ec1().InspectRead("ec1", 0xFF), 7u);
    EXPECT_FALSE(Ec1().InspectRead("ec2", 0x03));
    // Writes to bank 1 while bank 7 stays selected, without going through the ports.
    EXPECT_TRUE(Ec1().InspectWrite("ec1", 1 << 8 | 0x14, 0x2D));
    EXPECT_EQ(Ec1().Register(1, 0x14), 0x2D);
}

}  // namespace
