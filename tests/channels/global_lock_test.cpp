// The ACPI global lock as the board sees it: the PM1a port accesses in order, the FACS
// mapping, the lock word the simulated firmware shares, and the sleeps between attempts.
#include <gtest/gtest.h>

#include "acpi.h"
#include "board/acpi_tables.h"
#include "board/pm1a_event_block.h"
#include "board_fixture.h"
#include "global_lock.h"

namespace {

using board::Access;
using board::AccessKind;
using nlohmann::json;

constexpr uint16_t kPm1a = 0x1800;

class GlobalLock : public testing_support::BoardTest {
  protected:
    void SetUp() override { ResetWith(nullptr); }
    board::Board& ResetWith(const json& overlay) {
        hal::ForgetAcpiDiscovery();
        channels::ForgetGlobalLock();
        board::Board& b = Reset(overlay);
        start_ = b.Clock().NowUs();
        sleeps_ = b.Clock().Sleeps();
        return b;
    }
    board::Pm1aEventBlock& Pm1a() { return *Board().Find<board::Pm1aEventBlock>(); }
    uint64_t Sleeps() const {
        return const_cast<GlobalLock*>(this)->Board().Clock().Sleeps() - sleeps_;
    }
    uint64_t ElapsedUs() { return Board().Clock().NowUs() - start_; }
    std::vector<Access> PortAccesses() {
        return Log().Filter({AccessKind::PortRead, AccessKind::PortWrite});
    }
    // Mappings of the page that holds the FACS.
    size_t FacsMappings() {
        const uint64_t page = Board().Find<board::AcpiTables>()->FacsAddress() & ~0xFFFull;
        size_t n = 0;
        for (const Access& a : Log().Filter({AccessKind::Map})) n += a.address == page;
        return n;
    }

  private:
    uint64_t start_ = 0;
    uint64_t sleeps_ = 0;
};

TEST_F(GlobalLock, FreeWordBecomesOwnedInOneExchange) {
    ASSERT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 1u);
    EXPECT_EQ(Pm1a().LockWord(), 0x2u);  // owned
    EXPECT_EQ(Sleeps(), 0u);
    // GBL_EN is checked with one dword read; the FACS is mapped for 24 bytes and released.
    auto ports = PortAccesses();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].kind, AccessKind::PortRead);
    EXPECT_EQ(ports[0].address, kPm1a);
    EXPECT_EQ(ports[0].width, 4u);
    auto maps = Log().Filter({AccessKind::Map, AccessKind::Unmap});
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].width, 24u);  // the FACS up to the global lock word
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);

    // Release of a word without Pending writes no port.
    Log().Clear();
    channels::ReleaseGlobalLock();
    EXPECT_EQ(Pm1a().LockWord(), 0u);
    EXPECT_TRUE(PortAccesses().empty());
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

// The firmware owns the word from power-on for 5 ms. The first attempt sets Pending (3), the
// next ones find 3 and keep it; the firmware's release clears the word during a sleep, the
// attempt after it finds 0 where it expected 3 and takes that as the new old value, and the
// one after that takes the lock: seven attempts, six sleeps.
TEST_F(GlobalLock, LockHeldByFirmwareForFiveMsIsTakenAfterItsRelease) {
    ResetWith({{"pm1a", {{"lock", {{"firmware_hold_ms", 5}}}}}});
    ASSERT_EQ(Pm1a().LockWord(), 0x2u);  // owned
    ASSERT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 1u);
    EXPECT_EQ(Pm1a().LockWord(), 0x2u);  // owned
    EXPECT_FALSE(Pm1a().FirmwareOwnsLock());
    EXPECT_EQ(Sleeps(), 6u);
    // The firmware saw Pending at its release and raised the global-lock event.
    EXPECT_TRUE(Pm1a().Status() & board::Pm1aEventBlock::PM1_STS_GBL_STS);
    EXPECT_EQ(Pm1a().SciRequests(), 1u);
    channels::ReleaseGlobalLock();
    EXPECT_EQ(Pm1a().LockWord(), 0u);
}

TEST_F(GlobalLock, StuckLockIsTriedExactlyCountTimesAndNotReleased) {
    for (uint32_t count : {channels::kItemLockAttempts, channels::kFanLockAttempts, 1u}) {
        SCOPED_TRACE(count);
        ResetWith({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}});
        EXPECT_EQ(channels::AcquireGlobalLock(count), 0u);
        // One 1 ms sleep after every failed attempt, no tick-count spinning.
        EXPECT_EQ(Sleeps(), count);
        EXPECT_EQ(ElapsedUs(), uint64_t{count} * 1000);
        // Still the firmware's, with the request for it left in Pending; the system wrote no
        // PM1 or chipset port and left no mapping behind.
        EXPECT_EQ(Pm1a().LockWord(), 0x3u);  // owned and pending
        EXPECT_TRUE(Pm1a().FirmwareOwnsLock());
        EXPECT_EQ(Log().Count(AccessKind::PortWrite), 0u);
        EXPECT_EQ(Pm1a().BiosReleaseRequests(), 0u);
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
    }
}

// With Pending set the release raises GBL_EN, clears GBL_STS alone (PM1 status is
// write-1-to-clear and its other bits belong to the OS) and requests the BIOS release.
TEST_F(GlobalLock, ReleaseWithPendingWritesThePm1PortsInOrder) {
    ResetWith({{"pm1a", {{"status", "0x0121"}, {"enable", "0x0120"}, {"smi_enable", "0x3"}}}});
    ASSERT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 1u);
    Pm1a().SetLockWord(channels::GLOBAL_LOCK_OWNED | channels::GLOBAL_LOCK_PENDING);
    Log().Clear();
    channels::ReleaseGlobalLock();

    struct Expected {
        AccessKind kind;
        uint16_t port;
        uint32_t value;
    };
    constexpr Expected kSequence[] = {
        {AccessKind::PortRead, kPm1a + 2, 0x20},     {AccessKind::PortWrite, kPm1a + 2, 0x20},
        {AccessKind::PortWrite, kPm1a, 0x20},        {AccessKind::PortRead, kPm1a + 0x30, 0x03},
        {AccessKind::PortWrite, kPm1a + 0x30, 0x83},
    };
    auto ports = PortAccesses();
    ASSERT_EQ(ports.size(), std::size(kSequence));
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ports[i].kind, kSequence[i].kind);
        EXPECT_EQ(ports[i].address, kSequence[i].port);
        EXPECT_EQ(ports[i].width, 1u);
        EXPECT_EQ(ports[i].value, kSequence[i].value);
    }
    EXPECT_EQ(Pm1a().LockWord(), 0u);
    EXPECT_EQ(Pm1a().Status(), 0x0101);  // timer and power-button status untouched
    EXPECT_EQ(Pm1a().BiosReleaseRequests(), 1u);
    EXPECT_EQ(Pm1a().SmiEnable(), 0x3u);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

// GBL_EN never set: the first read and 10000 re-reads, each read followed by a 1 ms sleep,
// and the FACS is never mapped.
TEST_F(GlobalLock, EventNeverEnabledGivesUpAfterTheEnableWait) {
    ResetWith({{"pm1a", {{"enable", "0x0100"}}}});
    EXPECT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 0u);
    EXPECT_EQ(Log().Count(AccessKind::PortRead, kPm1a), 10001u);
    EXPECT_EQ(Sleeps(), 10001u);
    EXPECT_EQ(FacsMappings(), 0u);
    EXPECT_EQ(Pm1a().LockWord(), 0u);
}

TEST_F(GlobalLock, EventEnabledLaterIsWaitedFor) {
    ResetWith({{"pm1a", {{"gbl_en_after_ms", 40}}}});
    ASSERT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 1u);
    EXPECT_EQ(Sleeps(), 40u);
    EXPECT_EQ(Log().Count(AccessKind::PortRead, kPm1a), 41u);
    EXPECT_EQ(Pm1a().LockWord(), 0x2u);  // owned
    channels::ReleaseGlobalLock();
}

TEST_F(GlobalLock, WaitWithoutLimitReturnsWhenEnabled) {
    ResetWith({{"pm1a", {{"gbl_en_after_ms", 20000}}}});
    EXPECT_EQ(channels::WaitGlobalLockEnabled(0), 1u);
    EXPECT_EQ(Sleeps(), 20000u);
}

// FIRMWARE_CTRL 0 or a PM1a block at port 0 means there is no lock to take: physical page 0
// is never mapped and the DMA controller's ports 0-0x30 are never touched.
TEST_F(GlobalLock, MissingLockTableOrPm1aBlockMakesTheLockUnavailable) {
    const json kProfiles[] = {
        {{"pm1a", {{"lock", {{"table_address_zero", true}}}}}},
        {{"acpi", {{"pm1a_event_block", 0}}}},
    };
    for (const json& profile : kProfiles) {
        SCOPED_TRACE(profile.dump());
        ResetWith(profile);
        EXPECT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 0u);
        channels::ReleaseGlobalLock();
        for (const Access& a : Log().Entries()) {
            if (a.kind == AccessKind::Map) {
                EXPECT_GE(a.address, 0x1000u);
            }
            if (a.kind == AccessKind::PortRead || a.kind == AccessKind::PortWrite) {
                EXPECT_GT(a.address, 0x30u);
            }
        }
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
    }
}

// A waiter's Pending with no PM1a block: the word is still released, no port is written.
TEST_F(GlobalLock, ReleaseWithoutPm1aBlockClearsTheWordOnly) {
    ResetWith({{"acpi", {{"pm1a_event_block", 0}}}});
    Pm1a().SetLockWord(channels::GLOBAL_LOCK_OWNED | channels::GLOBAL_LOCK_PENDING);
    channels::ReleaseGlobalLock();
    EXPECT_EQ(Pm1a().LockWord(), 0u);
    EXPECT_TRUE(PortAccesses().empty());
}

TEST_F(GlobalLock, FacsMappingFailureGivesZeroAndLeavesTheWord) {
    const uint64_t facs = Board().Find<board::AcpiTables>()->FacsAddress();
    ResetWith(testing_support::MapFailureProfile(facs & ~0xFFFull, 0x1000));
    EXPECT_EQ(channels::AcquireGlobalLock(channels::kItemLockAttempts), 0u);
    EXPECT_EQ(Pm1a().LockWord(), 0u);
}

TEST_F(GlobalLock, HoldReleasesWhenTakenOnly) {
    {
        channels::GlobalLockHold hold(channels::kItemLockAttempts);
        ASSERT_TRUE(hold);
        EXPECT_EQ(Pm1a().LockWord(), 0x2u);  // owned
    }
    EXPECT_EQ(Pm1a().LockWord(), 0u);

    ResetWith({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}});
    {
        channels::GlobalLockHold hold(1);
        EXPECT_FALSE(hold);
    }
    // Not taken, so not released: the firmware's word keeps Owned.
    EXPECT_TRUE(Pm1a().LockWord() & 0x2u);
}

}  // namespace
