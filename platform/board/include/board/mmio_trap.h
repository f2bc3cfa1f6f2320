// Trapped MMIO: device registers reached by plain loads and stores through a mapping.
//
// The pages of an MMIO range are mapped without access. A load or store through them faults;
// the handler finds the device behind the address (PhysicalMemory::ResolveTrapped), decodes
// the width and direction of the faulting instruction, and lets it run once, single-stepped
// with the trap flag, against the page opened for that one instruction: for a load the page
// holds the value the device answered, for a store the handler takes the stored bytes to the
// device afterwards. The page is closed again before the program goes on, so every access
// reaches the device in program order and is logged as MmioRead / MmioWrite.
//
// Works for the x86 move forms compilers emit for volatile 1-, 2-, 4- and 8-byte accesses
// (mov, movzx/movsx, test/cmp with memory, SSE and x87 64-bit moves) in 32- and 64-bit
// processes. An instruction it cannot decode is reported on stderr and aborts the process.
#pragma once

namespace board {

// Install the SIGSEGV and SIGTRAP handlers (once per process; later calls do nothing). Faults
// outside trapped pages go to the handlers that were installed before.
void InstallMmioTrap();

}  // namespace board
