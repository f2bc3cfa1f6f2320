// Carrying on after a trapped store: the trap handler carries out the instructions that follow
// the store on the interrupted context, as long as they are further plain stores to device
// registers or work on registers alone, so that a controller's back-to-back register stores
// (status, address, control of one cycle) cost one fault instead of one each.
//
// A run holds only these instructions:
//   - mov r/m, r and mov r/m, imm to device registers, or to the interrupted stack frame
//     ([sp + disp], disp >= 0: a spill the compiler placed between the stores);
//   - mov r, r; mov r, imm; movzx / movsx r, r; lea;
//   - add, or, and, sub, xor, cmp, test with register or immediate operands; shl, shr and
//     sar by an immediate count.
// None of them reads the flags. The run ends at the first other instruction. Instructions
// that write flags are carried out only when the run ends at a near call: the flags carry
// nothing into or across a call in either width's calling convention, so whatever the CPU
// would have left in a flag that is undefined after them (AF after a logic operation, OF
// after a shift by more than one) cannot be seen. Otherwise the run stops before the first of
// them. What is carried out ends with the last store to device registers; the rest runs
// natively. Only stores that would themselves trap are carried out, through the same path
// as their own fault would take, so the device sees the same accesses in the same order.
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
};

// The longest run the trap carries out after one fault.
inline constexpr uint32_t kMaxRunInstructions = 16;

// Carry out the run that starts at the context's instruction pointer; returns the number of
// instructions carried out (0: nothing changed).
uint32_t ContinueRun(MachineContext& context, RunMemory& memory);

}  // namespace board::x86
