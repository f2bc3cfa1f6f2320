// Loading the item library (attach builds and registers every item) plus one full list of
// the registered items (describe and get each), as a host does at start-up.
//
// The library cannot be unloaded once loaded (its per-item slots are unique symbols), so
// every iteration loads it in a fresh child process; BM_ForkOnly measures that frame alone so
// the two can be compared as a ratio.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "board/board.h"
#include "orkex/orkex.h"

namespace {

// Runs `child` in a forked process and waits for it; false when the child failed.
template <class Child>
bool InChild(Child&& child) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(child() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_AttachAndList(benchmark::State& state) {
    board::Board::Install(board::Board::MakeDefault());
    for (auto _ : state) {
        bool ok = InChild([] {
            if (!dlopen(TUNELINK_LIBRARY, RTLD_NOW))
                return false;
            int32_t sum = 0;
            for (const auto& item : orkex::Registered()) {
                orkex::Descriptor d = orkex::Describe(item);
                orkex::Status s = orkex::Get(item);
                sum += static_cast<int32_t>(d.id) + s.value;
            }
            benchmark::DoNotOptimize(sum);
            return !orkex::Registered().empty();
        });
        if (!ok) {
            state.SkipWithError("loading the item library failed");
            break;
        }
    }
}
BENCHMARK(BM_AttachAndList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ForkOnly(benchmark::State& state) {
    board::Board::Install(board::Board::MakeDefault());
    for (auto _ : state) benchmark::DoNotOptimize(InChild([] { return true; }));
}
BENCHMARK(BM_ForkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the simulated board itself, which every tool run and test pays before attach.
void BM_MakeDefaultBoard(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(board::Board::MakeDefault());
}
BENCHMARK(BM_MakeDefaultBoard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
