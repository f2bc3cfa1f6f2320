// Carrying on after a trapped store: the trap handler carries out the instructions that follow
// the store on the interrupted context, so that a controller's register stores of one cycle
// (status, address and control to start it, the poll of the status in a call, the status clear
// after it) cost one fault instead of one each.
//
// A run holds only these instructions:
//   - mov r/m, r and mov r/m, imm to device registers, or to the stack (addressed from the
//     stack or frame pointer, at or above the stack pointer);
//   - mov, movzx and movsx from the stack or from device registers a shadow page shows (a load
//     of them has no effect, and the shadow is what the CPU would read);
//   - mov r, r; mov r, imm; movzx / movsx r, r; lea; nop;
//   - add, or, and, sub, xor, cmp, test with register or immediate operands, cmp and test with
//     memory, add, or, and, sub, xor of memory into a register; shl, shr and sar by an
//     immediate count; add and sub of an immediate to the stack pointer;
//   - push and pop, near call and ret, jmp and jcc.
// Stores to the stack are held by the run until it carries out a store to device registers:
// the device sees that store at once, so everything before it is carried out with it. That
// needs the stack pointer back at or above the one of the fault (below it lies the signal
// frame; what the run's calls stored there is dropped with their frames), and flags that are
// either defined or written again before anything reads them: the run computes the defined
// flags exactly, and a branch on a flag the last instruction left undefined (AF after a logic
// operation, OF after a shift by more than one) ends it. The run ends at the first other
// instruction; what it did after its last store to device registers runs again natively. Only
// stores that would themselves trap are carried out, through the same path as their own fault
// would take, so the device sees the same accesses in the same order.
#pragma once

#include <cstdint>

#include "x86_context.h"

namespace board::x86 {

// The device registers a run may store to.
class RunMemory {
  public:
    virtual ~RunMemory() = default;
    // Whether a store of `size` bytes at `linear` reaches device registers (it would trap).
    virtual bool IsDeviceRegister(uintptr_t linear, uint32_t size) = 0;
    // Carry out such a store.
    virtual void StoreDeviceRegister(uintptr_t linear, uint64_t value, uint32_t size) = 0;
    // The value a load of `size` bytes at `linear` reads when a shadow page shows the device
    // registers there (the load has no effect on the device); false otherwise.
    virtual bool LoadQuietRegister(uintptr_t linear, uint32_t size, uint64_t* value) = 0;
};

// The longest run the trap carries out after one fault.
inline constexpr uint32_t kMaxRunInstructions = 64;

// Carry out the run that starts at the context's instruction pointer; returns the number of
// instructions carried out (0: nothing changed).
uint32_t ContinueRun(MachineContext& context, RunMemory& memory);

}  // namespace board::x86
