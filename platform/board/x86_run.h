// Carrying on after a trapped store: the trap handler carries out the instructions that follow
// the store on the interrupted context, so that a controller's register stores (status,
// address and control to start a cycle, the poll of the status in a call, the status clear
// after it, the copy of the data registers into the caller's buffer, and the next cycles of
// the same loop) cost one fault instead of one each.
//
// A run holds only these instructions:
//   - mov r/m, r and mov r/m, imm to device registers, to the stack (addressed from the stack
//     or frame pointer, at or above the stack pointer), or to other memory the process may
//     write (RunMemory::StorePlainMemory);
//   - mov, movzx and movsx from the stack or from device registers a shadow page shows (a load
//     of them has no effect, and the shadow is what the CPU would read);
//   - mov r, r; mov r, imm; movzx / movsx r, r; cmovcc; lea; nop;
//   - add, or, and, sub, xor, cmp, test with register or immediate operands, cmp and test with
//     memory, add, or, and, sub, xor of memory into a register; shl, shr and sar by an
//     immediate count; add and sub of an immediate to the stack pointer;
//   - push and pop, near call and ret, jmp and jcc.
// A run reads no memory but the stack and shadowed device registers.
//
// Stores to device registers and to other memory are carried out when the run reaches them,
// in program order. Stores to the stack are held by the run until it carries out a store to
// device registers: the device sees that store at once, so everything before it is carried
// out with it. That needs the stack the program still uses to lie where the handler may write
// it: at or above the stack pointer of the fault (less the red zone) while the handler runs on
// the interrupted stack, whose signal frame lies below; anywhere down to 512 bytes below it
// when the handler runs on a stack of its own (what the run's calls stored below the current
// stack pointer is dropped with their frames). It also needs flags that are either defined or
// written again before anything reads them: the run computes the defined flags exactly, and a
// branch on a flag the last instruction left undefined (AF after a logic operation, OF after
// a shift by more than one) ends it.
//
// The run ends at the first other instruction, after kMaxRunInstructions, or when
// kMaxInstructionsPastStore have passed since its last store to device registers (a poll that
// waits for time to pass). What it did after its last store to device registers runs again
// natively: its stores to other memory are then made a second time with the same values,
// since nothing the run reads has changed in between. Only device stores that would
// themselves trap are carried out, through the same path as their own fault would take, so
// the device sees the same accesses in the same order.
#pragma once

#include <cstdint>

#include "x86_context.h"

namespace board::x86 {

// The memory a run reaches beyond the stack.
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
    // Carry out a store of `size` bytes at `linear`, which is no device register, where the
    // process may write plain memory (not the board's trapped pages); false, with nothing
    // stored, anywhere else.
    virtual bool StorePlainMemory(uintptr_t linear, uint64_t value, uint32_t size) = 0;
};

// The longest run the trap carries out after one fault, and the most instructions it follows
// past its last store to device registers.
inline constexpr uint32_t kMaxRunInstructions = 32768;
inline constexpr uint32_t kMaxInstructionsPastStore = 1024;

// Carry out the run that starts at the context's instruction pointer; returns the number of
// instructions carried out (0: nothing changed).
uint32_t ContinueRun(MachineContext& context, RunMemory& memory);

}  // namespace board::x86
