// The plain x86 moves between a general register (or an immediate) and memory that the MMIO
// trap carries out itself on the interrupted context, without letting the instruction run:
// mov r/m8, r/m16/32/64 in both directions, mov with an immediate, movzx and movsx. These are
// what compilers emit for volatile accesses; everything else is single-stepped.
#pragma once

#include <cstdint>
#include <optional>

// MachineContext and its register access, from the OS layer of the board (os_linux or
// os_windows): the saved registers of a signal handler or of an exception handler.
#include "x86_context.h"

namespace board::x86 {

struct SimpleMove {
    enum class Kind : uint8_t { Load, ZeroExtend, SignExtend, StoreRegister, StoreImmediate };
    Kind kind;
    uint32_t size;      // bytes of memory accessed
    uint32_t destSize;  // register bytes written by a load
    uint32_t length;    // bytes of the instruction
    int reg;            // register number 0..15 (ModRM.reg with REX.R)
    bool rex;           // a REX prefix was present (selects SPL..DIL over AH..BH)
    uint64_t immediate;
};

std::optional<SimpleMove> DecodeSimpleMove(const uint8_t* ip);

// The value a store writes (register or immediate), truncated to the access size.
uint64_t StoredValue(const MachineContext& context, const SimpleMove& move);
// Put the loaded value in the destination register as the instruction would.
void CompleteLoad(MachineContext& context, const SimpleMove& move, uint64_t value);
// Continue after the instruction.
void Advance(MachineContext& context, const SimpleMove& move);

}  // namespace board::x86
