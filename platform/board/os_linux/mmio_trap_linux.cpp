// The MMIO trap on Linux: SIGSEGV for the faulting access, SIGTRAP after a single step.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "board/mmio_trap.h"
#include "mmio_trap_core.h"
#include "signal_action.h"

namespace board {
namespace {

// Page-fault error code bit 1 (W/R): the access was a write.
constexpr greg_t PF_ERROR_WR = 1 << 1;

struct sigaction gPreviousSegv;
struct sigaction gPreviousTrap;
std::atomic<bool> gInstalled{false};

void Chain(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN)
        return;
    if (previous.sa_handler == SIG_DFL) {
        // Let the fault happen again with the default action (core dump at the real place).
        ::signal(signal, SIG_DFL);
        return;
    }
    previous.sa_handler(signal);
}

void OnSegv(int signal, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const bool write = (uc->uc_mcontext.gregs[REG_ERR] & PF_ERROR_WR) != 0;
    if (!OnTrappedAccess(uc->uc_mcontext, reinterpret_cast<uintptr_t>(info->si_addr), write))
        Chain(gPreviousSegv, signal, info, context);
}

void OnTrap(int signal, siginfo_t* info, void* context) {
    if (!OnTrappedStep(static_cast<ucontext_t*>(context)->uc_mcontext))
        Chain(gPreviousTrap, signal, info, context);
}

}  // namespace

void OpenTrappedPage(uint8_t* page) {
    // A store to a shadow page lands in a private copy of the page, dropped after the step.
    ::mprotect(page, kTrapPageSize, PROT_READ | PROT_WRITE);
}

void CloseTrappedPage(uint8_t* page, bool fromShadow) {
    if (fromShadow) {
        // Drop the private copy: the page shows the shadow file again.
        ::madvise(page, kTrapPageSize, MADV_DONTNEED);
        ::mprotect(page, kTrapPageSize, PROT_READ);
    } else {
        std::memset(page, 0, kTrapPageSize);
        ::mprotect(page, kTrapPageSize, PROT_NONE);
    }
}

bool MayStorePlainMemory(uintptr_t page) {
    // Faults the page in writable as a store would, or fails where a store would fault.
    return ::madvise(reinterpret_cast<void*>(page), kTrapPageSize, MADV_POPULATE_WRITE) == 0;
}

void TrapAbort(const char* line, size_t length) {
    (void)!::write(2, line, length);
    std::abort();
}

void InstallMmioTrap() {
    bool expected = false;
    if (!gInstalled.compare_exchange_strong(expected, true))
        return;
    GiveThreadSignalStack();
    InstallSignalHandler(SIGSEGV, OnSegv, &gPreviousSegv);
    InstallSignalHandler(SIGTRAP, OnTrap, &gPreviousTrap);
}

}  // namespace board
