// The plain x86 moves between a general register (or an immediate) and memory that the MMIO
// trap carries out itself on the interrupted context, without letting the instruction run:
// mov r/m8, r/m16/32/64 in both directions, mov with an immediate, movzx and movsx. These are
// what compilers emit for volatile accesses; everything else is single-stepped.
#pragma once

#include <cstdint>

#include "x86_decode.h"
// MachineContext and its register access, from the OS layer of the board (os_linux or
// os_windows): the saved registers of a signal handler or of an exception handler.
#include "x86_context.h"

namespace board::x86 {

// Whether `in` is such a move: a load or store of its memory operand with no lock, repeat or
// address-size prefix, and not to or from the stack pointer of a 32-bit context.
bool IsPlainMove(const Instruction& in);

// The value a store writes (register or immediate), truncated to the access size.
uint64_t StoredValue(const MachineContext& context, const Instruction& move);
// Put the loaded value in the destination register as the instruction would.
void CompleteLoad(MachineContext& context, const Instruction& move, uint64_t value);
// Continue after the instruction.
void Advance(MachineContext& context, const Instruction& move);

}  // namespace board::x86
