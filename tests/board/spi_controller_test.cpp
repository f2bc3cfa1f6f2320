// The SPI controller's hardware-sequencing registers, reached like hardware: plain volatile
// loads and stores through a mapping, trapped and handed to the device.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "board/spi_controller.h"
#include "board/spi_flash.h"
#include "board_fixture.h"
#include "byte_order/little_endian.h"
#include "physical_memory.h"

namespace {

using board::AccessKind;
using board::SpiController;
using testing_support::BoardTest;

constexpr uint64_t kBase = board::kSpiControllerBase;

class SpiControllerTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        regs_ = MapPhysToLin(kBase, 0x100, &handle_);
        ASSERT_NE(regs_, nullptr);
    }
    void TearDown() override { UnmapPhysicalMemory(handle_, regs_); }

    // One read cycle the way a flash tool runs it: clear, address, start, wait, copy.
    std::vector<uint8_t> ReadCycle(volatile uint8_t* regs, uint32_t address, uint32_t length) {
        hal::Store8(regs + SpiController::HSFSTS, 0x07);
        hal::Store32(regs + SpiController::FADDR, address);
        hal::Store16(regs + SpiController::HSFCTL, static_cast<uint16_t>((length - 1) << 8 | 1));
        for (int polls = 0; polls < 10; ++polls) {
            uint8_t status = hal::Load8(regs + SpiController::HSFSTS);
            if (!(status & 0x20) || (status & 0x01))
                break;
        }
        // The data registers a byte at a time, so the log shows each of them read.
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i) out[i] = hal::Load8(regs + SpiController::FDATA0 + i);
        return out;
    }

    board::SpiFlash& Flash() { return *Board().Find<board::SpiFlash>(); }

    HwaxHandle handle_ = 0;
    uint8_t* regs_ = nullptr;
};

TEST_F(SpiControllerTest, ReadCycleFillsTheDataRegistersBeforeTheNextAccess) {
    Log().Clear();
    auto data = ReadCycle(regs_, 0x710000, 64);
    EXPECT_EQ(data, Flash().Read(0x710000, 64));

    auto mmio = Log().Filter({AccessKind::MmioRead, AccessKind::MmioWrite});
    ASSERT_GE(mmio.size(), 4u + 64u);
    auto expectAccess = [](const board::Access& a, AccessKind kind, uint64_t address,
                           uint32_t width, uint64_t value) {
        EXPECT_EQ(a.kind, kind);
        EXPECT_EQ(a.address, address);
        EXPECT_EQ(a.width, width);
        EXPECT_EQ(a.value, value);
    };
    expectAccess(mmio[0], AccessKind::MmioWrite, kBase + 4, 1, 0x07);
    expectAccess(mmio[1], AccessKind::MmioWrite, kBase + 8, 4, 0x710000);
    expectAccess(mmio[2], AccessKind::MmioWrite, kBase + 6, 2, 0x3F01);
    // The first status read already shows the cycle done, FDV and FLOCKDN are read-only.
    expectAccess(mmio[3], AccessKind::MmioRead, kBase + 4, 1, 0x01);
    expectAccess(mmio[4], AccessKind::MmioRead, kBase + 0x10, 1, data[0]);
    EXPECT_EQ(Board().Find<SpiController>()->CyclesRun(), 1u);
}

TEST_F(SpiControllerTest, StatusBitsClearOnlyWhereOnesAreWritten) {
    ReadCycle(regs_, 0x700000, 4);
    EXPECT_EQ(hal::Load16(regs_ + SpiController::HSFSTS), 0xC001);
    hal::Store8(regs_ + SpiController::HSFSTS, 0x06);  // FCERR and AEL only
    EXPECT_EQ(hal::Load8(regs_ + SpiController::HSFSTS), 0x01);
    hal::Store8(regs_ + SpiController::HSFSTS, 0x01);
    EXPECT_EQ(hal::Load16(regs_ + SpiController::HSFSTS), 0xC000);
    EXPECT_EQ(hal::Load16(regs_ + SpiController::HSFCTL) & 1, 0) << "FGO reads 0";
    EXPECT_EQ(hal::Load32(regs_ + SpiController::BFPREG), 0x1FFF0700u);
}

TEST_F(SpiControllerTest, HostCannotReadTheMeRegionNorRunWriteCycles) {
    ReadCycle(regs_, 0x3000, 16);
    EXPECT_EQ(hal::Load8(regs_ + SpiController::HSFSTS) & 0x07, 0x07) << "FDONE, FCERR, AEL";
    hal::Store8(regs_ + SpiController::HSFSTS, 0x07);
    hal::Store32(regs_ + SpiController::FADDR, 0x1400000);
    hal::Store16(regs_ + SpiController::HSFCTL, 0x3F05);  // a write cycle
    EXPECT_EQ(hal::Load8(regs_ + SpiController::HSFSTS) & 0x03, 0x03);
    EXPECT_FALSE(Flash().Changed());
}

// FRAP and FREG0-4 as the chipset loads them from the descriptor at flash address 0, and a
// read cycle refused exactly where the host's access ends: the descriptor and the ME region.
TEST_F(SpiControllerTest, RegionRegistersShowTheDescriptorAndGateReads) {
    EXPECT_EQ(hal::Load32(regs_ + SpiController::FRAP), 0x00000202u) << "BIOS read and write";
    const uint32_t regions[] = {0x00000000, 0x1FFF0700, 0x06FF0001, 0x00007FFF, 0x00007FFF};
    for (uint32_t n = 0; n < 5; ++n)
        EXPECT_EQ(hal::Load32(regs_ + SpiController::FREG0 + 4 * n), regions[n]) << "FREG" << n;
    const std::vector<uint8_t> descriptor = Flash().Read(0, 0x1000);
    for (uint32_t n = 0; n < 5; ++n) {
        const uint32_t at = 0x40 + 4 * n;
        EXPECT_EQ(le::Get32(descriptor, at), regions[n]) << "FLREG" << n;
    }
    struct Case {
        uint32_t address, length;
        uint8_t status;  // FDONE, FCERR, AEL
    } cases[] = {
        {0x0, 4, 0x07},         // descriptor
        {0x10, 4, 0x07},        // its signature
        {0x1000, 4, 0x07},      // ME region
        {0x6FFFF0, 32, 0x07},   // ME region into BIOS
        {0x700000, 4, 0x01},    // first BIOS bytes
        {0x1FFFFC0, 64, 0x01},  // last BIOS bytes
    };
    for (const auto& c : cases) {
        ReadCycle(regs_, c.address, c.length);
        EXPECT_EQ(hal::Load8(regs_ + SpiController::HSFSTS) & 0x07, c.status)
            << std::hex << c.address;
    }
}

TEST_F(SpiControllerTest, WideAccessesReachTheRegistersInEveryWidth) {
    auto expected = Flash().Read(0x1FFFFC0, 64);
    // Status and control in one 32-bit store: clear everything and start a 64-byte read.
    hal::Store32(regs_ + SpiController::FADDR, 0x1FFFFC0);
    hal::Store32(regs_ + SpiController::HSFSTS, 0x3F010007);
    EXPECT_EQ(hal::Load8(regs_ + SpiController::HSFSTS) & 0x01, 0x01);
    for (uint32_t i = 0; i < 64; i += 8) {
        uint64_t word = hal::Load64(regs_ + SpiController::FDATA0 + i);
        EXPECT_EQ(word, le::Get64(expected, i)) << i;
    }
    EXPECT_EQ(hal::Load32(regs_ + SpiController::FADDR), 0x1FFFFC0u);
    EXPECT_EQ(hal::Load16(regs_ + SpiController::FADDR + 2), 0x1FFu);
}

TEST_F(SpiControllerTest, RegistersAnswerThroughTheFlashWindowToo) {
    HwaxHandle windowHandle = 0;
    uint8_t* window = MapPhysToLin(board::kFlashWindowBase, 0x2000000, &windowHandle);
    ASSERT_NE(window, nullptr);
    auto data = ReadCycle(window + (kBase - board::kFlashWindowBase), 0x900000, 32);
    EXPECT_EQ(data, Flash().Read(0x900000, 32));
    // The flash half of the same mapping is plain memory and reads without a trap.
    size_t before = Log().Count(AccessKind::MmioRead);
    EXPECT_EQ(hal::Load32(window + 0x1FE0000), Board().Memory().Read32(0xFFFE0000));
    EXPECT_EQ(Log().Count(AccessKind::MmioRead), before);
    UnmapPhysicalMemory(windowHandle, window);
}

// The controller decodes the 64 KiB chunk at its base; beyond its registers the chunk reads
// all ones and drops stores, as the undecoded chipset space around it does.
TEST_F(SpiControllerTest, BeyondItsRegistersItsChunkReadsAllOnes) {
    HwaxHandle windowHandle = 0;
    uint8_t* window = MapPhysToLin(board::kFlashWindowBase, 0x2000000, &windowHandle);
    ASSERT_NE(window, nullptr);
    for (uint32_t offset : {0x11000u, 0x1FFFCu}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(hal::Load32(window + offset), 0xFFFFFFFFu);
        hal::Store32(window + offset, 0);
        EXPECT_EQ(hal::Load32(window + offset), 0xFFFFFFFFu);
        EXPECT_EQ(Board().Memory().Read32(board::kFlashWindowBase + offset), 0xFFFFFFFFu);
    }
    EXPECT_EQ(hal::Load32(window + 0x20000), 0xFFFFFFFFu) << "the chipset space after it";
    EXPECT_EQ(hal::Load16(window + 0x10000 + SpiController::HSFSTS) & 0xC000, 0xC000);
    UnmapPhysicalMemory(windowHandle, window);
}

TEST_F(SpiControllerTest, AFaultOutsideDeviceRegistersStillCrashes) {
    void* guard = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    EXPECT_DEATH(hal::Store8(static_cast<uint8_t*>(guard) + 16, 1), "");
    munmap(guard, 4096);
}

}  // namespace

namespace {

// The instruction forms a compiler may use for a volatile access, each on the address
// register (plain read/write storage): the trap must give every one the effect it has on
// memory, whether it carries the move out itself or single-steps it.
TEST_F(SpiControllerTest, EveryMoveFormReachesTheRegisterWithItsOwnEffect) {
    uint8_t* faddr = regs_ + SpiController::FADDR;
    uint32_t wide = 0, narrow = 0;

    asm volatile("movl $0x11223385, (%0)" : : "r"(faddr) : "memory");  // store immediate
    asm volatile("movsbl (%1), %0" : "=r"(wide) : "r"(faddr) : "memory");
    EXPECT_EQ(wide, 0xFFFFFF85u) << "movsx sign-extends";
    asm volatile("movzwl (%1), %0" : "=r"(wide) : "r"(faddr) : "memory");
    EXPECT_EQ(wide, 0x3385u) << "movzx";

    // A byte load into AH keeps AL and the rest of EAX (an address register without REX).
    uint32_t eax = 0xAABBCCDD;
    asm volatile("movb (%1), %%ah" : "+a"(eax) : "S"(faddr) : "memory");
    EXPECT_EQ(eax, 0xAABB85DDu);
    // A 16-bit load keeps the upper half of the register.
    wide = 0xFFFF0000;
    asm volatile("movw (%1), %w0" : "+r"(wide) : "r"(faddr) : "memory");
    EXPECT_EQ(wide, 0xFFFF3385u);

    // Stores from a byte register, AH and a 16-bit register.
    uint32_t source = 0x0000BE00;
    asm volatile("movb %%ah, 1(%1)" : : "a"(source), "S"(faddr) : "memory");
    narrow = 0x7766;
    asm volatile("movw %w0, 2(%1)" : : "r"(narrow), "r"(faddr) : "memory");
    EXPECT_EQ(hal::Load32(faddr), 0x0166BE85u) << "FADDR keeps bits 24:0";

    // Single-stepped forms: a test of memory against an immediate and a 64-bit x87 load.
    uint8_t zero = 1;
    asm volatile("testb $0x80, (%1)\n\tsete %0" : "=q"(zero) : "r"(faddr) : "memory", "cc");
    EXPECT_EQ(zero, 0) << "bit 7 of 0x85 is set";
    uint64_t pair = 0;
    asm volatile("fildll (%1)\n\tfistpll %0" : "=m"(pair) : "r"(faddr) : "memory");
    EXPECT_EQ(pair & 0xFFFFFFFF, 0x0166BE85u);

    auto mmio = Log().Filter({AccessKind::MmioRead, AccessKind::MmioWrite});
    ASSERT_FALSE(mmio.empty());
    EXPECT_EQ(mmio.front().kind, AccessKind::MmioWrite);
    EXPECT_EQ(mmio.front().width, 4u);
    EXPECT_EQ(mmio.front().value, 0x11223385u);
    EXPECT_EQ(mmio.back().kind, AccessKind::MmioRead);
    EXPECT_EQ(mmio.back().width, 8u);
}

}  // namespace
