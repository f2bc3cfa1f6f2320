// The overclocking mailbox as the processor sees it: the MSR 0x150 accesses of a transaction in
// order and in virtual time, the command images, the simulated firmware's answers and its
// fault knobs, and the millivolt conversions.
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "board/oc_mailbox.h"
#include "board_fixture.h"
#include "oc_mailbox.h"

namespace {

using board::Access;
using board::AccessKind;
using nlohmann::json;
using namespace channels;

constexpr uint64_t kRun = uint64_t{1} << 63;

class OcMailboxTest : public testing_support::BoardTest {
  protected:
    board::OcMailbox& Device() { return *Board().Find<board::OcMailbox>(); }
    std::vector<Access> MsrLog() {
        return Log().Filter({AccessKind::MsrRead, AccessKind::MsrWrite});
    }
    std::vector<Access> Writes() { return Log().Filter({AccessKind::MsrWrite}); }
    uint64_t NowUs() { return Board().Clock().NowUs(); }
    uint64_t NowMs() { return Board().Clock().NowMs(); }
    // Millisecond tick-count boundaries crossed between two accesses.
    static uint64_t TicksBetween(const Access& a, const Access& b) {
        return b.timeUs / 1000 - a.timeUs / 1000;
    }
    board::Board& ResetMailbox(const json& knobs) { return Reset({{"oc_mailbox", knobs}}); }
};

// The reads, write and waits of one transaction on a free mailbox whose command takes less
// than a millisecond: a wait of one poll, the write, a wait that finds it busy once, then two
// reads of the response 10 ms apart.
TEST_F(OcMailboxTest, OneTransactionReadsWritesAndWaitsInOrder) {
    Log().Clear();
    VfSettings vf{};
    vf.Domain = kOcDomainIaCores;
    uint32_t status = 0xAB;
    ASSERT_EQ(GetVfSettings(&vf, &status), kOcSuccess);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(vf.MaxOcRatio, 57);

    const auto log = MsrLog();
    ASSERT_EQ(log.size(), 6u);
    const AccessKind kinds[] = {AccessKind::MsrRead, AccessKind::MsrWrite, AccessKind::MsrRead,
                                AccessKind::MsrRead, AccessKind::MsrRead,  AccessKind::MsrRead};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].kind, kinds[i]) << i;
        EXPECT_EQ(log[i].address, MSR_OC_MAILBOX) << i;
    }
    EXPECT_EQ(log[0].value & kRun, 0u);                    // free at the first poll
    EXPECT_EQ(log[1].value, kRun | uint64_t{0x10} << 32);  // command 0x10, domain 0, point 0
    EXPECT_NE(log[2].value & kRun, 0u);                    // still running
    EXPECT_EQ(log[3].value & kRun, 0u);
    EXPECT_EQ(log[4].value, log[5].value);
    EXPECT_EQ(log[4].value, 57u);  // status 0, parameters as written, data
    // Each poll is followed by a wait of at least one tick; the response reads are 10 ticks
    // apart.
    EXPECT_GE(TicksBetween(log[0], log[1]), 1u);
    EXPECT_GE(TicksBetween(log[2], log[3]), 1u);
    EXPECT_GE(TicksBetween(log[3], log[4]), 1u);
    EXPECT_GE(TicksBetween(log[4], log[5]), 10u);
    EXPECT_LE(TicksBetween(log[0], log[5]), 3u * 2u + 11u);
}

TEST_F(OcMailboxTest, CommandImagesOnMsr0x150) {
    const auto set = [](uint8_t ratio, uint8_t mode, uint16_t target, int16_t offset, uint8_t point,
                        uint8_t domain) {
        return VfSettings{ratio, mode, target, offset, point, domain};
    };
    struct Case {
        const char* what;
        std::function<void(uint32_t*)> request;
        uint64_t image;
    } cases[] = {
        {"capabilities of the graphics",
         [](uint32_t* s) {
             OcCapabilities caps{};
             caps.Domain = kOcDomainGraphics;
             GetOcCapabilities(&caps, s);
         },
         0x0000010100000000},
        {"V/F read of point 3",
         [](uint32_t* s) {
             VfSettings vf{};
             vf.VfPoint = 3;
             GetVfSettings(&vf, s);
         },
         0x0003001000000000},
        {"V/F write of the cache",
         [&](uint32_t* s) { SetVfSettings(set(57, 1, 1200, -50, 0, kOcDomainCache), s); },
         0x00000211'F9B4CD39},
        {"V/F write, mode bit 0 only",
         [&](uint32_t* s) { SetVfSettings(set(0, 0xFE, 0, 0, 4, kOcDomainIaCores), s); },
         0x0004001100000000},
        {"FIVR read",
         [](uint32_t* s) {
             FivrConfig f{};
             GetFivrConfig(&f, s);
         },
         0x0000001400000000},
        {"FIVR write",
         [](uint32_t* s) {
             SetFivrConfig(FivrConfig{1, 0}, s);
         },
         0x0000001500000004},
        {"FIVR write, both",
         [](uint32_t* s) {
             SetFivrConfig(FivrConfig{3, 1}, s);
         },
         0x000000150000000C},
        {"AVX offset read",
         [](uint32_t* s) {
             uint32_t data = 0;
             OcMailboxRead(kOcInterfaceMsr, kOcAvxOffsetCommand, &data, s);
         },
         0x0000001A00000000},
        {"AVX offset write",
         [](uint32_t* s) { OcMailboxWrite(kOcInterfaceMsr, kOcAvxOffsetCommand, 30u << 5, s); },
         0x0000001A000003C0},
        {"base clock read",
         [](uint32_t* s) {
             uint32_t data = 0;
             OcMailboxRead(kOcInterfaceMsr, kOcReadBaseClockCommand, &data, s);
         },
         0x0000002200000000},
        {"base clock write",
         [](uint32_t* s) { OcMailboxWrite(kOcInterfaceMsr, kOcWriteBaseClockCommand, 100000, s); },
         0x00000023000186A0},
        {"V/F point 11 maximum ratio",
         [](uint32_t* s) {
             uint32_t data = 0;
             OcMailboxRead(kOcInterfaceMsr, 0x000B0010, &data, s);
         },
         0x000B001000000000},
    };
    for (const auto& c : cases) {
        Log().Clear();
        uint32_t status = 0;
        c.request(&status);
        const auto writes = Writes();
        ASSERT_EQ(writes.size(), 1u) << c.what;
        EXPECT_EQ(writes[0].value, kRun | c.image) << c.what << std::hex << " " << writes[0].value;
    }
}

TEST_F(OcMailboxTest, BuildOcCommandKeepsEachRecordToItsCommands) {
    const VfSettings vf{57, 1, 1200, -50, 2, 1};
    const OcCommandImage get = BuildOcCommand(vf, kOcGetVfSettings);
    EXPECT_EQ(get.data, 0u);
    EXPECT_EQ(get.CommandWord(), 0x020110u);
    EXPECT_EQ(get.zero, 0);
    // Unknown or foreign command numbers give an all-zero image.
    for (uint8_t command : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x14}, uint8_t{0x1A}}) {
        const OcCommandImage image = BuildOcCommand(vf, command);
        EXPECT_EQ(image.data, 0u) << int(command);
        EXPECT_EQ(image.CommandWord(), 0u) << int(command);
    }
    EXPECT_EQ(BuildOcCommand(OcCapabilities{0, 0, 0, 0, 5}, kOcSetVfSettings).CommandWord(), 0u);
    EXPECT_EQ(BuildOcCommand(FivrConfig{1, 1}, kOcGetCapabilities).CommandWord(), 0u);
    EXPECT_EQ(BuildOcCommand(OcCapabilities{0, 0, 0, 0, 5}, kOcGetCapabilities).CommandWord(),
              0x0501u);
}

TEST_F(OcMailboxTest, VoltageConversionsAtTheirEdges) {
    struct Target {
        uint32_t mv, units;
    } targets[] = {{0, 0}, {1200, 0x4CD}, {3999, 0xFFF}, {1, 1}};
    for (const auto& t : targets) {
        EXPECT_EQ(EncodeVoltage(t.mv), t.units) << t.mv;
        EXPECT_EQ(DecodeVoltage(t.units), t.mv) << t.mv;
    }
    // Targets above what 12 bits hold clamp to the largest code instead of wrapping
    // (4000 mV would otherwise encode 0, 4095 mV about 95 mV).
    EXPECT_EQ(EncodeVoltage(4000), 0xFFFu);
    EXPECT_EQ(EncodeVoltage(4095), 0xFFFu);
    EXPECT_EQ(EncodeVoltage(65535), 0xFFFu);

    struct Offset {
        int32_t mv;
        uint32_t units;
    } offsets[] = {{0, 0}, {-50, 0x7CD}, {-999, 0x401}, {999, 0x3FF}, {50, 0x033}};
    for (const auto& o : offsets) {
        EXPECT_EQ(EncodeVoltageOffset(o.mv), o.units) << o.mv;
        EXPECT_EQ(DecodeVoltageOffset(o.units), o.mv) << o.mv;
    }
    EXPECT_EQ(DecodeVoltageOffset(0x400), 0);
    // +1000 mV would land in the negative half of the field; offsets clamp to +-999 mV.
    EXPECT_EQ(EncodeVoltageOffset(1000), 0x3FFu);
    EXPECT_EQ(EncodeVoltageOffset(-1000), 0x401u);
    EXPECT_EQ(EncodeVoltageOffset(32767), 0x3FFu);
    EXPECT_EQ(EncodeVoltageOffset(-32768), 0x401u);
}

TEST_F(OcMailboxTest, RequestsDecodeTheFirmwareState) {
    ResetMailbox(
        {{"domains",
          {{"2",
            {{"points",
              {{"0", {{"ratio", 45}, {"mode", 1}, {"target_mv", 1200}, {"offset_mv", -50}}}}}}}}}});
    VfSettings vf{};
    vf.Domain = kOcDomainCache;
    uint32_t status = 0xAB;
    ASSERT_EQ(GetVfSettings(&vf, &status), kOcSuccess);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(vf.MaxOcRatio, 45);
    EXPECT_EQ(vf.VoltageTargetMode, 1);
    EXPECT_EQ(vf.VoltageTarget, 1200);
    EXPECT_EQ(vf.VoltageOffset, -50);
    EXPECT_EQ(vf.Domain, kOcDomainCache);

    // A write is kept per domain and point and read back.
    vf.MaxOcRatio = 48;
    vf.VoltageOffset = 100;
    ASSERT_EQ(SetVfSettings(vf, &status), kOcSuccess);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Device().Point(kOcDomainCache, 0)->maxRatio, 48);
    EXPECT_EQ(Device().Point(kOcDomainCache, 0)->offsetUnits, 0x066);
    EXPECT_EQ(Device().Point(kOcDomainIaCores, 0)->maxRatio, 57);

    OcCapabilities caps{};
    caps.Domain = kOcDomainIaCores;
    ASSERT_EQ(GetOcCapabilities(&caps, &status), kOcSuccess);
    EXPECT_EQ(caps.MaxRatio, 85);
    EXPECT_EQ(caps.RatioSupported, 1);
    EXPECT_EQ(caps.OverrideSupported, 1);
    EXPECT_EQ(caps.OffsetSupported, 1);

    FivrConfig fivr{};
    ASSERT_EQ(GetFivrConfig(&fivr, &status), kOcSuccess);
    EXPECT_EQ(fivr.Bit2, 1);
    EXPECT_EQ(fivr.Bit3, 1);
    fivr.Bit3 = 0;
    ASSERT_EQ(SetFivrConfig(fivr, &status), kOcSuccess);
    EXPECT_EQ(Device().FivrData(), 0x4u);

    uint32_t data = 0;
    ASSERT_EQ(OcMailboxRead(kOcInterfaceMsr, kOcReadBaseClockCommand, &data, &status), 0u);
    EXPECT_EQ(data & kOcBaseClockMask, 100000u);
    ASSERT_EQ(OcMailboxWrite(kOcInterfaceMsr, kOcWriteBaseClockCommand, 125000, &status), 0u);
    EXPECT_EQ(Device().BaseClockKhz(), 125000u);
}

// Command 0x1A both reads and writes the AVX offset: data 0 is a read, and every answer
// carries a marker bit, so writing an answer back with the field replaced is a write even
// when the new offset is 0.
TEST_F(OcMailboxTest, AvxOffsetWriteIsTheAnswerWithTheFieldReplaced) {
    ResetMailbox({{"avx_offset", 5}});
    uint32_t status = 0, data = 0;
    ASSERT_EQ(OcMailboxRead(kOcInterfaceMsr, kOcAvxOffsetCommand, &data, &status), 0u);
    EXPECT_EQ((data & kOcAvxOffsetMask) >> kOcAvxOffsetShift, 5u);
    EXPECT_NE(data, 0u);
    EXPECT_EQ(Device().AvxOffset(), 5);

    const uint32_t cleared = data & ~kOcAvxOffsetMask;
    ASSERT_EQ(OcMailboxWrite(kOcInterfaceMsr, kOcAvxOffsetCommand, cleared, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Device().AvxOffset(), 0);

    ASSERT_EQ(OcMailboxWrite(kOcInterfaceMsr, kOcAvxOffsetCommand, cleared | 30u << 5, &status),
              0u);
    EXPECT_EQ(Device().AvxOffset(), 30);
    data = 0;
    OcMailboxRead(kOcInterfaceMsr, kOcAvxOffsetCommand, &data, &status);  // a read changes nothing
    EXPECT_EQ((data & kOcAvxOffsetMask) >> kOcAvxOffsetShift, 30u);
    EXPECT_EQ(Device().AvxOffset(), 30);
}

TEST_F(OcMailboxTest, UnknownCommandsDomainsAndPointsAnswerANonZeroStatus) {
    struct Case {
        uint32_t commandWord;
        uint32_t status;
    } cases[] = {
        {0x77, board::OcMailbox::OC_STATUS_UNKNOWN_COMMAND},
        {0x0301, board::OcMailbox::OC_STATUS_INVALID_DOMAIN},  // no domain 3
        {0x0310, board::OcMailbox::OC_STATUS_INVALID_DOMAIN},
        {0x0C0010, board::OcMailbox::OC_STATUS_INVALID_PARAMETER},  // no V/F point 12
        {0x010110, board::OcMailbox::OC_STATUS_INVALID_PARAMETER},  // graphics has point 0 only
    };
    for (const auto& c : cases) {
        uint32_t status = 0, data = 0;
        EXPECT_EQ(OcMailboxRead(kOcInterfaceMsr, c.commandWord, &data, &status), kOcSuccess);
        EXPECT_EQ(status, c.status) << std::hex << c.commandWord;
    }
}

// --- fault knobs, each reaching its result in the virtual time the waits bound ---

TEST_F(OcMailboxTest, StuckBusyTimesOutYetTheCommandIsStillWritten) {
    ResetMailbox({{"stuck_busy", true}});
    VfSettings vf{};
    uint32_t status = 0;
    // The mailbox is free before the first write, so the first wait passes; the command then
    // never completes and the response is the request itself (the command byte as status).
    // Bounds: 1000 polls of a wait, each at least one tick and at most two.
    uint64_t start = NowMs();
    EXPECT_EQ(GetVfSettings(&vf, &status), kOcSuccess);
    EXPECT_EQ(status, 0x10u);
    EXPECT_EQ(vf.MaxOcRatio, 0);
    EXPECT_GE(NowMs() - start, 1000u + 1u + 10u);
    EXPECT_LE(NowMs() - start, 2000u + 2u + 11u);

    Log().Clear();
    start = NowMs();
    EXPECT_EQ(GetVfSettings(&vf, &status), kOcMailboxBusy);
    EXPECT_EQ(Writes().size(), 1u);
    EXPECT_EQ(Log().Count(AccessKind::MsrRead, MSR_OC_MAILBOX), 1000u + 1000u + 2u);
    EXPECT_GE(NowMs() - start, 2000u + 10u);
    EXPECT_LE(NowMs() - start, 4000u + 11u);
    EXPECT_EQ(Device().CommandsRun(), 0u);
}

TEST_F(OcMailboxTest, BusyForSomeMillisecondsIsWaitedOut) {
    ResetMailbox({{"busy_us", 5000}});
    VfSettings vf{};
    uint32_t status = 0xAB;
    Log().Clear();
    const uint64_t start = NowUs();
    EXPECT_EQ(GetVfSettings(&vf, &status), kOcSuccess);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(vf.MaxOcRatio, 57);
    // The second wait polls until 5 ms have passed since the write: 3 to 6 polls of one or
    // two ticks each.
    const auto reads = Log().Count(AccessKind::MsrRead, MSR_OC_MAILBOX);
    EXPECT_GE(reads, 1u + 3u + 2u);
    EXPECT_LE(reads, 1u + 7u + 2u);
    EXPECT_GE(NowUs() - start, 5000u + 9000u);
    EXPECT_LE(NowUs() - start, 30000u);
}

TEST_F(OcMailboxTest, ForcedStatusPerCommandAndDomain) {
    ResetMailbox({{"status", {{"0x10.1", 7}, {"0x11", 3}}}});
    uint32_t status = 0;
    VfSettings graphics{};
    graphics.Domain = kOcDomainGraphics;
    graphics.MaxOcRatio = 0x5A;  // a non-zero status leaves the record as it was
    EXPECT_EQ(GetVfSettings(&graphics, &status), kOcSuccess);
    EXPECT_EQ(status, 7u);
    EXPECT_EQ(graphics.MaxOcRatio, 0x5A);

    VfSettings cores{};
    EXPECT_EQ(GetVfSettings(&cores, &status), kOcSuccess);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(cores.MaxOcRatio, 57);

    // Command 0x11 fails on every domain and changes nothing.
    for (uint8_t domain : {kOcDomainIaCores, kOcDomainCache}) {
        cores.Domain = domain;
        cores.MaxOcRatio = 70;
        EXPECT_EQ(SetVfSettings(cores, &status), kOcSuccess);
        EXPECT_EQ(status, 3u);
    }
    EXPECT_EQ(Device().Point(kOcDomainIaCores, 0)->maxRatio, 57);
    EXPECT_EQ(Device().Point(kOcDomainCache, 0)->maxRatio, 45);
}

TEST_F(OcMailboxTest, UnstableResponseIsAMismatchThatWritesNeitherStatusNorData) {
    ResetMailbox({{"unstable_response", true}});
    uint32_t status = 0xAB, data = 0;
    EXPECT_EQ(OcMailboxRead(kOcInterfaceMsr, kOcReadBaseClockCommand, &data, &status),
              kOcReadbackMismatch);
    EXPECT_EQ(status, 0xABu);
    EXPECT_EQ(data, 0u);
    VfSettings vf{};
    vf.MaxOcRatio = 9;
    EXPECT_EQ(GetVfSettings(&vf, &status), kOcReadbackMismatch);
    EXPECT_EQ(vf.MaxOcRatio, 9);
    EXPECT_EQ(status, 0xABu);
}

// A scripted register for the response cases the firmware model does not produce.
class ScriptedMailbox : public board::MsrDevice {
  public:
    std::deque<uint64_t> reads;
    uint64_t MsrRead(uint32_t) override {
        const uint64_t v = reads.empty() ? 0 : reads.front();
        if (!reads.empty())
            reads.pop_front();
        return v;
    }
    void MsrWrite(uint32_t, uint64_t) override {}
};

TEST_F(OcMailboxTest, OnlyAChangeOfBothHalvesIsAMismatch) {
    ScriptedMailbox scripted;
    Board().Msrs().Claim(MSR_OC_MAILBOX, &scripted);
    // wait poll, wait poll, first response, second response
    struct Case {
        uint64_t first, second;
        uint32_t code, status, data;
    } cases[] = {
        {0x0000000500001234, 0x0000000600001234, kOcSuccess, 5, 0x1234},  // upper only
        {0x0000000500001234, 0x0000000500005678, kOcSuccess, 5, 0x1234},  // lower only
        {0x0000000500001234, 0x0000000600005678, kOcReadbackMismatch, 0xAB, 0},
    };
    for (const auto& c : cases) {
        scripted.reads = {0, 0, c.first, c.second};
        uint32_t status = 0xAB, data = 0;
        EXPECT_EQ(OcMailboxRead(kOcInterfaceMsr, 0x10, &data, &status), c.code);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(data, c.data);
    }
}

// MSR 0x150 accesses the processor refuses (#GP): a refused poll counts as busy, and a request
// or response it refused is no answer, reported as one that could not be read back.
TEST_F(OcMailboxTest, RefusedRegisterAccessesAreNoAnswer) {
    Reset({{"faults", {{"devices", {{"cpu", {{"probability", 1.0}}}}}}}});
    Log().Clear();
    uint32_t status = 0xAB, data = 0x55;
    EXPECT_EQ(OcMailboxRead(kOcInterfaceMsr, kOcReadBaseClockCommand, &data, &status),
              kOcReadbackMismatch);
    EXPECT_FALSE(OcMailboxLastTransactionCompleted());
    EXPECT_EQ(status, 0xABu);
    EXPECT_EQ(data, 0x55u);
    // Two waits of 1000 refused polls each, the request and the two response reads.
    const auto msrs = MsrLog();
    EXPECT_EQ(msrs.size(), 2003u);
    for (const auto& a : msrs) EXPECT_EQ(a.text, "#GP");
}

TEST_F(OcMailboxTest, OtherInterfacesTouchNoRegister) {
    Log().Clear();
    uint32_t status = 0xAB, data = 0;
    const uint64_t start = NowMs();
    EXPECT_EQ(OcMailboxRead(1, 0x10, &data, &status), kOcInterfaceUnsupported);
    EXPECT_EQ(MsrLog().size(), 0u);
    EXPECT_EQ(status, 0xABu);
    EXPECT_GE(NowMs() - start, 1000u);  // the wait polls nothing and runs out
    EXPECT_EQ(OcMailboxWaitReady(3), kOcMailboxBusy);
}

}  // namespace
