// Device registers that read without side effects, served from a read-only shadow page while
// nothing consumes the access log: loads go straight to memory, stores still reach the
// device, and what the program sees is the same as with every access trapped.
#include <gtest/gtest.h>

#include <vector>

#include "board/spi_controller.h"
#include "board/spi_flash.h"
#include "board_fixture.h"
#include "byte_order/little_endian.h"
#include "physical_memory.h"

namespace {

using board::AccessKind;
using board::SpiController;
using nlohmann::json;
using testing_support::BoardTest;

constexpr uint64_t kBase = board::kSpiControllerBase;
constexpr uint8_t kClearAll = 0x07;
constexpr uint8_t kFdone = 0x01;

// A mapping of the controller registers for one test body.
class Registers {
  public:
    Registers() : regs_(MapPhysToLin(kBase, 0x100, &handle_)) {}
    ~Registers() { UnmapPhysicalMemory(handle_, regs_); }
    volatile uint8_t* operator+(uint32_t offset) const { return regs_ + offset; }
    bool Mapped() const { return regs_ != nullptr; }

  private:
    HwaxHandle handle_ = 0;
    uint8_t* regs_;
};

void StartRead(const Registers& regs, uint32_t address, uint32_t length) {
    hal::Store8(regs + SpiController::HSFSTS, kClearAll);
    hal::Store32(regs + SpiController::FADDR, address);
    hal::Store16(regs + SpiController::HSFCTL, static_cast<uint16_t>((length - 1) << 8 | 1));
}

class MmioShadowTest : public BoardTest {
  protected:
    board::PhysicalMemory& Memory() { return Board().Memory(); }
    board::SpiFlash& Flash() { return *Board().Find<board::SpiFlash>(); }
};

TEST_F(MmioShadowTest, WithoutALogConsumerOnlyStoresTrap) {
    EXPECT_FALSE(Memory().ShadowActive()) << "a board's log keeps entries until told not to";
    Log().SetKeepEntries(false);
    ASSERT_TRUE(Memory().ShadowActive());
    Registers regs;
    ASSERT_TRUE(regs.Mapped());

    const uint64_t before = Memory().TrappedAccesses();
    StartRead(regs, 0x710000, 64);
    EXPECT_EQ(hal::Load8(regs + SpiController::HSFSTS) & kFdone, kFdone);
    std::vector<uint8_t> data(64);
    hal::CopyFromMapped(data.data(), regs + SpiController::FDATA0, 64);
    EXPECT_EQ(data, Flash().Read(0x710000, 64));
    EXPECT_EQ(Memory().TrappedAccesses() - before, 3u) << "three stores, no load";

    // The status bits clear where ones are written, as the device answers them.
    EXPECT_EQ(hal::Load16(regs + SpiController::HSFSTS), 0xC001);
    hal::Store8(regs + SpiController::HSFSTS, 0x01);
    EXPECT_EQ(hal::Load16(regs + SpiController::HSFSTS), 0xC000);
    EXPECT_EQ(hal::Load32(regs + SpiController::FADDR), 0x710000u);
    EXPECT_EQ(hal::Load16(regs + SpiController::HSFCTL) & 1, 0) << "FGO reads 0";
    EXPECT_TRUE(Log().Entries().empty());
}

// The accesses a program makes, and what it reads, with and without the shadow page.
struct CycleRun {
    std::vector<uint8_t> data;
    uint16_t status = 0;
    uint32_t address = 0;
};

CycleRun RunCycles(const Registers& regs) {
    CycleRun run;
    for (uint32_t address : {0x710000u, 0x100u, 0x1FFFFC0u}) {
        StartRead(regs, address, 64);
        run.status = static_cast<uint16_t>(run.status << 4 ^ hal::Load16(regs + 4));
        for (uint32_t i = 0; i < 64; i += 4) {
            uint8_t word[4];
            le::Put32(word, hal::Load32(regs + SpiController::FDATA0 + i));
            run.data.insert(run.data.end(), word, word + 4);
        }
    }
    run.address = hal::Load32(regs + SpiController::FADDR);
    return run;
}

TEST_F(MmioShadowTest, ALogConsumerBringsBackEveryAccessOnLiveMappings) {
    Log().SetKeepEntries(false);
    Registers regs;
    const CycleRun shadowed = RunCycles(regs);

    // The same mapping, now with a consumer: every load is trapped and logged again.
    Log().SetKeepEntries(true);
    EXPECT_FALSE(Memory().ShadowActive());
    Log().Clear();
    const CycleRun trapped = RunCycles(regs);
    EXPECT_EQ(trapped.data, shadowed.data);
    EXPECT_EQ(trapped.status, shadowed.status);
    EXPECT_EQ(trapped.address, shadowed.address);
    EXPECT_EQ(Log().Count(AccessKind::MmioWrite), 9u);
    EXPECT_EQ(Log().Count(AccessKind::MmioRead), 3u * (1 + 16) + 1);

    // A streaming consumer counts as well.
    Log().SetKeepEntries(false);
    size_t streamed = 0;
    Log().SetSink([&](const board::Access&) { ++streamed; });
    EXPECT_FALSE(Memory().ShadowActive());
    hal::Load8(regs + SpiController::HSFSTS);
    EXPECT_EQ(streamed, 1u);
    Log().SetSink(nullptr);
    EXPECT_TRUE(Memory().ShadowActive());
}

TEST_F(MmioShadowTest, ProfileKeyAndTraceRequestTrapEveryLoad) {
    Reset(json{{"memory", {{"mmio_shadow", false}}}});
    Log().SetKeepEntries(false);
    EXPECT_FALSE(Memory().ShadowActive());
    Registers regs;
    const uint64_t before = Memory().TrappedAccesses();
    EXPECT_EQ(hal::Load16(regs + SpiController::HSFSTS), 0xC000);
    EXPECT_EQ(Memory().TrappedAccesses() - before, 1u);

    Reset();
    Log().SetKeepEntries(false);
    Memory().TrapEveryAccess(true);
    EXPECT_FALSE(Memory().ShadowActive());
    Memory().TrapEveryAccess(false);
    EXPECT_TRUE(Memory().ShadowActive());
}

// A read cycle that keeps SCIP set for a while of virtual time, polled the way a driver with
// a time-out polls: status, then the tick count. The busy bit clears in the shadow page when
// the clock passes the cycle's end, so the loop ends after the same polls at the same time.
struct PollResult {
    int polls = 0;
    uint64_t endUs = 0;
    std::vector<uint8_t> data;
};

PollResult PollTimedCycle(board::Board& b) {
    Registers regs;
    PollResult result;
    StartRead(regs, 0x900000, 16);
    for (; result.polls < 100; ++result.polls) {
        const uint8_t status = hal::Load8(regs + SpiController::HSFSTS);
        if ((status & 0x20) == 0 || (status & kFdone) != 0)
            break;
        b.Clock().ReadTickCount();
    }
    result.endUs = b.Clock().NowUs();
    result.data.resize(16);
    hal::CopyFromMapped(result.data.data(), regs + SpiController::FDATA0, 16);
    return result;
}

TEST_F(MmioShadowTest, PollLoopOnATimedCycleEndsAsWithEveryAccessTrapped) {
    const json timed{{"spi_controller", {{"cycle_time_us", 350}}},
                     {"clock", {{"tick_quantum_us", 100}}}};
    Reset(timed);
    const PollResult trapped = PollTimedCycle(Board());
    EXPECT_EQ(trapped.polls, 4) << "busy at 0, 100, 200 and 300 us";
    EXPECT_EQ(Log().Count(AccessKind::MmioRead, kBase + SpiController::HSFSTS), 5u);

    Reset(timed);
    Log().SetKeepEntries(false);
    ASSERT_TRUE(Memory().ShadowActive());
    const uint64_t before = Memory().TrappedAccesses();
    const PollResult shadowed = PollTimedCycle(Board());
    EXPECT_EQ(Memory().TrappedAccesses() - before, 3u);
    EXPECT_EQ(shadowed.polls, trapped.polls);
    EXPECT_EQ(shadowed.endUs, trapped.endUs);
    EXPECT_EQ(shadowed.data, trapped.data);
    EXPECT_EQ(shadowed.data, Flash().Read(0x900000, 16));
}

// Instruction forms the trap single-steps: on a shadow page only the store traps, and the
// page shows the device's answer again after the step (not the stored bytes).
TEST_F(MmioShadowTest, SingleSteppedStoreOnAShadowPageReachesTheDevice) {
    Log().SetKeepEntries(false);
    Registers regs;
    auto* faddr = const_cast<uint8_t*>(regs + SpiController::FADDR);
    const uint64_t pattern = 0xFF123456ull;
    const uint64_t before = Memory().TrappedAccesses();
    asm volatile("fildll %1\n\tfistpll (%0)" : : "r"(faddr), "m"(pattern) : "memory");
    EXPECT_EQ(Memory().TrappedAccesses() - before, 1u) << "one 8-byte store, no load";
    EXPECT_EQ(hal::Load32(faddr), 0x01123456u) << "FADDR keeps bits 24:0";
    EXPECT_EQ(hal::Load32(faddr + 4), 0u) << "bytes 0x0C..0x0F are not implemented";
}

// A device of a test: one quiet page of counters the device changes on its own, and one page
// whose loads count themselves (side effects), so it must keep trapping.
class CountingDevice : public board::MmioDevice {
  public:
    uint64_t MmioRead(uint64_t offset, uint32_t) override {
        if (offset >= board::kPageSize)
            return ++loadsSeen_;
        return offset == 0 ? counter_ : 0;
    }
    void MmioWrite(uint64_t offset, uint64_t value, uint32_t) override {
        if (offset == 0)
            counter_ = value;
    }
    std::vector<board::MmioSpan> QuietRegisters() const override { return {{0, board::kPageSize}}; }
    void Tick() {
        ++counter_;
        ShadowChanged();
    }

  private:
    uint64_t counter_ = 0;
    uint64_t loadsSeen_ = 0;
};

TEST_F(MmioShadowTest, ADeviceDeclaresItsQuietPagesAndReportsItsOwnChanges) {
    constexpr uint64_t kDeviceBase = 0xFEB00000;
    CountingDevice device;
    Memory().AddMmio(kDeviceBase, 2 * board::kPageSize, &device, "test counters");
    Log().SetKeepEntries(false);
    HwaxHandle handle = 0;
    uint8_t* mapped = MapPhysToLin(kDeviceBase, 2 * board::kPageSize, &handle);
    ASSERT_NE(mapped, nullptr);
    auto* counter = reinterpret_cast<volatile uint32_t*>(mapped);
    auto* noisy = reinterpret_cast<volatile uint32_t*>(mapped + board::kPageSize);

    const uint64_t before = Memory().TrappedAccesses();
    *counter = 41;
    EXPECT_EQ(*counter, 41u);
    device.Tick();
    EXPECT_EQ(*counter, 42u);
    EXPECT_EQ(Memory().TrappedAccesses() - before, 1u) << "the store only";
    EXPECT_EQ(*noisy, 1u);
    EXPECT_EQ(*noisy, 2u) << "a load with side effects still reaches the device each time";
    EXPECT_EQ(Memory().TrappedAccesses() - before, 3u);
    UnmapPhysicalMemory(handle, mapped);
}

}  // namespace
