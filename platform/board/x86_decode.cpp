#include "x86_decode.h"

#include <cstddef>

#include "byte_order/little_endian.h"

namespace board::x86 {
namespace {

// How a row's opcode byte matches.
enum class OpcodeForm : uint8_t {
    Plain,          // the byte itself (0x0Fxx: the second byte of a two-byte opcode)
    PlusRegister,   // bits 2:0 name the register (mov r, imm)
    AluRow,         // bits 5:3 name the ALU operation, bits 2:0 the form (0x00..0x3D)
    PlusCondition,  // bits 3:0 name the condition (jcc)
};

// Whether a ModRM byte follows the opcode, and which of its forms the row covers.
enum class ModRm : uint8_t { None, Any, MemoryOnly };

// The mandatory prefix a row needs (the last of 0x66, 0xF2, 0xF3 decides).
enum class Prefix : uint8_t { Any, None, Rep, Repne };

// Bytes of the r/m operand.
enum class Size : uint8_t {
    Byte,
    Word,
    Dword,
    Qword,
    Oword,
    Operand,  // 2 with 0x66, 8 with REX.W, else 4
    RexW,     // 8 with REX.W, else 4 (movd / movq)
    Stack,    // a stack slot: 8 in 64-bit code, 4 in 32-bit code (push, pop, ret)
};

enum class Immediate : uint8_t {
    None,
    Byte,
    SignedByte,   // imm8 sign-extended
    Operand,      // imm16 with 0x66, else imm32 (sign-extended with REX.W)
    Full,         // as wide as the operand, imm64 included (mov r, imm)
    One,          // the shift count of 0xD0 / 0xD1
    SignedDword,  // imm32 sign-extended (push imm32)
    Rel8,         // jmp / jcc rel8, sign-extended
    Rel32,        // call / jmp / jcc rel32, sign-extended
    Address,      // moffs: an address of the mode's width
};

struct Encoding {
    uint16_t opcode;
    uint8_t kinds;  // ModRM.reg values (AluRow: ALU operations) the row covers, one bit each
    OpcodeForm form;
    ModRm modrm;
    Prefix prefix;
    Operation op;
    Size size;
    MemoryAccess access;  // of a memory operand
    bool toReg;           // a register form writes ModRM.reg
    Immediate immediate;
};

constexpr uint8_t kAny = 0xFF;
constexpr uint8_t Kind(int n) {
    return static_cast<uint8_t>(1u << n);
}
constexpr uint8_t Kind(AluKind kind) {
    return Kind(static_cast<int>(kind));
}
constexpr uint8_t Kind(ShiftKind kind) {
    return Kind(static_cast<int>(kind));
}
// adc and sbb read the carry flag: not emulated.
constexpr uint8_t kAluWrites = Kind(AluKind::Add) | Kind(AluKind::Or) | Kind(AluKind::And) |
                               Kind(AluKind::Sub) | Kind(AluKind::Xor);
constexpr uint8_t kCmp = Kind(AluKind::Cmp);
constexpr uint8_t kAluAll = kAluWrites | kCmp;
// x87 fst and fstp (ModRM.reg 2 and 3) store what fld (0) loads.
constexpr uint8_t kFstFstp = Kind(2) | Kind(3);
constexpr uint8_t kShifts =
    Kind(ShiftKind::Left) | Kind(ShiftKind::Right) | Kind(ShiftKind::RightSigned);

using enum Operation;
// movsxd r64, m32 in 64-bit code; arpl there in 32-bit code.
constexpr Operation kMovsxd = kLongMode ? Access : Unknown;
// Short names for the table's columns (kOszD: a dword, or with REX.W a qword).
constexpr OpcodeForm kPlain = OpcodeForm::Plain, kPlusReg = OpcodeForm::PlusRegister,
                     kAluRow = OpcodeForm::AluRow, kPlusCc = OpcodeForm::PlusCondition;
constexpr ModRm kNoRm = ModRm::None, kRm = ModRm::Any, kRmMem = ModRm::MemoryOnly;
constexpr Prefix kAnyPfx = Prefix::Any, kNoPfx = Prefix::None, kF3 = Prefix::Rep,
                 kF2 = Prefix::Repne;
constexpr Size k1 = Size::Byte, k2 = Size::Word, k4 = Size::Dword, k8 = Size::Qword,
               k16 = Size::Oword, kOsz = Size::Operand, kOszD = Size::RexW, kSp = Size::Stack;
constexpr MemoryAccess kNone = MemoryAccess::None, kLoad = MemoryAccess::Load,
                       kStore = MemoryAccess::Store;
constexpr bool kToReg = true, kToRm = false;
constexpr Immediate kNoImm = Immediate::None, kImm8 = Immediate::Byte,
                    kSImm8 = Immediate::SignedByte, kImmOsz = Immediate::Operand,
                    kImmFull = Immediate::Full, kOne = Immediate::One,
                    kSImm32 = Immediate::SignedDword, kRel8 = Immediate::Rel8,
                    kRel32 = Immediate::Rel32, kMoffs = Immediate::Address;

// The first row that matches an instruction decides it. Columns: opcode, the ModRM.reg values
// (ALU rows: operations) covered, opcode form, ModRM, mandatory prefix, operation, r/m size,
// memory access, direction of a register form, immediate.
// clang-format off
constexpr Encoding kEncodings[] = {
    // mov
    {0x88,   kAny,       kPlain,   kRm,    kAnyPfx, Move,          k1,    kStore, kToRm,  kNoImm},
    {0x89,   kAny,       kPlain,   kRm,    kAnyPfx, Move,          kOsz,  kStore, kToRm,  kNoImm},
    {0x8A,   kAny,       kPlain,   kRm,    kAnyPfx, Move,          k1,    kLoad,  kToReg, kNoImm},
    {0x8B,   kAny,       kPlain,   kRm,    kAnyPfx, Move,          kOsz,  kLoad,  kToReg, kNoImm},
    {0xC6,   Kind(0),    kPlain,   kRm,    kAnyPfx, MoveImmediate, k1,    kStore, kToRm,  kImm8},
    {0xC7,   Kind(0),    kPlain,   kRm,    kAnyPfx, MoveImmediate, kOsz,  kStore, kToRm,  kImmOsz},
    {0xB0,   kAny,       kPlusReg, kNoRm,  kAnyPfx, MoveImmediate, k1,    kNone,  kToRm,  kImmFull},
    {0xB8,   kAny,       kPlusReg, kNoRm,  kAnyPfx, MoveImmediate, kOsz,  kNone,  kToRm,  kImmFull},
    {0xA0,   kAny,       kPlain,   kNoRm,  kAnyPfx, Access,        k1,    kLoad,  kToReg, kMoffs},
    {0xA1,   kAny,       kPlain,   kNoRm,  kAnyPfx, Access,        kOsz,  kLoad,  kToReg, kMoffs},
    {0xA2,   kAny,       kPlain,   kNoRm,  kAnyPfx, Access,        k1,    kStore, kToRm,  kMoffs},
    {0xA3,   kAny,       kPlain,   kNoRm,  kAnyPfx, Access,        kOsz,  kStore, kToRm,  kMoffs},
    // movzx, movsx, movsxd
    {0x0FB6, kAny,       kPlain,   kRm,    kAnyPfx, ZeroExtend,    k1,    kLoad,  kToReg, kNoImm},
    {0x0FB7, kAny,       kPlain,   kRm,    kAnyPfx, ZeroExtend,    k2,    kLoad,  kToReg, kNoImm},
    {0x0FBE, kAny,       kPlain,   kRm,    kAnyPfx, SignExtend,    k1,    kLoad,  kToReg, kNoImm},
    {0x0FBF, kAny,       kPlain,   kRm,    kAnyPfx, SignExtend,    k2,    kLoad,  kToReg, kNoImm},
    {0x63,   kAny,       kPlain,   kRmMem, kAnyPfx, kMovsxd,       k4,    kLoad,  kToReg, kNoImm},
    // cmovcc r, r/m
    {0x0F40, kAny,       kPlusCc,  kRm,    kAnyPfx, MoveIf,        kOsz,  kLoad,  kToReg, kNoImm},
    // lea: the memory operand's address, no access
    {0x8D,   kAny,       kPlain,   kRmMem, kAnyPfx, Lea,           kOsz,  kNone,  kToReg, kNoImm},
    // add, or, and, sub, xor, cmp: r/m, r; r, r/m; accumulator, imm. A memory destination is
    // read, modified and written (no access the trap emulates); a memory source is a load.
    {0x00,   kAluWrites, kAluRow,  kRm,    kAnyPfx, Alu,           k1,    kNone,  kToRm,  kNoImm},
    {0x01,   kAluWrites, kAluRow,  kRm,    kAnyPfx, Alu,           kOsz,  kNone,  kToRm,  kNoImm},
    {0x02,   kAluWrites, kAluRow,  kRm,    kAnyPfx, Alu,           k1,    kLoad,  kToReg, kNoImm},
    {0x03,   kAluWrites, kAluRow,  kRm,    kAnyPfx, Alu,           kOsz,  kLoad,  kToReg, kNoImm},
    {0x38,   kCmp,       kAluRow,  kRm,    kAnyPfx, Alu,           k1,    kLoad,  kToRm,  kNoImm},
    {0x39,   kCmp,       kAluRow,  kRm,    kAnyPfx, Alu,           kOsz,  kLoad,  kToRm,  kNoImm},
    {0x3A,   kCmp,       kAluRow,  kRm,    kAnyPfx, Alu,           k1,    kLoad,  kToReg, kNoImm},
    {0x3B,   kCmp,       kAluRow,  kRm,    kAnyPfx, Alu,           kOsz,  kLoad,  kToReg, kNoImm},
    {0x04,   kAluAll,    kAluRow,  kNoRm,  kAnyPfx, Alu,           k1,    kNone,  kToRm,  kImm8},
    {0x05,   kAluAll,    kAluRow,  kNoRm,  kAnyPfx, Alu,           kOsz,  kNone,  kToRm,  kImmOsz},
    // the same operations on r/m with an immediate
    {0x80,   kAluWrites, kPlain,   kRm,    kAnyPfx, Alu,           k1,    kNone,  kToRm,  kImm8},
    {0x80,   kCmp,       kPlain,   kRm,    kAnyPfx, Alu,           k1,    kLoad,  kToRm,  kImm8},
    {0x81,   kAluWrites, kPlain,   kRm,    kAnyPfx, Alu,           kOsz,  kNone,  kToRm,  kImmOsz},
    {0x81,   kCmp,       kPlain,   kRm,    kAnyPfx, Alu,           kOsz,  kLoad,  kToRm,  kImmOsz},
    {0x83,   kAluWrites, kPlain,   kRm,    kAnyPfx, Alu,           kOsz,  kNone,  kToRm,  kSImm8},
    {0x83,   kCmp,       kPlain,   kRm,    kAnyPfx, Alu,           kOsz,  kLoad,  kToRm,  kSImm8},
    // test
    {0x84,   kAny,       kPlain,   kRm,    kAnyPfx, Test,          k1,    kLoad,  kToRm,  kNoImm},
    {0x85,   kAny,       kPlain,   kRm,    kAnyPfx, Test,          kOsz,  kLoad,  kToRm,  kNoImm},
    {0xF6,   Kind(0),    kPlain,   kRm,    kAnyPfx, Test,          k1,    kLoad,  kToRm,  kImm8},
    {0xF7,   Kind(0),    kPlain,   kRm,    kAnyPfx, Test,          kOsz,  kLoad,  kToRm,  kImmOsz},
    // shl, shr, sar by an immediate or by one
    {0xC0,   kShifts,    kPlain,   kRm,    kAnyPfx, Shift,         k1,    kNone,  kToRm,  kImm8},
    {0xC1,   kShifts,    kPlain,   kRm,    kAnyPfx, Shift,         kOsz,  kNone,  kToRm,  kImm8},
    {0xD0,   kShifts,    kPlain,   kRm,    kAnyPfx, Shift,         k1,    kNone,  kToRm,  kOne},
    {0xD1,   kShifts,    kPlain,   kRm,    kAnyPfx, Shift,         kOsz,  kNone,  kToRm,  kOne},
    {0xA8,   kAny,       kPlain,   kNoRm,  kAnyPfx, Test,          k1,    kNone,  kToRm,  kImm8},
    {0xA9,   kAny,       kPlain,   kNoRm,  kAnyPfx, Test,          kOsz,  kNone,  kToRm,  kImmOsz},
    // near calls, returns and jumps, pushes and pops, of the stack's own width (no 0x66)
    {0xE8,   kAny,       kPlain,   kNoRm,  kNoPfx,  Call,          k4,    kNone,  kToRm,  kRel32},
    {0xC3,   kAny,       kPlain,   kNoRm,  kNoPfx,  Return,        kSp,   kNone,  kToRm,  kNoImm},
    {0xE9,   kAny,       kPlain,   kNoRm,  kNoPfx,  Jump,          k4,    kNone,  kToRm,  kRel32},
    {0xEB,   kAny,       kPlain,   kNoRm,  kNoPfx,  Jump,          k1,    kNone,  kToRm,  kRel8},
    {0x70,   kAny,       kPlusCc,  kNoRm,  kNoPfx,  JumpIf,        k1,    kNone,  kToRm,  kRel8},
    {0x0F80, kAny,       kPlusCc,  kNoRm,  kNoPfx,  JumpIf,        k4,    kNone,  kToRm,  kRel32},
    {0x50,   kAny,       kPlusReg, kNoRm,  kNoPfx,  Push,          kSp,   kNone,  kToRm,  kNoImm},
    {0x58,   kAny,       kPlusReg, kNoRm,  kNoPfx,  Pop,           kSp,   kNone,  kToRm,  kNoImm},
    {0x6A,   kAny,       kPlain,   kNoRm,  kNoPfx,  Push,          kSp,   kNone,  kToRm,  kSImm8},
    {0x68,   kAny,       kPlain,   kNoRm,  kNoPfx,  Push,          kSp,   kNone,  kToRm,  kSImm32},
    {0xFF,   Kind(6),    kPlain,   kRmMem, kNoPfx,  Push,          kSp,   kLoad,  kToRm,  kNoImm},
    // nop (0x90 without REX.B; with it, xchg r8, rax) and nop r/m
    {0x90,   kAny,       kPlain,   kNoRm,  kAnyPfx, Nop,           kOsz,  kNone,  kToRm,  kNoImm},
    {0x0F1F, Kind(0),    kPlain,   kRm,    kAnyPfx, Nop,           kOsz,  kNone,  kToRm,  kNoImm},
    // x87: fld / fst / fstp m32, fild / fist / fistp m32, fld / fst / fstp m64, fild / fistp m64
    {0xD9,   Kind(0),    kPlain,   kRmMem, kAnyPfx, Access,        k4,    kLoad,  kToRm,  kNoImm},
    {0xD9,   kFstFstp,   kPlain,   kRmMem, kAnyPfx, Access,        k4,    kStore, kToRm,  kNoImm},
    {0xDB,   Kind(0),    kPlain,   kRmMem, kAnyPfx, Access,        k4,    kLoad,  kToRm,  kNoImm},
    {0xDB,   kFstFstp,   kPlain,   kRmMem, kAnyPfx, Access,        k4,    kStore, kToRm,  kNoImm},
    {0xDD,   Kind(0),    kPlain,   kRmMem, kAnyPfx, Access,        k8,    kLoad,  kToRm,  kNoImm},
    {0xDD,   kFstFstp,   kPlain,   kRmMem, kAnyPfx, Access,        k8,    kStore, kToRm,  kNoImm},
    {0xDF,   Kind(5),    kPlain,   kRmMem, kAnyPfx, Access,        k8,    kLoad,  kToRm,  kNoImm},
    {0xDF,   Kind(7),    kPlain,   kRmMem, kAnyPfx, Access,        k8,    kStore, kToRm,  kNoImm},
    // SSE and MMX moves: movss / movsd / movups, movlps, movaps, movd / movq, movdqa / movdqu
    {0x0F10, kAny,       kPlain,   kRmMem, kF3,     Access,        k4,    kLoad,  kToRm,  kNoImm},
    {0x0F10, kAny,       kPlain,   kRmMem, kF2,     Access,        k8,    kLoad,  kToRm,  kNoImm},
    {0x0F10, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k16,   kLoad,  kToRm,  kNoImm},
    {0x0F11, kAny,       kPlain,   kRmMem, kF3,     Access,        k4,    kStore, kToRm,  kNoImm},
    {0x0F11, kAny,       kPlain,   kRmMem, kF2,     Access,        k8,    kStore, kToRm,  kNoImm},
    {0x0F11, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k16,   kStore, kToRm,  kNoImm},
    {0x0F12, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k8,    kLoad,  kToRm,  kNoImm},
    {0x0F13, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k8,    kStore, kToRm,  kNoImm},
    {0x0F28, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k16,   kLoad,  kToRm,  kNoImm},
    {0x0F29, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k16,   kStore, kToRm,  kNoImm},
    {0x0F6E, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        kOszD, kLoad,  kToRm,  kNoImm},
    {0x0F7E, kAny,       kPlain,   kRmMem, kF3,     Access,        k8,    kLoad,  kToRm,  kNoImm},
    {0x0F7E, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        kOszD, kStore, kToRm,  kNoImm},
    {0x0FD6, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k8,    kStore, kToRm,  kNoImm},
    {0x0F6F, kAny,       kPlain,   kRmMem, kNoPfx,  Access,        k8,    kLoad,  kToRm,  kNoImm},
    {0x0F6F, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k16,   kLoad,  kToRm,  kNoImm},
    {0x0F7F, kAny,       kPlain,   kRmMem, kNoPfx,  Access,        k8,    kStore, kToRm,  kNoImm},
    {0x0F7F, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        k16,   kStore, kToRm,  kNoImm},
    // movnti
    {0x0FC3, kAny,       kPlain,   kRmMem, kAnyPfx, Access,        kOsz,  kStore, kToRm,  kNoImm},
};
// clang-format on

// An instruction is at most 15 bytes: more legacy prefixes than that leave no room for it.
constexpr int kMaxLegacyPrefixes = 14;

constexpr uint8_t kPrefixOperandSize = 0x66;
constexpr uint8_t kPrefixAddressSize = 0x67;
constexpr uint8_t kPrefixLock = 0xF0;
constexpr uint8_t kPrefixRepne = 0xF2;
constexpr uint8_t kPrefixRep = 0xF3;
constexpr uint8_t kTwoByteEscape = 0x0F;
// REX: 0100WRXB.
constexpr uint8_t kRexW = 0x08, kRexR = 0x04, kRexX = 0x02, kRexB = 0x01;

bool IsSegmentOverride(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65;
}

bool PrefixMatches(Prefix prefix, uint8_t mandatory) {
    switch (prefix) {
        case Prefix::Any:
            return true;
        case Prefix::None:
            return mandatory == 0;
        case Prefix::Rep:
            return mandatory == kPrefixRep;
        case Prefix::Repne:
            return mandatory == kPrefixRepne;
    }
    return false;
}

// Whether `row` is one of `opcode`'s (0x0Fxx for a two-byte opcode), before its ModRM.reg
// and prefix are looked at.
constexpr bool RowTakes(const Encoding& row, uint16_t opcode) {
    switch (row.form) {
        case OpcodeForm::Plain:
            return opcode == row.opcode;
        case OpcodeForm::PlusRegister:
            return (opcode & ~uint16_t{7}) == row.opcode;
        case OpcodeForm::AluRow:
            return opcode < 0x40 && (opcode & 7) == (row.opcode & 7);
        case OpcodeForm::PlusCondition:
            return (opcode & ~uint16_t{0xF}) == row.opcode;
    }
    return false;
}

// The rows of each opcode in table order, so that a decode looks at one to three rows rather
// than the whole table: one-byte opcodes at 0..255, two-byte ones (0x0Fxx) at 256..511.
constexpr size_t kOpcodeSlots = 512;
constexpr size_t OpcodeSlot(uint16_t opcode) {
    return opcode > 0xFF ? 0x100 + (opcode & 0xFF) : opcode;
}
constexpr uint16_t SlotOpcode(size_t slot) {
    return static_cast<uint16_t>(slot < 0x100 ? slot : (kTwoByteEscape << 8) | (slot - 0x100));
}
constexpr size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];
static_assert(kEncodingCount < 256, "row numbers are bytes");

constexpr size_t CountOpcodeRows() {
    size_t n = 0;
    for (size_t slot = 0; slot < kOpcodeSlots; ++slot) {
        for (const Encoding& row : kEncodings) n += RowTakes(row, SlotOpcode(slot)) ? 1 : 0;
    }
    return n;
}

struct OpcodeIndex {
    uint16_t first[kOpcodeSlots + 1] = {};  // slot s has rows[first[s]] .. rows[first[s + 1]]
    uint8_t rows[CountOpcodeRows()] = {};
};

constexpr OpcodeIndex MakeOpcodeIndex() {
    OpcodeIndex index;
    size_t n = 0;
    for (size_t slot = 0; slot < kOpcodeSlots; ++slot) {
        index.first[slot] = static_cast<uint16_t>(n);
        for (size_t row = 0; row < kEncodingCount; ++row) {
            if (RowTakes(kEncodings[row], SlotOpcode(slot)))
                index.rows[n++] = static_cast<uint8_t>(row);
        }
    }
    index.first[kOpcodeSlots] = static_cast<uint16_t>(n);
    return index;
}
constexpr OpcodeIndex kOpcodeIndex = MakeOpcodeIndex();

// The row of `opcode`; `next` is the byte after the opcode, read only for an opcode that
// takes a ModRM byte.
const Encoding* Find(uint16_t opcode, const uint8_t* next, uint8_t mandatory) {
    const size_t slot = OpcodeSlot(opcode);
    for (size_t at = kOpcodeIndex.first[slot]; at < kOpcodeIndex.first[slot + 1]; ++at) {
        const Encoding& row = kEncodings[kOpcodeIndex.rows[at]];
        uint8_t kind = 0;
        if (row.form == OpcodeForm::AluRow)
            kind = (opcode >> 3) & 7;
        else if (row.form == OpcodeForm::Plain && row.modrm != ModRm::None)
            kind = (*next >> 3) & 7;
        if ((row.kinds & Kind(kind)) != 0 && PrefixMatches(row.prefix, mandatory))
            return &row;
    }
    return nullptr;
}

uint32_t OperandBytes(Size size, uint32_t operandSize, bool rexW) {
    switch (size) {
        case Size::Byte:
            return 1;
        case Size::Word:
            return 2;
        case Size::Dword:
            return 4;
        case Size::Qword:
            return 8;
        case Size::Oword:
            return 16;
        case Size::Operand:
            return operandSize;
        case Size::RexW:
            return rexW ? 8 : 4;
        case Size::Stack:
            return kLongMode ? 8 : 4;
    }
    return 0;
}

// The memory operand after `modrm` (mod != 3); returns the bytes of ModRM, SIB and
// displacement.
uint32_t DecodeMemory(const uint8_t* modrm, uint8_t rex, MemoryOperand* m) {
    const uint8_t mod = *modrm >> 6, rm = *modrm & 7;
    const int extendBase = (rex & kRexB) ? 8 : 0;
    const int extendIndex = (rex & kRexX) ? 8 : 0;
    const uint8_t* p = modrm + 1;
    bool noBase = false;
    if (rm == 4) {
        const uint8_t sib = *p++;
        m->scale = 1u << (sib >> 6);
        const int index = ((sib >> 3) & 7) | extendIndex;
        if (index != 4)
            m->index = index;
        if ((sib & 7) == 5 && mod == 0)
            noBase = true;
        else
            m->base = (sib & 7) | extendBase;
    } else if (rm == 5 && mod == 0) {
        noBase = true;
        m->ipRelative = kLongMode;
    } else {
        m->base = rm | extendBase;
    }
    if (mod == 1) {
        m->displacement = static_cast<int8_t>(*p);
        p += 1;
    } else if (mod == 2 || noBase) {
        m->displacement = static_cast<int32_t>(le::Get(p, 4));
        p += 4;
    }
    return static_cast<uint32_t>(p - modrm);
}

}  // namespace

Instruction Decode(const uint8_t* ip) {
    Instruction in;
    const uint8_t* p = ip;
    for (;; ++p) {
        if (p - ip == kMaxLegacyPrefixes)
            return Instruction{};
        const uint8_t b = *p;
        if (b == kPrefixOperandSize) {
            in.operand16 = true;
            in.mandatory = b;
        } else if (b == kPrefixRepne || b == kPrefixRep) {
            in.repeat = true;
            in.mandatory = b;
        } else if (b == kPrefixLock) {
            in.lock = true;
        } else if (b == kPrefixAddressSize) {
            in.addressSize = true;
        } else if (IsSegmentOverride(b)) {
            in.segment = true;
        } else {
            break;
        }
    }
    // An other address size changes the form of every memory operand: not emulated.
    if (in.addressSize)
        return Instruction{};
    uint8_t rex = 0;
    if (kLongMode && (*p & 0xF0) == 0x40)
        rex = *p++;
    in.rex = rex != 0;
    uint16_t opcode = *p++;
    if (opcode == kTwoByteEscape)
        opcode = uint16_t{kTwoByteEscape} << 8 | *p++;

    const Encoding* row = Find(opcode, p, in.mandatory);
    if (!row || (row->op == Nop && opcode == 0x90 && (rex & kRexB)))
        return Instruction{};
    const uint32_t operandSize = (rex & kRexW) ? 8 : in.operand16 ? 2 : 4;
    in.size = OperandBytes(row->size, operandSize, (rex & kRexW) != 0);
    const bool extends = row->op == ZeroExtend || row->op == SignExtend;
    in.registerSize = extends ? operandSize : in.size;
    in.toReg = row->toReg;
    in.access = row->access;

    if (row->modrm != ModRm::None) {
        const uint8_t modrm = *p;
        in.reg = ((modrm >> 3) & 7) | ((rex & kRexR) ? 8 : 0);
        if ((modrm >> 6) == 3) {
            if (row->modrm == ModRm::MemoryOnly)
                return Instruction{};
            in.rm = (modrm & 7) | ((rex & kRexB) ? 8 : 0);
            p += 1;
        } else {
            in.memoryOperand = true;
            p += DecodeMemory(p, rex, &in.memory);
        }
    } else if (row->form == OpcodeForm::PlusRegister) {
        in.rm = (opcode & 7) | ((rex & kRexB) ? 8 : 0);
    } else if (row->immediate == Immediate::Address) {
        in.memoryOperand = true;
    }
    if (!in.memoryOperand)
        in.access = MemoryAccess::None;

    if (row->op == Alu)
        in.kind =
            static_cast<uint8_t>(row->form == OpcodeForm::AluRow ? (opcode >> 3) & 7 : in.reg & 7);
    else if (row->op == Shift)
        in.kind = static_cast<uint8_t>(in.reg & 7);
    else if (row->op == JumpIf || row->op == MoveIf)
        in.kind = static_cast<uint8_t>(opcode & 0xF);

    uint32_t immediateBytes = 0;
    switch (row->immediate) {
        case Immediate::None:
            break;
        case Immediate::Byte:
            immediateBytes = 1;
            in.immediate = *p;
            break;
        case Immediate::SignedByte:
            immediateBytes = 1;
            in.immediate = SignExtendFrom(*p, 1);
            break;
        case Immediate::Operand:
            immediateBytes = operandSize == 2 ? 2 : 4;
            in.immediate = le::Get(p, immediateBytes);
            if (operandSize == 8)
                in.immediate = SignExtendFrom(in.immediate, 4);
            break;
        case Immediate::Full:
            immediateBytes = in.size;
            in.immediate = le::Get(p, immediateBytes);
            break;
        case Immediate::One:
            in.immediate = 1;
            break;
        case Immediate::SignedDword:
        case Immediate::Rel32:
            immediateBytes = 4;
            in.immediate = SignExtendFrom(le::Get(p, 4), 4);
            break;
        case Immediate::Rel8:
            immediateBytes = 1;
            in.immediate = SignExtendFrom(*p, 1);
            break;
        case Immediate::Address:
            immediateBytes = kLongMode ? 8 : 4;
            in.immediate = le::Get(p, immediateBytes);
            break;
    }
    in.immediateOperand = row->immediate != Immediate::None;
    in.length = static_cast<uint32_t>(p + immediateBytes - ip);
    in.op = row->op;
    return in;
}

}  // namespace board::x86
