// The MMIO trap's work on one fault, shared by the OS forms of the trap (a SIGSEGV/SIGTRAP
// handler on Linux, a vectored exception handler on Windows). The OS form installs the
// handlers, passes each fault on, and provides the page operations and the fatal report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x86_move.h"

namespace board {

// Device pages are trapped one processor page at a time on every OS.
inline constexpr uintptr_t kTrapPageSize = 4096;

// A load or store at `linear` faulted. Carries out a plain move on the saved context, or
// opens the page and sets the trap flag so that the instruction runs once. False when the
// address is not a trapped page of the board (the fault is someone else's).
bool OnTrappedAccess(x86::MachineContext& context, uintptr_t linear, bool faultWasWrite);
// The single-stepped instruction has run: close its page again and hand a store to the
// device. False when no access was being stepped on this thread.
bool OnTrappedStep(x86::MachineContext& context);

// --- provided by the OS form ---
// Make a trapped page readable and writable for one instruction.
void OpenTrappedPage(uint8_t* page);
// Close it again: a page shown from its shadow becomes the read-only shadow page (the bytes
// a store left are dropped), any other page is cleared and has no access.
void CloseTrappedPage(uint8_t* page, bool fromShadow);
// Whether the process may store to the page at `page` (committed, writable memory), found
// without a fault: the run after a trapped store writes plain memory only there.
bool MayStorePlainMemory(uintptr_t page);
// Write `line` to the standard error and end the process (safe inside a fault handler).
[[noreturn]] void TrapAbort(const char* line, size_t length);

}  // namespace board
