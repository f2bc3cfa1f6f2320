// Port, physical-memory, PCI-configuration and delay primitives against the simulated board.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "board/pci_config.h"
#include "board_fixture.h"
#include "delay.h"
#include "msr.h"
#include "pci_config.h"
#include "physical_memory.h"
#include "port_io.h"

namespace {

using board::AccessKind;
using testing_support::BoardTest;

// Expected text of a register trace line, for example "Reg50 = 0x1C0." for 0x1C0. The value is not
// padded, and the line ends in CR LF because the trace formatter expands each LF that way.
std::string DebugLine(const char* name, uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s = 0x%X.\r\n", name, value);
    return text;
}

class Primitives : public BoardTest {};

TEST_F(Primitives, DwordAtPageOffset0xFFCMapsExactlyOnePage) {
    // The four bytes at 0x200FFC end exactly at 0x201000. This is the last offset at which a dword
    // fits in one page, so a span calculation that is off by one would map a second page.
    Board().Memory().Write32(0x200FFC, 0xDEADBEEF);
    Log().Clear();
    uint32_t value = 0;
    ASSERT_EQ(hal::ReadPhysicalDword(0x200FFC, &value), hal::kSuccess);
    EXPECT_EQ(value, 0xDEADBEEFu);
    auto maps = Log().Filter({AccessKind::Map, AccessKind::Unmap});
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].kind, AccessKind::Map);
    EXPECT_EQ(maps[0].address, 0x200000u);
    EXPECT_EQ(maps[0].width, 4096u);
    EXPECT_EQ(maps[1].kind, AccessKind::Unmap);
    EXPECT_EQ(maps[1].value, maps[0].value);  // the same handle releases it
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

TEST_F(Primitives, FailedMappingReportsAndLeavesReceiver) {
    Reset(testing_support::MapFailureProfile(0x300000, 0x1000));
    // Each receiver starts with a recognisable pattern, so that the checks after the failed reads
    // can show that none of its bytes were written.
    uint8_t byte = 0x5A;
    uint16_t word = 0x5A5A;
    uint32_t dword = 0x5A5A5A5A;
    EXPECT_EQ(hal::ReadPhysicalByte(0x300010, &byte), hal::kMapFailed);
    EXPECT_EQ(hal::ReadPhysicalWord(0x300010, &word), hal::kMapFailed);
    EXPECT_EQ(hal::ReadPhysicalDword(0x300010, &dword), hal::kMapFailed);
    EXPECT_EQ(hal::WritePhysicalByte(0x300010, 1), hal::kMapFailed);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(word, 0x5A5A);
    EXPECT_EQ(dword, 0x5A5A5A5Au);
    // A mapping that failed has no handle to release, so an unmap here would be passing on an
    // invalid one.
    EXPECT_EQ(Log().Count(AccessKind::Unmap), 0u);
    // Unbacked physical memory fails the same way.
    EXPECT_EQ(hal::ReadPhysicalDword(0xF0000000, &dword), hal::kMapFailed);
}

TEST_F(Primitives, PhysicalWriteReachesBoardMemory) {
    ASSERT_EQ(hal::WritePhysicalByte(0x400123, 0xA5), hal::kSuccess);
    EXPECT_EQ(Board().Memory().Read8(0x400123), 0xA5);
}

TEST_F(Primitives, PciConfigurationAddressLayout) {
    // Each function has a 4 KiB window above 0xC0000000, at bus << 20, device << 15 and function
    // << 12. For 0:31.4 that is 0xF8000 + 0x4000 = 0xFC000, and register 0x20 gives 0xC00FC020.
    // Bus 255 adds 0xFF00000.
    EXPECT_EQ(hal::PciConfigAddress(0, 31, 4, 0x20), 0xC00FC020u);
    EXPECT_EQ(hal::PciConfigAddress(0, 31, 4, 0x20), board::PciConfigAddress(0, 31, 4, 0x20));
    EXPECT_EQ(hal::PciConfigAddress(255, 0, 0, 0), 0xCFF00000u);

    uint32_t base = 0;
    Log().Clear();
    ASSERT_EQ(hal::ReadPciConfigDword(0, 31, 4, 0x20, &base), hal::kSuccess);
    EXPECT_EQ(base, 0xEFA1u);
    // The mapping begins at the page boundary, and the register offset 0x20 is applied inside the
    // mapped page.
    EXPECT_EQ(Log().Filter({AccessKind::Map})[0].address, 0xC00FC000u);
}

TEST_F(Primitives, AbsentPciFunctionReadsAllOnes) {
    uint16_t vendor = 0;
    // The status is success even though no device answers, so presence has to be judged from the
    // value: 0xFFFF is not a valid vendor ID.
    ASSERT_EQ(hal::ReadPciConfigWord(0, 5, 0, 0, &vendor), hal::kSuccess);
    EXPECT_EQ(vendor, 0xFFFF);
}

TEST_F(Primitives, IgdVendorIdIsReadAndTraced) {
    uint16_t vendor = 0;
    hal::ReadIgdVendorId(&vendor);
    EXPECT_EQ(vendor, 0x8086);
    ASSERT_EQ(Board().DebugLines().size(), 1u);
    EXPECT_EQ(Board().DebugLines()[0], "IGD Present = 0x8086.\r\n");

    // A null entry removes the function from the simulated bus, and the vendor ID then reads as
    // all ones.
    Reset({{"pci", {{"0:2.0", nullptr}}}});
    hal::ReadIgdVendorId(&vendor);
    EXPECT_EQ(vendor, 0xFFFF);
}

struct IgdCase {
    uint32_t reg50;
    uint32_t reg54;
    uint8_t enabled;
};

class ProbeIgd : public BoardTest, public ::testing::WithParamInterface<IgdCase> {};

// The rows agree with one rule: enabled only if bit 1 of the register at 0x50 is clear and bit 4
// of the one at 0x54 is set. For example, 0x1C0 with 0x19 passes both tests, 0x2 fails the first
// whatever the other register holds, and 0xFFFFFFFD still passes because bit 1 is its only clear
// bit.
TEST_P(ProbeIgd, DecidesFromGgcAndDeven) {
    const IgdCase& c = GetParam();
    Board().Memory().Write32(board::PciConfigAddress(0, 0, 0, 0x50), c.reg50);
    Board().Memory().Write32(board::PciConfigAddress(0, 0, 0, 0x54), c.reg54);
    uint8_t enabled = 0xEE;
    hal::ProbeIgdEnabled(&enabled);
    EXPECT_EQ(enabled, c.enabled);
    // Both registers are traced in every row, even where the first alone already decides the
    // result.
    ASSERT_EQ(Board().DebugLines().size(), 2u);
    EXPECT_EQ(Board().DebugLines()[0], DebugLine("Reg50", c.reg50));
    EXPECT_EQ(Board().DebugLines()[1], DebugLine("Reg54", c.reg54));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeIgd,
                         ::testing::Values(IgdCase{0x000001C0, 0x00000019, 1},  // healthy
                                           IgdCase{0x00000002, 0x00000010, 0},  // VGA disabled
                                           IgdCase{0x00000002, 0xFFFFFFFF, 0},
                                           IgdCase{0x00000000, 0x00000000, 0},  // D2EN clear
                                           IgdCase{0xFFFFFFFD, 0x00000010, 1}));

TEST_F(Primitives, ProbeIgdLeavesReceiverWhenConfigurationCannotBeMapped) {
    // The failing page holds the configuration space of 0:0.0, where both registers lie. As the
    // probe returns no status, a caller can notice the failure only by setting the receiver to a
    // known value beforehand.
    Reset(testing_support::MapFailureProfile(0xC0000000, 0x1000));
    uint8_t enabled = 0xEE;
    hal::ProbeIgdEnabled(&enabled);
    EXPECT_EQ(enabled, 0xEE);
}

TEST_F(Primitives, PortByteReadUsesOnlyTheLowByte) {
    // An unclaimed port reads all ones; the byte read must not see the other receiver bytes.
    EXPECT_EQ(hal::ReadPortByte(0x1234), 0xFF);
    EXPECT_EQ(hal::ReadPortDword(0x1234), 0xFFFFFFFFu);
    hal::WritePortByte(0x80, 0x5C);
    auto writes = Log().Filter({AccessKind::PortWrite});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 0x80u);
    EXPECT_EQ(writes[0].width, 1u);
    EXPECT_EQ(writes[0].value, 0x5Cu);
}

TEST_F(Primitives, MsrReadAndWriteGoThroughTheDriver) {
    hal::WriteMsr(0x1AD, 0x2A2A2A2A2A2A2A2Aull);
    // Reading back the full 64-bit pattern shows that neither half is lost or swapped on the way
    // to the driver; the log then confirms one access for each call, in call order.
    EXPECT_EQ(hal::ReadMsr(0x1AD), 0x2A2A2A2A2A2A2A2Aull);
    auto msrs = Log().Filter({AccessKind::MsrRead, AccessKind::MsrWrite});
    ASSERT_EQ(msrs.size(), 2u);
    EXPECT_EQ(msrs[0].kind, AccessKind::MsrWrite);
    EXPECT_EQ(msrs[1].kind, AccessKind::MsrRead);
}

// An index the part does not implement raises #GP: the driver answers false and leaves the
// receiver alone, the write creates no register, and the log marks both accesses.
TEST_F(Primitives, MsrThePartLacksRaisesAGeneralProtectionFault) {
    uint64_t receiver = 0x1111;
    EXPECT_FALSE(HWAX_ReadMSR(0x1B0, &receiver));
    EXPECT_EQ(receiver, 0x1111u);
    const uint64_t value = 0x5;
    EXPECT_FALSE(HWAX_WriteMSR(0x1B0, &value));
    EXPECT_FALSE(Board().Msrs().Has(0x1B0));
    EXPECT_EQ(hal::ReadMsr(0x1B0), 0u);
    EXPECT_FALSE(hal::MsrLastAccessCompleted());
    EXPECT_EQ(hal::ReadMsr(0x1AD), 0x3939393939393939ull);
    EXPECT_TRUE(hal::MsrLastAccessCompleted());
    auto msrs = Log().Filter({AccessKind::MsrRead, AccessKind::MsrWrite});
    ASSERT_EQ(msrs.size(), 4u);
    const char* marks[] = {"#GP", "#GP", "#GP", ""};
    for (size_t i = 0; i < msrs.size(); ++i) EXPECT_EQ(msrs[i].text, marks[i]) << i;
}

// The fault plan's "cpu" stream fails accesses of registers the part has: every one at 1.0,
// and with a seed the same ones in every run.
TEST_F(Primitives, FaultPlanMakesSupportedMsrAccessesFault) {
    Reset({{"faults", {{"devices", {{"cpu", {{"probability", 1.0}}}}}}}});
    EXPECT_EQ(hal::ReadMsr(0x1AD), 0u);
    EXPECT_FALSE(hal::MsrLastAccessCompleted());
    hal::WriteMsr(0x1AD, 0x2A2A2A2A2A2A2A2Aull);
    EXPECT_EQ(Board().Msrs().Get(0x1AD), 0x3939393939393939ull) << "the write did nothing";

    auto pattern = [&] {
        Reset({{"faults", {{"seed", 5}, {"devices", {{"cpu", {{"probability", 0.5}}}}}}}});
        std::string faults;
        for (int i = 0; i < 32; ++i) {
            hal::ReadMsr(0x1AD);
            faults += hal::MsrLastAccessCompleted() ? '.' : 'x';
        }
        return faults;
    };
    const std::string first = pattern();
    EXPECT_EQ(pattern(), first);
    EXPECT_NE(first.find('x'), std::string::npos);
    EXPECT_NE(first.find('.'), std::string::npos);
}

TEST_F(Primitives, DelayMsSpinsOnTheTickCountPastTheDeadline) {
    const uint64_t start = Board().Clock().NowUs();
    hal::DelayMs(5);
    const uint64_t elapsed = Board().Clock().NowUs() - start;
    // Strictly past the deadline, and within one millisecond tick plus a quantum of it.
    EXPECT_GT(elapsed, 5000u);
    EXPECT_LE(elapsed, 7000u + Board().Clock().QuantumUs());
}

// Across the wrap of the 32-bit tick count: a deadline that would sit at 0xFFFFFFFF (never
// exceeded) or past the wrap (already exceeded) still waits its time and no more.
TEST_F(Primitives, DelayMsWaitsItsTimeAcrossTheTickWrap) {
    // Each row puts the 32-bit sum of start and delay at or beyond the largest tick value:
    // 0xFFFFFFFE + 1 gives 0xFFFFFFFF, while 0xFFFFFFFF + 3 wraps to 2. Comparing the tick count
    // with such a sum would spin forever in the first kind and return at once in the second.
    struct Case {
        uint32_t startTick;
        uint32_t milliseconds;
    };
    constexpr Case kCases[] = {
        {0xFFFFFFF0u, 0xF},   // start + n == 0xFFFFFFFF
        {0xFFFFFFF0u, 0x20},  // start + n wraps to 0x10
        {0xFFFFFFFFu, 3},
        {0xFFFFFFFEu, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "start 0x" << c.startTick << " n 0x" << c.milliseconds);
        Reset({{"clock", {{"start_tick_ms", c.startTick}}}});
        const uint64_t start = Board().Clock().NowUs();
        hal::DelayMs(c.milliseconds);
        const uint64_t elapsed = Board().Clock().NowUs() - start;
        EXPECT_GT(elapsed, uint64_t{c.milliseconds} * 1000);
        // For a delay of 0xF the accepted range is above 15000 and up to 17000 microseconds plus
        // one clock quantum. The two extra milliseconds allow for the coarse tick, which can start
        // and end partway through a millisecond.
        EXPECT_LE(elapsed, uint64_t{c.milliseconds + 2} * 1000 + Board().Clock().QuantumUs());
    }
}

}  // namespace
