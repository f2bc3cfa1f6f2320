// The MMIO trap on Windows: a vectored exception handler takes the access violation of a
// trapped page and, after a single step, the single-step exception.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "board/mmio_trap.h"
#include "mmio_trap_core.h"

namespace board {
namespace {

// ExceptionInformation[0] of an access violation.
constexpr ULONG_PTR kAccessWrite = 1;
constexpr ULONG_PTR kAccessExecute = 8;

std::atomic<bool> gInstalled{false};

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
        record.ExceptionInformation[0] != kAccessExecute) {
        const bool write = record.ExceptionInformation[0] == kAccessWrite;
        if (OnTrappedAccess(*exception->ContextRecord,
                            static_cast<uintptr_t>(record.ExceptionInformation[1]), write))
            return EXCEPTION_CONTINUE_EXECUTION;
    } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP) {
        if (OnTrappedStep(*exception->ContextRecord))
            return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void Protect(uint8_t* page, DWORD protect) {
    DWORD old = 0;
    VirtualProtect(page, kTrapPageSize, protect, &old);
}

}  // namespace

void OpenTrappedPage(uint8_t* page) {
    Protect(page, PAGE_READWRITE);
}

void CloseTrappedPage(uint8_t* page, bool fromShadow) {
    if (fromShadow) {
        // The page is a view of the shadow file, the bytes it showed already put back.
        Protect(page, PAGE_READONLY);
    } else {
        std::memset(page, 0, kTrapPageSize);
        Protect(page, PAGE_NOACCESS);
    }
}

bool MayStorePlainMemory(uintptr_t page) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(page), &info, sizeof info) != sizeof info)
        return false;
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_EXECUTE_READWRITE;
    return info.State == MEM_COMMIT && (info.Protect & kWritable) != 0 &&
           (info.Protect & PAGE_GUARD) == 0;
}

void TrapAbort(const char* line, size_t length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    std::abort();
}

void InstallMmioTrap() {
    bool expected = false;
    if (!gInstalled.compare_exchange_strong(expected, true))
        return;
    // First in the chain: a trapped page is the board's before any other handler's.
    AddVectoredExceptionHandler(1, OnException);
}

}  // namespace board
