// Validation, update and read-back of a 32 MiB capsule through the plug-in on the simulated
// board, with the flash requests each one makes. Blocks that already hold the new data are
// neither erased nor written, so an update's erase and write counts are the differing blocks
// (plus the store and the blocks every full update rewrites); BM_CopyAndCompare is the floor:
// copying and comparing the same 32 MiB in plain memory.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "board/board.h"
#include "board/capsule_builder.h"
#include "board/flash_services.h"
#include "board/secure_flash_services.h"
#include "board/spi_controller.h"
#include "board/spi_flash.h"

namespace {

using ImageCall = uint32_t (*)(uint8_t*, uintptr_t, uint32_t);
using GetImage = uint32_t (*)(uint8_t*, uint32_t*);

struct Plugin {
    void* library = dlopen(FWPLUGIN_LIBRARY, RTLD_NOW);
    ImageCall check = reinterpret_cast<ImageCall>(dlsym(library, "KLFX_check_bios_image"));
    ImageCall update = reinterpret_cast<ImageCall>(dlsym(library, "KLFX_update_bios_firmware"));
    GetImage read = reinterpret_cast<GetImage>(dlsym(library, "KLFX_get_bios_image"));
    uint32_t* callerId = static_cast<uint32_t*>(dlsym(library, "KLFX_caller_id"));
};

// One board and one loaded plug-in for the whole program: the plug-in keeps its secure-flash
// buffers, mapped on this board, for the life of the process.
struct Bench {
    board::Board* board;
    Plugin plugin;
    std::vector<uint8_t> running;
    std::vector<uint8_t> capsule;

    Bench() {
        auto made = board::Board::MakeDefault();
        board = made.get();
        board::Board::Install(std::move(made));
        board->Log().SetKeepEntries(false);
        auto* flash = board->Find<board::SpiFlash>();
        running = flash->ReadAll();
        board::CapsuleRequest request;
        request.changedRegions = {"FV_MAIN", "FV_DATA"};
        capsule = board::BuildCapsule(running, flash->ImageSettings(), request,
                                      board->Find<board::SecureFlashServices>()->Key());
        *plugin.callerId = 0x0102;
    }
    board::FlashServiceCounts Counts() const {
        return board->Find<board::FlashServices>()->Counts();
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

void Report(benchmark::State& state, const board::FlashServiceCounts& before,
            const board::FlashServiceCounts& after) {
    const double n = static_cast<double>(state.iterations());
    state.counters["reads"] = static_cast<double>(after.reads - before.reads) / n;
    state.counters["erases"] = static_cast<double>(after.erases - before.erases) / n;
    state.counters["writes"] = static_cast<double>(after.writes - before.writes) / n;
}

void BM_Validate(benchmark::State& state) {
    Bench& b = TheBench();
    const auto before = b.Counts();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> capsule = b.capsule;
        state.ResumeTiming();
        if (b.plugin.check(capsule.data(), 0, 0) != 0) {
            state.SkipWithError("validation failed");
            break;
        }
    }
    Report(state, before, b.Counts());
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Update(benchmark::State& state) {
    Bench& b = TheBench();
    board::FlashServiceCounts spent{};
    for (auto _ : state) {
        state.PauseTiming();
        b.board->Find<board::SpiFlash>()->Replace(b.running);
        std::vector<uint8_t> capsule = b.capsule;
        std::vector<uint8_t> validated = b.capsule;
        b.plugin.check(validated.data(), 0, 0);
        const auto before = b.Counts();
        state.ResumeTiming();
        if (b.plugin.update(capsule.data(), 0, 0) != 0) {
            state.SkipWithError("update failed");
            break;
        }
        state.PauseTiming();
        const auto after = b.Counts();
        spent.reads += after.reads - before.reads;
        spent.erases += after.erases - before.erases;
        spent.writes += after.writes - before.writes;
        state.ResumeTiming();
    }
    Report(state, {}, spent);
    // The blocks of the chip that differ from the running firmware.
    uint64_t differing = 0;
    for (uint32_t at = 0; at < 0x2000000; at += 0x1000) {
        if (std::memcmp(b.running.data() + at, b.capsule.data() + 0x1000 + at, 0x1000) != 0)
            ++differing;
    }
    state.counters["differing_blocks"] = static_cast<double>(differing);
}
BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Read(benchmark::State& state) {
    Bench& b = TheBench();
    std::vector<uint8_t> buffer(0x2000000);
    const auto* controller = b.board->Find<board::SpiController>();
    const uint64_t faultsBefore = b.board->Memory().TrapFaults();
    const uint32_t cyclesBefore = controller->CyclesRun();
    for (auto _ : state) {
        uint32_t size = 0x2000000;
        if (b.plugin.read(buffer.data(), &size) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // The faults the trap handler took and the controller cycles run, per read.
    const double reads = static_cast<double>(state.iterations());
    state.counters["traps"] =
        static_cast<double>(b.board->Memory().TrapFaults() - faultsBefore) / reads;
    state.counters["controller_cycles"] =
        static_cast<double>(controller->CyclesRun() - cyclesBefore) / reads;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x2000000);
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CopyAndCompare(benchmark::State& state) {
    Bench& b = TheBench();
    std::vector<uint8_t> copy(0x2000000);
    for (auto _ : state) {
        std::memcpy(copy.data(), b.capsule.data() + 0x1000, copy.size());
        benchmark::DoNotOptimize(std::memcmp(copy.data(), b.running.data(), copy.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x2000000);
}
BENCHMARK(BM_CopyAndCompare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
