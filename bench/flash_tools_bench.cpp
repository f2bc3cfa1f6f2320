// The flashing tools on the simulated board, run as a user runs them: fwflash and fwflash32
// on one state folder each, validate, update with about a quarter of the blocks changed, a
// second update of the same capsule, and a read of the whole chip. Each run again with every
// access to device registers trapped (the profile key memory.mmio_shadow off), plus two
// in-process figures: copying and comparing the image in memory (the floor of any update)
// and the trapped accesses of one read through the plug-in.
//
// All times are per MiB of the 32 MiB chip, the best of --repeat runs; compare them only as
// ratios within one run (the machine may be shared).
//
//   bench_flash_tools [--repeat N]
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "board/board.h"
#include "board/capsule_builder.h"
#include "board/flash_layout.h"
#include "board/secure_flash_services.h"
#include "board/spi_controller.h"
#include "board/spi_flash.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr double kChipMiB = board::kFlashSize / double(1 << 20);

struct RunResult {
    double seconds = 0;
    long maxRssKiB = 0;
};

// Run a tool with its output discarded; throws when it fails.
RunResult Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        throw std::runtime_error("failed: " + line);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// Regions rebuilt until about a quarter of the chip's blocks differ.
std::vector<uint8_t> QuarterChangedCapsule(const std::vector<uint8_t>& running,
                                           const board::FlashImageSettings& settings,
                                           const board::CapsuleKey& key, double* changedShare) {
    board::CapsuleRequest request;
    std::vector<uint8_t> capsule;
    for (const char* region : {"FV_MAIN", "FV_DATA", "FV_FSP_M", "FV_FSP_S", "FV_BB"}) {
        request.changedRegions.push_back(region);
        capsule = board::BuildCapsule(running, settings, request, key);
        size_t changed = 0;
        for (uint32_t at = 0; at < board::kFlashSize; at += board::kFlashBlockSize) {
            changed += std::memcmp(running.data() + at, capsule.data() + 0x1000 + at,
                                   board::kFlashBlockSize) != 0;
        }
        *changedShare = double(changed) / (board::kFlashSize / board::kFlashBlockSize);
        if (*changedShare >= 0.25)
            break;
    }
    return capsule;
}

struct Operations {
    RunResult validate, update, secondUpdate, read;
};

Operations RunTool(const std::string& tool, const fs::path& work, const fs::path& capsule,
                   const std::vector<std::string>& boardArgs, int repeat) {
    Operations best;
    auto keep = [](RunResult& best, const RunResult& r) {
        if (best.seconds == 0 || r.seconds < best.seconds)
            best.seconds = r.seconds;
        best.maxRssKiB = std::max(best.maxRssKiB, r.maxRssKiB);
    };
    for (int i = 0; i < repeat; ++i) {
        const fs::path state = work / "state";
        fs::remove_all(state);
        std::vector<std::string> init{BOARDSIM, "--state", state.string()};
        init.insert(init.end(), boardArgs.begin(), boardArgs.end());
        init.push_back("init");
        Run(init);
        auto args = [&](std::vector<std::string> rest) {
            std::vector<std::string> all{tool, "--state", state.string()};
            all.insert(all.end(), boardArgs.begin(), boardArgs.end());
            all.insert(all.end(), rest.begin(), rest.end());
            return all;
        };
        keep(best.validate, Run(args({"validate", capsule.string()})));
        keep(best.update, Run(args({"update", "-y", "--allow-reinstall", capsule.string()})));
        keep(best.secondUpdate, Run(args({"update", "-y", "--allow-reinstall", capsule.string()})));
        keep(best.read, Run(args({"read", (work / "read.bin").string()})));
    }
    return best;
}

using GetImage = uint32_t (*)(uint8_t*, uint32_t*);

struct Traps {
    uint64_t accesses = 0;  // device-register accesses carried out by the trap handler
    uint64_t faults = 0;    // faults it took for them
    uint64_t cycles = 0;    // controller cycles run
};

// Trapped accesses of one whole-chip read through the plug-in, in this process.
Traps TrapsOfOneRead(bool shadow) {
    board::Board::Install(board::Board::MakeDefault());
    board::Board& b = board::Board::Current();
    b.Log().SetKeepEntries(false);
    b.Memory().AllowShadow(shadow);
    void* library = dlopen(FWPLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(dlerror());
    auto read = reinterpret_cast<GetImage>(dlsym(library, "KLFX_get_bios_image"));
    std::vector<uint8_t> image(board::kFlashSize);
    uint32_t size = board::kFlashSize;
    const auto* controller = b.Find<board::SpiController>();
    const Traps before{b.Memory().TrappedAccesses(), b.Memory().TrapFaults(),
                       controller->CyclesRun()};
    if (read(image.data(), &size) != 0)
        throw std::runtime_error("read through the plug-in failed");
    const Traps traps{b.Memory().TrappedAccesses() - before.accesses,
                      b.Memory().TrapFaults() - before.faults,
                      controller->CyclesRun() - before.cycles};
    dlclose(library);
    return traps;
}

double CopyAndCompareSeconds(const std::vector<uint8_t>& running,
                             const std::vector<uint8_t>& capsule, int repeat) {
    double best = 0;
    for (int i = 0; i < repeat * 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> copy(capsule.begin() + 0x1000, capsule.end());
        volatile int differ = std::memcmp(copy.data(), running.data(), copy.size());
        (void)differ;
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = best == 0 ? s : std::min(best, s);
    }
    return best;
}

double PerMiB(const RunResult& r) {
    return r.seconds * 1000 / kChipMiB;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    if (argc == 3 && std::string(argv[1]) == "--repeat")
        repeat = std::max(1, std::atoi(argv[2]));
    // State folders on tmpfs where there is one: a tool saves the chip with fsync, and the
    // disk's latency is not the simulator's.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path work = base / fmt::format("bench-flash-tools-{}", getpid());
    fs::create_directories(work);

    // The capsule is made in a child: a tool started from this process reports a peak resident
    // size that counts from this process's own peak, so this one holds no image until the
    // tools have run.
    const fs::path capsuleFile = work / "quarter.cap";
    const fs::path shareFile = work / "changed-share";
    if (pid_t child = fork(); child == 0) {
        auto defaultBoard = board::Board::MakeDefault();
        auto* flash = defaultBoard->Find<board::SpiFlash>();
        const std::vector<uint8_t> running = flash->ReadAll();
        double share = 0;
        const std::vector<uint8_t> capsule =
            QuarterChangedCapsule(running, flash->ImageSettings(),
                                  defaultBoard->Find<board::SecureFlashServices>()->Key(), &share);
        board::WriteFileAtomic(capsuleFile, capsule.data(), capsule.size());
        std::ofstream(shareFile) << share;
        _exit(0);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "making the capsule failed\n");
            return 1;
        }
    }
    double changedShare = 0;
    std::ifstream(shareFile) >> changedShare;
    const fs::path fullTrapping = work / "full-trapping.json";
    std::ofstream(fullTrapping) << R"({"memory": {"mmio_shadow": false}})";

    struct Tool {
        const char* name;
        std::string path;
    };
    const Tool tools[] = {{"fwflash", FWFLASH64}, {"fwflash32", FWFLASH32}};
    fmt::print("capsule: {:.1f}% of the chip's blocks differ from the running image\n",
               changedShare * 100);
    fmt::print("ms per MiB, best of {}; rss in MiB\n\n", repeat);
    fmt::print("{:<10} {:<14} {:>9} {:>9} {:>9} {:>9} {:>9}\n", "tool", "registers", "validate",
               "update", "update 2", "read", "read rss");
    Operations results[2][2];
    for (int t = 0; t < 2; ++t) {
        for (int mode = 0; mode < 2; ++mode) {
            std::vector<std::string> boardArgs;
            if (mode == 1)
                boardArgs = {"--board", fullTrapping.string()};
            const Operations ops = RunTool(tools[t].path, work, capsuleFile, boardArgs, repeat);
            results[t][mode] = ops;
            fmt::print("{:<10} {:<14} {:>9.1f} {:>9.1f} {:>9.1f} {:>9.1f} {:>9.1f}\n",
                       tools[t].name, mode == 0 ? "shadow pages" : "all trapped",
                       PerMiB(ops.validate), PerMiB(ops.update), PerMiB(ops.secondUpdate),
                       PerMiB(ops.read), ops.read.maxRssKiB / 1024.0);
        }
    }
    const std::vector<uint8_t> capsule = board::ReadWholeFile(capsuleFile);
    const std::vector<uint8_t> running =
        board::Board::MakeDefault()->Find<board::SpiFlash>()->ReadAll();
    const double copyCompare = CopyAndCompareSeconds(running, capsule, repeat);
    fmt::print("{:<25} {:>9.2f}\n", "copy and compare", copyCompare * 1000 / kChipMiB);

    const Traps shadowTraps = TrapsOfOneRead(true);
    const Traps allTraps = TrapsOfOneRead(false);
    auto perCycle = [](uint64_t count, const Traps& traps) {
        return static_cast<double>(count) /
               static_cast<double>(std::max<uint64_t>(traps.cycles, 1));
    };
    fmt::print("\ntraps (faults) per MiB read: {:.0f} with shadow pages, {:.0f} all trapped\n",
               shadowTraps.faults / kChipMiB, allTraps.faults / kChipMiB);
    fmt::print("controller cycles of a read: {} and {}\n", shadowTraps.cycles, allTraps.cycles);
    fmt::print("traps per controller cycle: {:.2f} and {:.2f}\n",
               perCycle(shadowTraps.faults, shadowTraps), perCycle(allTraps.faults, allTraps));
    fmt::print("device accesses by trap per cycle: {:.2f} and {:.2f}\n",
               perCycle(shadowTraps.accesses, shadowTraps), perCycle(allTraps.accesses, allTraps));

    auto ratio = [](const RunResult& a, const RunResult& b) { return a.seconds / b.seconds; };
    const Operations& s64 = results[0][0];
    const Operations& f64 = results[0][1];
    const Operations& s32 = results[1][0];
    fmt::print(
        "\nratios (fwflash): shadow / all trapped: read {:.2f}, update 2 {:.2f}, update {:.2f}"
        ", validate {:.2f}\n",
        ratio(s64.read, f64.read), ratio(s64.secondUpdate, f64.secondUpdate),
        ratio(s64.update, f64.update), ratio(s64.validate, f64.validate));
    fmt::print("validate / copy and compare: {:.2f}\n", s64.validate.seconds / copyCompare);
    fmt::print(
        "fwflash32 / fwflash: validate {:.2f}, update {:.2f}, update 2 {:.2f}, read {:.2f}\n",
        ratio(s32.validate, s64.validate), ratio(s32.update, s64.update),
        ratio(s32.secondUpdate, s64.secondUpdate), ratio(s32.read, s64.read));
    fs::remove_all(work);
    return 0;
}
