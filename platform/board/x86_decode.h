// The x86 instructions the board's MMIO trap works with, decoded once: legacy prefixes, REX,
// the opcode, ModRM / SIB / displacement and the immediate, matched against one table of the
// encodings the board emulates. Three users read the same record:
//   - the trap single-steps an access to device registers: it needs the width and direction
//     of the memory operand (Access, Size);
//   - the plain-move emulation carries out mov / movzx / movsx between a register (or an
//     immediate) and memory on the saved registers (IsPlainMove, x86_move.h);
//   - the run after a trapped store carries out moves, conditional moves, lea, ALU operations,
//     shifts, pushes and pops, calls, returns and jumps (x86_run.h).
// Anything else decodes as Operation::Unknown.
#pragma once

#include <cstdint>

namespace board::x86 {

// 64-bit code: REX prefixes, 16 registers, RIP-relative operands, 8-byte addresses.
inline constexpr bool kLongMode = sizeof(void*) == 8;

// What an instruction does.
enum class Operation : uint8_t {
    Unknown,        // not an encoding the board emulates
    Move,           // mov r/m, r and mov r, r/m
    MoveImmediate,  // mov r/m, imm and mov r, imm
    ZeroExtend,     // movzx r, r/m8 / r/m16
    SignExtend,     // movsx r, r/m8 / r/m16
    Lea,
    Alu,    // add, or, and, sub, xor, cmp (AluKind)
    Test,   // test r/m, r and test r/m, imm
    Shift,  // shl, shr, sar (ShiftKind)
    Call,   // call rel32
    Access, // a load or store the trap only single-steps (SSE, x87, movnti, movsxd, moffs)
    Push,   // push r, push imm, push r/m (the stack's width)
    Pop,    // pop r
    Return, // ret
    Jump,   // jmp rel8 / rel32
    JumpIf, // jcc rel8 / rel32: the condition in `kind` (the low nibble of the opcode)
    MoveIf, // cmovcc r, r/m: the condition in `kind`; a memory operand is always read
    Nop,    // nop, nop r/m
};

// What the memory operand of the instruction sees: a load, a store, or nothing the board
// emulates (read-modify-write forms, lea's address, register-only encodings).
enum class MemoryAccess : uint8_t { None, Load, Store };

// ModRM.reg of the group-1 immediate forms and bits 5:3 of the two-operand ALU opcodes.
enum class AluKind : uint8_t { Add = 0, Or = 1, Adc = 2, Sbb = 3, And = 4, Sub = 5, Xor = 6, Cmp = 7 };
// ModRM.reg of the shift group.
enum class ShiftKind : uint8_t { Left = 4, Right = 5, RightSigned = 7 };

// A memory operand: base + index * scale + displacement (+ the next instruction's address
// for a RIP-relative operand).
struct MemoryOperand {
    int base = -1;
    int index = -1;
    uint32_t scale = 1;
    int64_t displacement = 0;
    bool ipRelative = false;
};

struct Instruction {
    Operation op = Operation::Unknown;
    MemoryAccess access = MemoryAccess::None;
    uint32_t length = 0;        // bytes of the instruction
    uint32_t size = 0;          // bytes of the r/m (memory or register) operand
    uint32_t registerSize = 0;  // bytes of the ModRM.reg operand (movzx/movsx: the destination)
    uint8_t kind = 0;           // AluKind, ShiftKind, or the condition of JumpIf and MoveIf
    // Sign-extended to 64 bits where the operand size asks it; the branch displacement of
    // Call, Jump and JumpIf, sign-extended.
    uint64_t immediate = 0;
    bool immediateOperand = false;  // the source is `immediate` (ALU, test, mov imm)

    // Registers 0..15: ModRM.reg with REX.R, and ModRM.rm with REX.B for a register operand
    // (the register of mov r, imm; 0 for the accumulator forms).
    int reg = 0;
    int rm = 0;
    // The destination of a register form is ModRM.reg (else ModRM.rm).
    bool toReg = false;
    bool memoryOperand = false;  // ModRM addresses memory (`memory`), or a moffs form
    MemoryOperand memory;

    // Prefixes.
    bool operand16 = false;  // 0x66
    bool rex = false;        // a REX prefix (selects SPL..DIL over AH..BH)
    uint8_t mandatory = 0;   // the last of 0x66, 0xF2, 0xF3
    bool repeat = false;     // 0xF2 or 0xF3
    bool lock = false;       // 0xF0
    bool segment = false;    // a segment override
    bool addressSize = false;  // 0x67

    bool WritesFlags() const {
        return op == Operation::Alu || op == Operation::Test || op == Operation::Shift;
    }
    // The register a register form writes, and the one it reads.
    int Destination() const { return toReg ? reg : rm; }
    int Source() const { return toReg ? rm : reg; }
};

// Decode the instruction at `ip`. Reads no further than the instruction's own bytes.
Instruction Decode(const uint8_t* ip);

// --- operand arithmetic shared by the emulations ---

// By operand size in bytes (from tables: a 32-bit build shifts 64-bit values slowly).
inline constexpr uint64_t kOperandMasks[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFF'FFFFFFFF, 0xFFFF'FFFFFFFF, 0xFFFFFF'FFFFFFFF,
    ~uint64_t{0}};
constexpr uint64_t Mask(uint32_t size) {
    return size >= 8 ? ~uint64_t{0} : kOperandMasks[size];
}
// The sign bit of an operand of 1 to 8 bytes.
constexpr uint64_t SignBit(uint32_t size) {
    return (Mask(size) >> 1) + 1;
}

constexpr uint64_t SignExtendFrom(uint64_t value, uint32_t size) {
    const uint64_t sign = SignBit(size);
    value &= Mask(size);
    return (value ^ sign) - sign;
}

// Byte registers 4..7 without REX are AH, CH, DH, BH: bits 8..15 of registers 0..3.
constexpr bool IsHighByte(int reg, uint32_t size, bool rex) {
    return size == 1 && !rex && reg >= 4 && reg < 8;
}

}  // namespace board::x86
