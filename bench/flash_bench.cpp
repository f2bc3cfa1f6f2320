// The simulated flash: generating the running firmware image, making a board whose flash is
// read, the firmware's capsule check, and a full-flash erase and write cycle through the
// flash services (8192 blocks, one erase and one write request each, as a flashing tool
// sends them). Counters report the requests the firmware served and the traps it took.
#include <benchmark/benchmark.h>

#include <vector>

#include "board/board.h"
#include "board/capsule_builder.h"
#include "board/flash_services.h"
#include "board/secure_flash_services.h"
#include "board/spi_controller.h"
#include "board/spi_flash.h"
#include "hwax.h"
#include "physical_memory.h"

namespace {

void BM_GenerateImage(benchmark::State& state) {
    board::FlashImageSettings settings;
    for (auto _ : state) {
        auto image = board::GenerateFlashImage(settings);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * board::kFlashSize);
}
BENCHMARK(BM_GenerateImage)->Unit(benchmark::kMillisecond);

// A board whose flash is never looked at costs nothing for its image; this one is read.
void BM_MakeBoardAndReadFlash(benchmark::State& state) {
    for (auto _ : state) {
        auto board = board::Board::MakeDefault();
        benchmark::DoNotOptimize(board->Memory().Read32(0xFFFFFFF0));
    }
}
BENCHMARK(BM_MakeBoardAndReadFlash)->Unit(benchmark::kMillisecond);

void BM_MakeBoardOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(board::Board::MakeDefault());
}
BENCHMARK(BM_MakeBoardOnly)->Unit(benchmark::kMillisecond);

void BM_CheckCapsule(benchmark::State& state) {
    const board::CapsuleKey key = board::BuiltInCapsuleKey();
    auto capsule = board::WrapFlashImage(*board::RunningFirmwareImage({}), key);
    for (auto _ : state) benchmark::DoNotOptimize(board::CheckCapsule(capsule, key));
    state.SetBytesProcessed(int64_t(state.iterations()) * board::kFlashSize);
}
BENCHMARK(BM_CheckCapsule)->Unit(benchmark::kMillisecond);

void BM_FullFlashEraseWrite(benchmark::State& state) {
    board::Board::Install(board::Board::MakeDefault());
    board::Board& b = board::Board::Current();
    b.Log().SetKeepEntries(false);
    uint64_t base = b.Find<board::SecureFlashServices>()->ReservedBase();
    uint64_t record = base + board::kFlashRequestOffset;
    uint64_t buffer = base + board::kTransferBufferOffset;
    HwaxHandle handle = 0;
    uint8_t* request = MapPhysToLin(record, board::kFlashRequestSize, &handle);
    HwaxHandle bufferHandle = 0;
    uint8_t* transfer = MapPhysToLin(buffer, board::kTransferBufferSize, &bufferHandle);
    const uint32_t regs[kSmiRegisterCount] = {0, static_cast<uint32_t>(record), 0, 0, 0, 0, 0};
    auto send = [&](uint8_t command, uint32_t address, uint32_t length) {
        auto* r = reinterpret_cast<volatile uint32_t*>(request);
        r[0] = static_cast<uint32_t>(buffer);
        r[1] = 0;
        r[2] = address;
        r[3] = length;
        SetPortValReg(0xB2, command, 1, regs);
    };
    uint8_t fill = 0;
    const board::FlashServiceCounts before = b.Find<board::FlashServices>()->Counts();
    for (auto _ : state) {
        send(board::kSmiFlashBegin, 0, 0);
        // Everything above the ME region, which the descriptor locks.
        for (uint32_t block = 0x700000; block < board::kFlashSize;
             block += board::kFlashBlockSize) {
            for (uint32_t i = 0; i < board::kFlashBlockSize; ++i) {
                reinterpret_cast<volatile uint8_t*>(transfer)[i] = static_cast<uint8_t>(fill + i);
            }
            send(board::kSmiFlashErase, block, board::kFlashBlockSize);
            send(board::kSmiFlashWrite, block, board::kFlashBlockSize);
        }
        send(board::kSmiFlashEnd, 0, 0);
        ++fill;
    }
    // Requests the firmware served, per pass over the chip.
    const board::FlashServiceCounts after = b.Find<board::FlashServices>()->Counts();
    const double passes = static_cast<double>(state.iterations());
    state.counters["erases"] = static_cast<double>(after.erases - before.erases) / passes;
    state.counters["writes"] = static_cast<double>(after.writes - before.writes) / passes;
    state.counters["failures"] = static_cast<double>(after.failures - before.failures) / passes;
    state.SetBytesProcessed(int64_t(state.iterations()) * (board::kFlashSize - 0x700000));
    UnmapPhysicalMemory(handle, request);
    UnmapPhysicalMemory(bufferHandle, transfer);
}
BENCHMARK(BM_FullFlashEraseWrite)->Unit(benchmark::kMillisecond);

// One 64-byte hardware-sequencing read through a mapping of the controller registers, as a
// flashing tool runs it. Arg 0: no log consumer, so the registers are shown from their shadow
// page and only stores trap; arg 1: every access traps and goes to the access log. The
// counters per read are counted: the faults the trap handler took, the device accesses it
// carried out, the controller cycles run, and the MMIO entries the log received.
void BM_ControllerRead64(benchmark::State& state) {
    board::Board::Install(board::Board::MakeDefault());
    board::Board& b = board::Board::Current();
    b.Log().SetKeepEntries(false);
    uint64_t logEntries = 0;
    if (state.range(0) != 0) {
        b.Log().SetSink([&logEntries](const board::Access& access) {
            logEntries += access.kind == board::AccessKind::MmioRead ||
                          access.kind == board::AccessKind::MmioWrite;
        });
    }
    const auto* controller = b.Find<board::SpiController>();
    HwaxHandle handle = 0;
    volatile uint8_t* regs = MapPhysToLin(board::kSpiControllerBase, 0x100, &handle);
    uint8_t out[64];
    uint32_t address = 0x710000;
    const uint64_t faultsBefore = b.Memory().TrapFaults();
    const uint64_t accessesBefore = b.Memory().TrappedAccesses();
    const uint32_t cyclesBefore = controller->CyclesRun();
    for (auto _ : state) {
        hal::Store8(regs + board::SpiController::HSFSTS, 0x07);
        hal::Store32(regs + board::SpiController::FADDR, address);
        hal::Store16(regs + board::SpiController::HSFCTL, 0x3F01);
        while (!(hal::Load8(regs + board::SpiController::HSFSTS) & 0x01)) {
        }
        hal::Store8(regs + board::SpiController::HSFSTS, 0x07);
        hal::CopyFromMapped(out, regs + board::SpiController::FDATA0, 64);
        benchmark::DoNotOptimize(out);
        address = address + 64 < 0x910000 ? address + 64 : 0x710000;
    }
    const double reads = static_cast<double>(state.iterations());
    state.counters["traps_per_read"] =
        static_cast<double>(b.Memory().TrapFaults() - faultsBefore) / reads;
    state.counters["accesses_per_read"] =
        static_cast<double>(b.Memory().TrappedAccesses() - accessesBefore) / reads;
    state.counters["cycles_per_read"] =
        static_cast<double>(controller->CyclesRun() - cyclesBefore) / reads;
    state.counters["log_entries_per_read"] = static_cast<double>(logEntries) / reads;
    UnmapPhysicalMemory(handle, const_cast<uint8_t*>(regs));
    b.Log().SetSink(nullptr);
}
BENCHMARK(BM_ControllerRead64)->ArgName("logged")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A read of 64 KiB through the controller's registers into a buffer of the heap, cycle after
// cycle as a flashing tool's loop runs them: wait for the controller, clear the status, start
// the cycle, wait, clear, copy the data registers a dword at a time. Without a log consumer
// the fault of one cycle's first store carries out the cycles after it as well; the counters
// give the faults and the controller cycles per 64-byte cycle, counted.
void BM_ControllerReadLoop(benchmark::State& state) {
    board::Board::Install(board::Board::MakeDefault());
    board::Board& b = board::Board::Current();
    b.Log().SetKeepEntries(false);
    const auto* controller = b.Find<board::SpiController>();
    HwaxHandle handle = 0;
    volatile uint8_t* regs = MapPhysToLin(board::kSpiControllerBase, 0x100, &handle);
    constexpr uint32_t kReadSize = 0x10000;
    std::vector<uint8_t> out(kReadSize);
    volatile uint8_t* to = out.data();
    auto wait = [regs] {
        for (uint32_t poll = 0; poll < 0x4000000; ++poll) {
            const uint8_t status = hal::Load8(regs + board::SpiController::HSFSTS);
            if ((status & board::SpiController::HSFSTS_SCIP) == 0 ||
                (status & board::SpiController::HSFSTS_FDONE) != 0)
                return;
        }
    };
    const uint64_t faultsBefore = b.Memory().TrapFaults();
    const uint32_t cyclesBefore = controller->CyclesRun();
    for (auto _ : state) {
        for (uint32_t done = 0; done < kReadSize; done += 64) {
            wait();
            hal::Store8(regs + board::SpiController::HSFSTS, 0x07);
            hal::Store32(regs + board::SpiController::FADDR, 0x710000 + done);
            hal::Store16(regs + board::SpiController::HSFCTL, 0x3F01);
            wait();
            hal::Store8(regs + board::SpiController::HSFSTS, 0x07);
            for (uint32_t i = 0; i < 64; i += 4)
                hal::Store32(to + done + i, hal::Load32(regs + board::SpiController::FDATA0 + i));
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double cycles = static_cast<double>(controller->CyclesRun() - cyclesBefore);
    state.counters["traps_per_cycle"] =
        static_cast<double>(b.Memory().TrapFaults() - faultsBefore) / cycles;
    state.counters["cycles_per_read"] = cycles / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadSize);
    UnmapPhysicalMemory(handle, const_cast<uint8_t*>(regs));
}
BENCHMARK(BM_ControllerReadLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
