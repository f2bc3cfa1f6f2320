// Installing the MMIO trap's signal handlers.
//
// A 32-bit process on a 64-bit kernel returns from a signal handler through the vDSO's
// sigreturn, which enters the kernel with int 0x80: on some machines (AMD processors under a
// hypervisor among them) that entry costs five times a fast system call, and the trap takes
// one signal per device access. Where the vDSO's own system-call entry uses the fast
// instruction (syscall on AMD, sysenter on Intel), the handlers return through a restorer
// that makes rt_sigreturn with that instruction instead. 64-bit processes use the C
// library's sigaction as is.
#pragma once

#include <signal.h>

namespace board {

using SignalHandler = void (*)(int, siginfo_t*, void*);

// Install `handler` (SA_SIGINFO, SA_ONSTACK, nothing blocked) for `signal`; the action it
// replaces is stored in `previous`.
void InstallSignalHandler(int signal, SignalHandler handler, struct sigaction* previous);

// Give the calling thread a stack for signal handlers of its own, unless it has one as large.
// The handlers then leave the interrupted stack alone below its stack pointer, so the run after a
// trapped store may carry out the program's pushes there (a 32-bit call's arguments). Other
// threads take their signals on the interrupted stack, as before.
void GiveThreadSignalStack();

}  // namespace board
