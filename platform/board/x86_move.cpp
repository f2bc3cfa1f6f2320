/*
 * Carries out a memory move on saved registers: once IsPlainMove accepts it, the caller writes
 * StoredValue to memory or passes the value read to CompleteLoad, then calls Advance, as neither
 * moves the instruction pointer.
 */
#include "x86_move.h"

namespace board::x86 {
namespace {

constexpr int kStackPointer = 4;

}  // namespace

bool IsPlainMove(const Instruction& in) {
    if (!in.memoryOperand || in.access == MemoryAccess::None || in.lock || in.repeat)
        return false;
    switch (in.op) {
        case Operation::Move:
        case Operation::MoveImmediate:
        case Operation::ZeroExtend:
        case Operation::SignExtend:
            break;
        default:
            return false;
    }
    // The stack pointer of an interrupted 32-bit context is not the one the program sees.
    const bool registerOperand = in.op != Operation::MoveImmediate;
    // Register 4 as a byte operand without REX is AH, not the stack pointer, so it stays allowed.
    return kLongMode || !registerOperand || in.reg != kStackPointer ||
           IsHighByte(in.reg, in.registerSize, in.rex);
}

uint64_t StoredValue(const MachineContext& context, const Instruction& move) {
    if (move.op == Operation::MoveImmediate)
        return move.immediate & Mask(move.size);
    // With AH as the source and register 0 holding 0x1234, the result is 0x12.
    const bool high = IsHighByte(move.reg, move.size, move.rex);
    uint64_t value = Register(context, high ? move.reg - 4 : move.reg);
    if (high)
        value >>= 8;
    return value & Mask(move.size);
}

void CompleteLoad(MachineContext& context, const Instruction& move, uint64_t value) {
    value &= Mask(move.size);
    if (move.op == Operation::SignExtend)
        value = SignExtendFrom(value, move.size);
    const uint32_t dest = move.registerSize;
    // The destination size decides: movzx from a byte into 32-bit register 5 must not be taken for
    // CH.
    if (IsHighByte(move.reg, dest, move.rex)) {
        const uint64_t old = Register(context, move.reg - 4);
        SetRegister(context, move.reg - 4, (old & ~uint64_t{0xFF00}) | (value & 0xFF) << 8);
        return;
    }
    const uint64_t old = Register(context, move.reg);
    // Narrow loads keep the other bits: 0xAB into the low byte of 0x1234 gives 0x12AB.
    if (dest == 1 || dest == 2) {
        SetRegister(context, move.reg, (old & ~Mask(dest)) | (value & Mask(dest)));
    } else {
        // A 32-bit destination clears the upper half of a 64-bit register.
        SetRegister(context, move.reg, value & Mask(dest));
    }
}

// The context must still point at the start of `move`.
void Advance(MachineContext& context, const Instruction& move) {
    SetInstructionPointer(context, InstructionPointer(context) + move.length);
}

}  // namespace board::x86
