// The firmware variable mailbox as the board sees it: the record in the "RAMB" buffer at the
// moment of the SMI, the SMI itself, and the simulated firmware's answers from the store.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board/acpi_tables.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "byte_order/little_endian.h"
#include "variable_mailbox.h"

namespace {

using board::Access;
using board::AccessKind;
using nlohmann::json;

// The same GUID is parsed separately by the driver side, here, and by the board side in the tests,
// so the two must name the same variable.
constexpr hal::Guid kSetupGuid = hal::GuidFromRegistry("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
// Address that the "RAMB" name yields in the default profile; the last test checks it against the
// discovery.
constexpr uint64_t kMailbox = 0x3FE00000;

// Fixture for requests that go through the ACPI tables to the mailbox and on to an SMI. What
// discovery learned is kept outside the board, so it is dropped before each test and before each
// change of profile; otherwise a test would use addresses from an earlier board.
class Mailbox : public testing_support::BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        Forget();
    }
    void Forget() {
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
    }
    board::Board& ResetWith(const json& overlay) {
        Forget();
        return Reset(overlay);
    }
    board::VariableStore& Store() { return *Board().Find<board::VariableStore>(); }
    board::AcpiTables& Tables() { return *Board().Find<board::AcpiTables>(); }
    uint8_t SetupByte(uint32_t offset) {
        // The variable must exist, since the lookup result is dereferenced unchecked. An offset
        // past its data throws and fails the test.
        return Store()
            .Find(u"Setup", board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"))
            ->data.at(offset);
    }

    // Stand in for the firmware: keep the record as it is when the SMI arrives, then put
    // `answer` into its value word.
    void SpyOnSmi(uint32_t answer) {
        // Takes value 0x90 on command port 0xB2. Tests that use it turn the simulated mailbox
        // firmware off, so that this handler alone supplies the answer.
        Board().Smi().Register(0xB2, 0x90, [this, answer](board::SmiContext&) {
            seen_.push_back(Board().Memory().ReadBytes(kMailbox, channels::kMailboxRecordSize));
            // Only the value word is changed, so the command word still holds the command and not
            // a status.
            Board().Memory().Write32(kMailbox + channels::kRecordValueField, answer);
        });
    }
    // One copy per SMI, so its size also tells how often the firmware was called.
    std::vector<std::vector<uint8_t>> seen_;
};

std::vector<uint8_t> ExpectedRecord(uint32_t offset, uint32_t size, uint32_t value,
                                    uint32_t command, const hal::Guid& guid,
                                    const std::u16string& name) {
    std::vector<uint8_t> r(channels::kMailboxRecordSize, 0);
    le::Put32(r, 0, offset);
    le::Put32(r, 4, size);
    le::Put32(r, 8, value);
    le::Put32(r, 12, command);
    std::copy(std::begin(guid.bytes), std::end(guid.bytes), r.begin() + 16);
    for (size_t i = 0; i < name.size(); ++i) le::Put16(r, 32 + 2 * i, name[i]);
    return r;
}

TEST_F(Mailbox, SetupReadWritesTheRecordThenRaisesSmi0x90) {
    ResetWith({{"variable_mailbox", {{"enabled", false}}}});
    SpyOnSmi(0xA5);
    // Leftover bytes in the mailbox must not survive. Anything the driver failed to write would
    // show as 0xCC where the expected record has zeros.
    Board().Memory().Write(kMailbox, std::vector<uint8_t>(channels::kMailboxRecordSize, 0xCC));
    Log().Clear();

    EXPECT_EQ(channels::ReadFirmwareVariable(u"Setup", kSetupGuid, 2, 1), 0xA5u);

    ASSERT_EQ(seen_.size(), 1u);
    // Command 0x80000006 asks for a read, and the value word goes out as 0.
    const auto expected = ExpectedRecord(2, 1, 0, 0x80000006, kSetupGuid, u"Setup");
    EXPECT_EQ(seen_[0], expected);
    // Written out by hand because the expected record copies the GUID from the same constant as
    // the request and would hide a parsing mistake. The first three groups are stored lowest byte
    // first, EC87D643 as 43 D6 87 EC, and the last two in reading order.
    const uint8_t guidBytes[16] = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                                   0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
    EXPECT_TRUE(std::equal(std::begin(guidBytes), std::end(guidBytes), seen_[0].begin() + 16));

    // After discovery: the mailbox mapped and released, the SMI, the mailbox mapped again for
    // the copy back.
    auto log =
        Log().Filter({AccessKind::Map, AccessKind::Unmap, AccessKind::PortWrite, AccessKind::Smi});
    // Discovery adds mappings of its own at the front, so only the last six entries are compared,
    // and this check keeps the subtraction within the log.
    ASSERT_GE(log.size(), 6u);
    std::vector<Access> tail(log.end() - 6, log.end());
    EXPECT_EQ(tail[0].kind, AccessKind::Map);
    EXPECT_EQ(tail[0].address, kMailbox);
    EXPECT_EQ(tail[0].width, 0x10000u);
    // The mapping is released before the SMI is raised; the answer is fetched through a new one.
    EXPECT_EQ(tail[1].kind, AccessKind::Unmap);
    EXPECT_EQ(tail[2].kind, AccessKind::PortWrite);
    EXPECT_EQ(tail[2].address, 0xB2u);
    EXPECT_EQ(tail[2].width, 1u);
    EXPECT_EQ(tail[2].value, 0x90u);
    EXPECT_EQ(tail[3].kind, AccessKind::Smi);
    EXPECT_EQ(tail[3].value, 0x90u);
    EXPECT_EQ(tail[3].regs, board::SmiRegisters{});  // a plain port write loads no registers
    EXPECT_EQ(tail[4].kind, AccessKind::Map);
    EXPECT_EQ(tail[4].address, kMailbox);
    EXPECT_EQ(tail[5].kind, AccessKind::Unmap);
    EXPECT_EQ(Log().Count(AccessKind::Smi), 1u);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

// The firmware's only answer to a write is the status it leaves in the command word: the
// record is copied back after the SMI (one mapping of the mailbox) and nothing else follows.
// A firmware that does not serve the request leaves the write command there: not completed.
TEST_F(Mailbox, WriteCopiesTheRecordBackForTheFirmwaresStatus) {
    ResetWith({{"variable_mailbox", {{"enabled", false}}}});
    SpyOnSmi(0);
    Log().Clear();
    channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 0xD2F, 1, 0x1234);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], ExpectedRecord(0xD2F, 1, 0x1234, 0x80000007, kSetupGuid, u"Setup"));
    const auto tail = Log().Filter({AccessKind::Map, AccessKind::Unmap, AccessKind::Smi});
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[tail.size() - 3].kind, AccessKind::Smi);
    EXPECT_EQ(tail[tail.size() - 2].kind, AccessKind::Map);
    EXPECT_EQ(tail[tail.size() - 2].address, kMailbox);
    EXPECT_EQ(tail[tail.size() - 1].kind, AccessKind::Unmap);
    EXPECT_EQ(Log().Entries().back().kind, AccessKind::Unmap);
    EXPECT_FALSE(channels::MailboxLastRequestCompleted());

    // Served: the firmware's status 0 completes the write.
    ResetWith(nullptr);
    channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 2, 1, 1);
    EXPECT_TRUE(channels::MailboxLastRequestCompleted());
    // A field outside the variable is refused by the firmware (status 0x80000002).
    channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 0xFFFFF, 1, 1);
    EXPECT_FALSE(channels::MailboxLastRequestCompleted());
}

TEST_F(Mailbox, LongNameKeepsATerminator) {
    ResetWith({{"variable_mailbox", {{"enabled", false}}}});
    SpyOnSmi(0);
    // 130 characters are more than the name field takes. 119 of them remain, followed by a zero
    // character.
    const std::u16string name(130, u'A');
    channels::ReadFirmwareVariable(name.c_str(), kSetupGuid, 0, 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], ExpectedRecord(0, 1, 0, 0x80000006, kSetupGuid, std::u16string(119, u'A')));
}

TEST_F(Mailbox, FirmwareAnswersFromTheStore) {
    ResetWith(
        {{"variables",
          {{"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
            {{"Setup", {{"bytes", {{"0x10", {0x11, 0x22, 0x33, 0x44}}, {"0xFFF", 0x77}}}}}}}}}});
    struct Case {
        const char16_t* name;
        uint32_t offset, size, value, status;
    } cases[] = {
        {u"Setup", 0x10, 1, 0x11, 0},        {u"Setup", 0x10, 2, 0x2211, 0},
        {u"Setup", 0x10, 4, 0x44332211, 0},  {u"Setup", 0xFFF, 1, 0x77, 0},
        {u"Setup", 0xFFF, 2, 0, 0x80000002},  // past the end of the variable
        {u"Setup", 0x10, 3, 0, 0x80000002},   // not a field width
        {u"Setup2", 0x10, 1, 0, 0x8000000E},  // no such variable
    };
    for (const auto& c : cases) {
        // Bytes combine lowest first, so offset 0x10 with size 2 turns 0x11, 0x22 into 0x2211. A
        // refused request reads as 0.
        EXPECT_EQ(channels::ReadFirmwareVariable(c.name, kSetupGuid, c.offset, c.size), c.value)
            << c.offset;
        // The firmware puts its status where the command was, which is the only place that tells a
        // refused read from a stored 0.
        EXPECT_EQ(Board().Memory().Read32(kMailbox + channels::kRecordCommandField), c.status)
            << c.offset;
    }

    // The write starts at an odd offset, and the bytes on both sides, 0x10 and 0x13, are checked
    // for being left alone.
    channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 0x11, 2, 0xBEEF);
    EXPECT_EQ(SetupByte(0x10), 0x11);
    EXPECT_EQ(SetupByte(0x11), 0xEF);
    EXPECT_EQ(SetupByte(0x12), 0xBE);
    EXPECT_EQ(SetupByte(0x13), 0x44);
    // Four bytes from 0xFFF would pass the end of the variable. The one byte that would still fit
    // is not written either.
    channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 0xFFF, 4, 0);  // refused whole
    EXPECT_EQ(SetupByte(0xFFF), 0x77);
}

TEST_F(Mailbox, DiscoveryIsKeptOnceMailboxAndPortAreKnown) {
    // The first request does the table walk and fills what the second one relies on.
    channels::ReadFirmwareVariable(u"Setup", kSetupGuid, 2, 1);
    Log().Clear();
    channels::ReadFirmwareVariable(u"Setup", kSetupGuid, 2, 1);
    auto maps = Log().Filter({AccessKind::Map});
    ASSERT_EQ(maps.size(), 2u);  // copy in and copy out, no table walk
    EXPECT_EQ(maps[0].address, kMailbox);
    EXPECT_EQ(maps[1].address, kMailbox);
}

struct UnavailableCase {
    const char* what;
    json overlay;
    // False where the request stops before the firmware is called. Where it is true, the SMI is
    // raised but nobody answers.
    bool smiRaised;
    bool rediscovers;  // the table walk runs again for every request
};

TEST_F(Mailbox, WithoutAMailboxReadsGiveZeroAndEveryRequestRepeatsDiscovery) {
    // Discovery is kept only once both the mailbox address and the command port are known. A
    // missing name, missing FADT or zero port therefore repeats the walk, while a mailbox that
    // cannot be mapped or goes unanswered does not.
    const UnavailableCase cases[] = {
        {"RAMB absent", {{"acpi", {{"omit_names", {"RAMB"}}}}}, false, true},
        {"no FADT",
         {{"acpi", {{"rsdt_tables", {"APIC"}}, {"firmware_table_query", false}}}},
         false,
         true},
        {"mailbox cannot be mapped", testing_support::MapFailureProfile(kMailbox, 0x10000), false,
         false},
        {"firmware leaves the record unchanged",
         {{"variable_mailbox", {{"enabled", false}}}},
         true,
         false},
        {"zero SMI command port", {{"acpi", {{"smi_command_port", 0}}}}, false, true},
    };
    // The check after the loop reads the memory left by the last entry, so the zero-port case has
    // to stay at the end of the table.
    for (const auto& c : cases) {
        ResetWith(c.overlay);
        // Puts 1 into the store behind the driver's back, so that a 0 from the read is clearly not
        // the stored byte and a write of 0 that got through would be seen.
        Store().WriteField(u"Setup", board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"), 2,
                           1, 1);
        // The second round shows whether discovery was kept. The log is examined before the write
        // in the same round, which would add entries of its own.
        for (int request = 0; request < 2; ++request) {
            Log().Clear();
            EXPECT_EQ(channels::ReadFirmwareVariable(u"Setup", kSetupGuid, 2, 1), 0u) << c.what;
            EXPECT_EQ(Log().Count(AccessKind::Smi), c.smiRaised ? 1u : 0u) << c.what;
            if (c.rediscovers || request == 0) {
                // A mapping at the RSDT address is the sign that the tables were walked.
                EXPECT_GT(Log().Count(AccessKind::Map, Tables().RsdtAddress()), 0u)
                    << c.what << " request " << request;
            } else {
                EXPECT_EQ(Log().Count(AccessKind::Map, Tables().RsdtAddress()), 0u)
                    << c.what << " request " << request;
            }
            channels::WriteFirmwareVariable(u"Setup", kSetupGuid, 2, 1, 0);
            EXPECT_EQ(SetupByte(2), 1) << c.what;
        }
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u) << c.what;
    }
    // With a zero port the record still reaches the mailbox.
    EXPECT_EQ(Board().Memory().Read32(kMailbox + channels::kRecordCommandField), 0x80000007u);
}

TEST_F(Mailbox, FindMailboxAnswersTheRambValue) {
    EXPECT_EQ(channels::FindMailbox(), kMailbox);
    // The reset also drops the address found a moment ago, without which the missing name would go
    // unnoticed.
    ResetWith({{"acpi", {{"omit_names", {"RAMB"}}}}});
    EXPECT_EQ(channels::FindMailbox(), channels::kMailboxUnavailable);
}

}  // namespace
