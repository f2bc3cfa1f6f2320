// Each channel tells whether its last transaction completed, and counts the ones that did not:
// one table of channel operations on a healthy board and under each fault knob that keeps the
// transaction from completing (or, for a refusal the hardware answers, lets it complete).
#include <functional>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board_fixture.h"
#include "embedded_controller.h"
#include "global_lock.h"
#include "msr.h"
#include "oc_mailbox.h"
#include "smbus.h"
#include "super_io.h"
#include "transaction_record.h"
#include "variable_mailbox.h"

namespace {

using nlohmann::json;

constexpr hal::Guid kSetupGuid = hal::GuidFromRegistry("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

struct Case {
    const char* name;
    json overlay;
    std::function<void()> operation;
    std::function<bool()> lastCompleted;
    bool completed;
};

void EcRead() {
    channels::EcRead(channels::kEc1, 0x14);
}
void EcWrite() {
    channels::EcWrite(channels::kEc2, 0x30, 0x01);
}
void PmicRead() {
    channels::SmbusReadByteData(0x49, 0x21);
}
void PmicProbe() {
    channels::SmbusProbeByteData(0x48, 0x29);  // slot A1 is empty on the default board
}
void OcCapabilities() {
    channels::OcCapabilities caps{};
    uint32_t status = 0;
    channels::GetOcCapabilities(&caps, &status);
}
void SetupRead() {
    channels::ReadFirmwareVariable(u"Setup", kSetupGuid, 2, 1);
}
void SetupWrite() {
    channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 2, 1, 1);
}
void MissingVariableRead() {
    channels::ReadFirmwareVariable(u"NoSuchVariable", kSetupGuid, 0, 1);
}
void SwitchRead() {
    channels::SioReadRegister(0x0D, 0xE1);  // low-speed switches: never all ones
}
void DirectionRead() {
    channels::SioReadRegister(0x09, 0xE0);  // a GPIO direction register: 0xFF after reset
}
void MonitorRead() {
    channels::HwmRead(0x02, 0x00);
}
void FlexRatioRead() {
    hal::ReadMsr(0x194);
}
void MissingMsrRead() {
    hal::ReadMsr(0x1B0);  // not implemented by the part
}
void MissingMsrWrite() {
    hal::WriteMsr(0x1B0, 1);
}

const std::function<bool()> kEc = channels::EcLastTransactionCompleted;
const std::function<bool()> kSmbus = channels::SmbusLastTransactionCompleted;
const std::function<bool()> kOc = channels::OcMailboxLastTransactionCompleted;
const std::function<bool()> kMailbox = channels::MailboxLastRequestCompleted;
const std::function<bool()> kSio = channels::SioLastTransactionCompleted;
const std::function<bool()> kHwm = channels::HwmLastTransactionCompleted;
const std::function<bool()> kMsr = hal::MsrLastAccessCompleted;

// A fault plan whose every draw fails for `device`.
json Plan(const char* device) {
    return {{"faults", {{"devices", {{device, {{"probability", 1.0}}}}}}}};
}

class TransactionRecord : public testing_support::BoardTest {
  protected:
    void Prepare(const json& overlay) {
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        channels::ForgetSmbusBase();
        channels::ForgetGlobalLock();
        Reset(overlay);
    }
};

TEST_F(TransactionRecord, EachChannelTellsWhetherItsLastTransactionCompleted) {
    const Case kCases[] = {
        {"EC read", nullptr, EcRead, kEc, true},
        {"EC write", nullptr, EcWrite, kEc, true},
        {"EC1 absent", {{"ec1", {{"present", false}}}}, EcRead, kEc, false},
        {"EC1 input never taken", {{"ec1", {{"stuck_status", 2}}}}, EcRead, kEc, false},
        {"EC1 busy bit stuck", {{"ec1", {{"stuck_status", 4}}}}, EcRead, kEc, false},
        {"EC1 no output", {{"ec1", {{"no_output", true}}}}, EcRead, kEc, false},
        {"EC2 write, EC2 stuck", {{"ec2", {{"stuck_status", 2}}}}, EcWrite, kEc, false},
        {"PMIC read", nullptr, PmicRead, kSmbus, true},
        {"PMIC not acknowledging",
         {{"smbus", {{"no_acknowledge", {"0x49"}}}}},
         PmicRead,
         kSmbus,
         false},
        {"SMBus in use held", {{"smbus", {{"in_use_held", true}}}}, PmicRead, kSmbus, false},
        {"SMBus bus error", {{"smbus", {{"bus_error", true}}}}, PmicRead, kSmbus, false},
        {"SMBus never completes",
         {{"smbus", {{"never_completes", true}}}},
         PmicRead,
         kSmbus,
         false},
        {"SMBus base unprogrammed",
         {{"smbus", {{"base_unprogrammed", true}}}},
         PmicRead,
         kSmbus,
         false},
        // A probe of an empty slot is answered: nobody is there.
        {"probe of an empty slot", nullptr, PmicProbe, kSmbus, true},
        {"probe, bus error", {{"smbus", {{"bus_error", true}}}}, PmicProbe, kSmbus, false},
        {"OC capabilities", nullptr, OcCapabilities, kOc, true},
        {"OC mailbox stuck busy",
         {{"oc_mailbox", {{"stuck_busy", true}}}},
         OcCapabilities,
         kOc,
         false},
        {"OC answer unstable",
         {{"oc_mailbox", {{"unstable_response", true}}}},
         OcCapabilities,
         kOc,
         false},
        // A refusal is the processor's answer to a completed transaction.
        {"OC command refused",
         {{"oc_mailbox", {{"status", {{"0x01.0", 5}}}}}},
         OcCapabilities,
         kOc,
         true},
        {"variable read", nullptr, SetupRead, kMailbox, true},
        {"variable write", nullptr, SetupWrite, kMailbox, true},
        {"no variable", nullptr, MissingVariableRead, kMailbox, false},
        {"mailbox not served",
         {{"variable_mailbox", {{"enabled", false}}}},
         SetupRead,
         kMailbox,
         false},
        {"no RAMB", {{"acpi", {{"omit_names", {"RAMB"}}}}}, SetupRead, kMailbox, false},
        {"write without RAMB", {{"acpi", {{"omit_names", {"RAMB"}}}}}, SetupWrite, kMailbox, false},
        {"Super I/O read", nullptr, SwitchRead, kSio, true},
        // All ones where the register holds them is an answer.
        {"GPIO direction of all inputs", nullptr, DirectionRead, kSio, true},
        {"Super I/O absent", {{"super_io", {{"present", false}}}}, SwitchRead, kSio, false},
        {"entry key ignored",
         {{"super_io", {{"entry_key_ignored", true}}}},
         SwitchRead,
         kSio,
         false},
        {"monitor read", nullptr, MonitorRead, kHwm, true},
        {"monitor not answering",
         {{"hardware_monitor", {{"no_answer", true}}}},
         MonitorRead,
         kHwm,
         false},
        {"monitor with the chip absent",
         {{"super_io", {{"present", false}}}},
         MonitorRead,
         kHwm,
         false},
        {"MSR read", nullptr, FlexRatioRead, kMsr, true},
        {"MSR the part lacks, read", nullptr, MissingMsrRead, kMsr, false},
        {"MSR the part lacks, write", nullptr, MissingMsrWrite, kMsr, false},
        {"MSR taken from the profile",
         {{"cpu", {{"msr", {{"0x194", nullptr}}}}}},
         FlexRatioRead,
         kMsr,
         false},
        // The fault plan, every draw failing, one device at a time.
        {"plan: EC1 hangs", Plan("ec1"), EcRead, kEc, false},
        {"plan: EC2 hangs", Plan("ec2"), EcWrite, kEc, false},
        {"plan: EC1 failing leaves EC2 alone", Plan("ec1"), EcWrite, kEc, true},
        {"plan: SMBus bus error", Plan("smbus"), PmicRead, kSmbus, false},
        {"plan: SMBus bus error on a probe", Plan("smbus"), PmicProbe, kSmbus, false},
        {"plan: PMIC holds the clock", Plan("pmic"), PmicRead, kSmbus, false},
        {"plan: OC command dropped", Plan("oc_mailbox"), OcCapabilities, kOc, false},
        {"plan: variable request not served", Plan("variable_mailbox"), SetupRead, kMailbox, false},
        {"plan: variable write not served", Plan("variable_mailbox"), SetupWrite, kMailbox, false},
        {"plan: entry key not taken", Plan("super_io"), SwitchRead, kSio, false},
        {"plan: monitor busy at the bank select", Plan("hardware_monitor"), MonitorRead, kHwm,
         false},
        {"plan: MSR access raises #GP", Plan("cpu"), FlexRatioRead, kMsr, false},
        {"plan: CPU failing leaves the monitor alone", Plan("cpu"), MonitorRead, kHwm, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Prepare(c.overlay);
        const uint32_t failedBefore = channels::FailedTransactions();
        const channels::TransactionWatch watch;
        c.operation();
        EXPECT_EQ(c.lastCompleted(), c.completed);
        EXPECT_EQ(watch.AllCompleted(), c.completed);
        EXPECT_EQ(channels::FailedTransactions() - failedBefore, c.completed ? 0u : 1u);
    }
}

TEST_F(TransactionRecord, ALockNotTakenCountsAsNotCompleted) {
    Prepare({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}});
    const channels::TransactionWatch watch;
    EXPECT_EQ(channels::AcquireGlobalLock(3), 0u);
    EXPECT_FALSE(watch.AllCompleted());

    // The firmware takes the lock as the system checks GBL_EN, for longer than the attempts.
    Prepare(Plan("pm1a"));
    const channels::TransactionWatch drawn;
    EXPECT_EQ(channels::AcquireGlobalLock(3000), 0u);
    EXPECT_FALSE(drawn.AllCompleted());

    Prepare(nullptr);
    const channels::TransactionWatch healthy;
    ASSERT_EQ(channels::AcquireGlobalLock(3), 1u);
    channels::ReleaseGlobalLock();
    EXPECT_TRUE(healthy.AllCompleted());
}

// Within a lock sequence, after a transaction that did not complete, only the bank register
// is still written: a lost bank or channel select would send a value to another register.
TEST_F(TransactionRecord, AfterALostTransactionTheSequenceWritesOnlyTheBankRegister) {
    Prepare({{"ec1", {{"no_output", true}}}});
    ASSERT_EQ(channels::AcquireGlobalLock(3), 1u);
    channels::EcRead(channels::kEc1, 0x14);  // no output: not completed
    Log().Clear();
    channels::EcWrite(channels::kEc1, 0x50, 0x03);
    EXPECT_FALSE(channels::EcLastTransactionCompleted());
    EXPECT_TRUE(Log().Filter({board::AccessKind::PortWrite}).empty()) << "no byte of it";
    channels::EcWrite(channels::kEc1, channels::EC_BANK_SELECT, 0);
    EXPECT_EQ(Log().Count(board::AccessKind::PortWrite, 0x66), 1u) << "the bank select goes";
    channels::ReleaseGlobalLock();
    // The next sequence starts afresh.
    ASSERT_EQ(channels::AcquireGlobalLock(3), 1u);
    Log().Clear();
    channels::EcWrite(channels::kEc1, 0x50, 0x03);
    EXPECT_TRUE(channels::EcLastTransactionCompleted());
    EXPECT_EQ(Log().Count(board::AccessKind::PortWrite, 0x62), 2u);
    channels::ReleaseGlobalLock();
}

}  // namespace
