#include "x86_run.h"

#include <array>
#include <cstring>
#include <optional>

#include "x86_move.h"

namespace board::x86 {
namespace {

#if defined(__x86_64__)
constexpr bool kLongMode = true;
#else
constexpr bool kLongMode = false;
#endif
constexpr int kRegisterCount = kLongMode ? 16 : 8;
constexpr uint32_t kAddressBytes = kLongMode ? 8 : 4;
constexpr int kStackPointer = 4;
constexpr int kFramePointer = 5;

// EFLAGS status bits.
constexpr uint64_t kCarry = 1u << 0;
constexpr uint64_t kParity = 1u << 2;
constexpr uint64_t kAdjust = 1u << 4;
constexpr uint64_t kZero = 1u << 6;
constexpr uint64_t kSign = 1u << 7;
constexpr uint64_t kOverflow = 1u << 11;
constexpr uint64_t kStatusFlags = kCarry | kParity | kAdjust | kZero | kSign | kOverflow;

// A stack store further above the stack pointer than this is not a spill of the frame.
constexpr int64_t kLargestFrameOffset = 4096;

// ModRM.reg of the group-1 immediate forms (0x80, 0x81, 0x83) and the opcode rows of the
// two-operand forms: add, or, and, sub, xor, cmp. adc and sbb read the carry: not run.
enum class Alu : uint8_t { Add = 0, Or = 1, And = 4, Sub = 5, Xor = 6, Cmp = 7, Test = 8 };
bool RunnableAlu(uint8_t kind) {
    return kind == 0 || kind == 1 || kind == 4 || kind == 5 || kind == 6 || kind == 7;
}
// ModRM.reg of the shift group (0xC0, 0xC1, 0xD0, 0xD1).
enum class Shift : uint8_t { Left = 4, Right = 5, RightSigned = 7 };

struct Registers {
    uint64_t gpr[16] = {};
    uint64_t flags = 0;
    uint64_t ip = 0;
};

struct MemoryOperand {
    int base = -1;
    int index = -1;
    uint32_t scale = 1;
    int64_t displacement = 0;
    bool ipRelative = false;
};

struct Instruction {
    enum class Op : uint8_t {
        Store,
        Move,
        MoveImmediate,
        Extend,
        Lea,
        Alu,
        Shift,
        Load,  // mov, movzx or movsx from memory into a register
        Push,
        Pop,
        Call,
        Return,
        Jump,
        JumpIf,
        Nop,
        Stop
    };
    Op op = Op::Stop;
    uint32_t length = 0;
    uint32_t size = 0;        // operand bytes (destination bytes for Extend and Load)
    uint32_t sourceSize = 0;  // Extend and Load: bytes read
    bool signExtend = false;  // Extend and Load
    int destination = 0;
    int source = 0;
    bool sourceImmediate = false;
    bool rex = false;
    uint8_t kind = 0;  // Alu or Shift; JumpIf: the condition (low nibble of the opcode)
    uint64_t immediate = 0;
    int64_t displacement = 0;  // Call, Jump, JumpIf: target relative to the next instruction
    // Alu: which operand is the memory operand (Store, Lea and Load always have one).
    enum class MemoryRole : uint8_t { None, Destination, Source } memoryRole = MemoryRole::None;
    MemoryOperand memory;  // Store, Lea, Load, Alu with a memory operand
    SimpleMove move{};     // Store: what its own fault would carry out
};

uint64_t Mask(uint32_t size) {
    return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
}

uint64_t SignExtendFrom(uint64_t value, uint32_t size) {
    const uint64_t sign = uint64_t{1} << (8 * size - 1);
    value &= Mask(size);
    return (value ^ sign) - sign;
}

// Byte registers 4..7 without REX are AH, CH, DH, BH.
bool HighByte(int reg, uint32_t size, bool rex) {
    return size == 1 && !rex && reg >= 4 && reg < 8;
}

uint64_t ReadRegister(const Registers& r, int reg, uint32_t size, bool rex) {
    if (HighByte(reg, size, rex))
        return (r.gpr[reg - 4] >> 8) & 0xFF;
    return r.gpr[reg] & Mask(size);
}

void WriteRegister(Registers& r, int reg, uint32_t size, bool rex, uint64_t value) {
    if (HighByte(reg, size, rex)) {
        r.gpr[reg - 4] = (r.gpr[reg - 4] & ~uint64_t{0xFF00}) | (value & 0xFF) << 8;
    } else if (size == 1 || size == 2) {
        r.gpr[reg] = (r.gpr[reg] & ~Mask(size)) | (value & Mask(size));
    } else {
        // A 32-bit destination clears the upper half of a 64-bit register.
        r.gpr[reg] = value & Mask(size);
    }
}

// Whether an instruction writing `reg` would move the stack pointer.
bool WritesStackPointer(int reg, uint32_t size, bool rex) {
    return reg == kStackPointer && !HighByte(reg, size, rex);
}

uint64_t Immediate(const uint8_t* p, uint32_t bytes) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
    return value;
}

// The memory operand after `modrm` (mod != 3); sets `*bytes` to ModRM, SIB and displacement.
MemoryOperand DecodeMemory(const uint8_t* modrm, uint8_t rex, uint32_t* bytes) {
    MemoryOperand m;
    const uint8_t mod = *modrm >> 6, rm = *modrm & 7;
    const int extendBase = (rex & 0x01) ? 8 : 0;
    const int extendIndex = (rex & 0x02) ? 8 : 0;
    const uint8_t* p = modrm + 1;
    bool noBase = false;
    if (rm == 4) {
        const uint8_t sib = *p++;
        m.scale = 1u << (sib >> 6);
        const int index = ((sib >> 3) & 7) | extendIndex;
        if (index != 4)
            m.index = index;
        if ((sib & 7) == 5 && mod == 0)
            noBase = true;
        else
            m.base = (sib & 7) | extendBase;
    } else if (rm == 5 && mod == 0) {
        noBase = true;
        m.ipRelative = kLongMode;
    } else {
        m.base = rm | extendBase;
    }
    if (mod == 1) {
        m.displacement = static_cast<int8_t>(*p);
        p += 1;
    } else if (mod == 2 || noBase) {
        m.displacement = static_cast<int32_t>(Immediate(p, 4));
        p += 4;
    }
    *bytes = static_cast<uint32_t>(p - modrm);
    return m;
}

uint64_t EffectiveAddress(const Registers& r, const Instruction& in) {
    const MemoryOperand& m = in.memory;
    uint64_t address = static_cast<uint64_t>(m.displacement);
    if (m.base >= 0)
        address += r.gpr[m.base];
    if (m.index >= 0)
        address += r.gpr[m.index] * m.scale;
    if (m.ipRelative)
        address += r.ip + in.length;
    return address & Mask(kAddressBytes);
}

Instruction Decode(const uint8_t* ip) {
    Instruction in;
    const uint8_t* p = ip;
    bool operand16 = false;
    while (*p == 0x66 && p - ip < 4) {
        operand16 = true;
        ++p;
    }
    uint8_t rex = 0;
    if (kLongMode && (*p & 0xF0) == 0x40)
        rex = *p++;
    in.rex = rex != 0;
    const uint32_t osz = (rex & 0x08) ? 8 : operand16 ? 2 : 4;
    const uint8_t op = *p++;
    const int extendReg = (rex & 0x04) ? 8 : 0;
    const int extendRm = (rex & 0x01) ? 8 : 0;
    auto finish = [&](const uint8_t* end) {
        in.length = static_cast<uint32_t>(end - ip);
        return in;
    };
    auto stop = [] { return Instruction{}; };
    // Register-direct ModRM forms: one byte, ModRM.reg and ModRM.rm.
    auto registerForm = [&](const uint8_t* modrm) { return (*modrm >> 6) == 3; };
    auto regField = [&](const uint8_t* modrm) { return ((*modrm >> 3) & 7) | extendReg; };
    auto rmField = [&](const uint8_t* modrm) { return (*modrm & 7) | extendRm; };
    // Immediate of an operand size: 8 bytes only for mov r64, imm64.
    auto wideImmediate = [&](const uint8_t* at, uint32_t* bytes) {
        *bytes = osz == 2 ? 2 : 4;
        const uint64_t value = Immediate(at, *bytes);
        return osz == 8 ? SignExtendFrom(value, 4) : value;
    };

    // A memory operand at `modrm`: its address form, and the end of ModRM, SIB and displacement.
    auto memoryOperand = [&](const uint8_t* modrm) {
        uint32_t operandBytes = 0;
        in.memory = DecodeMemory(modrm, rex, &operandBytes);
        return modrm + operandBytes;
    };
    // Branches and the stack: near forms of the process's own width only.
    if (!operand16) {
        if (op == 0xE8 || op == 0xE9) {
            in.op = op == 0xE8 ? Instruction::Op::Call : Instruction::Op::Jump;
            in.displacement = static_cast<int32_t>(Immediate(p, 4));
            return finish(p + 4);
        }
        if (op == 0xEB || (op >= 0x70 && op <= 0x7F)) {
            in.op = op == 0xEB ? Instruction::Op::Jump : Instruction::Op::JumpIf;
            in.kind = op & 0x0F;
            in.displacement = static_cast<int8_t>(*p);
            return finish(p + 1);
        }
        if (op == 0xC3) {
            in.op = Instruction::Op::Return;
            return finish(p);
        }
        if (op == 0x6A || op == 0x68) {  // push imm8 (sign-extended), push imm32
            in.op = Instruction::Op::Push;
            in.size = kAddressBytes;
            in.sourceImmediate = true;
            const uint32_t bytes = op == 0x6A ? 1 : 4;
            in.immediate = SignExtendFrom(Immediate(p, bytes), bytes) & Mask(kAddressBytes);
            return finish(p + bytes);
        }
        if (op >= 0x50 && op <= 0x5F) {
            in.op = op < 0x58 ? Instruction::Op::Push : Instruction::Op::Pop;
            in.destination = (op & 7) | extendRm;
            in.size = kAddressBytes;
            return finish(p);
        }
    }
    if (op == 0x90 && extendRm == 0) {  // nop, and xchg ax, ax
        in.op = Instruction::Op::Nop;
        return finish(p);
    }
    if (op >= 0xB0 && op <= 0xBF) {  // mov r, imm
        in.op = Instruction::Op::MoveImmediate;
        in.destination = (op & 7) | extendRm;
        in.size = op < 0xB8 ? 1 : osz;
        const uint32_t bytes = in.size == 8 ? 8 : in.size == 2 ? 2 : in.size == 1 ? 1 : 4;
        in.immediate = Immediate(p, bytes);
        return finish(p + bytes);
    }
    switch (op) {
        case 0x88:
        case 0x89:
        case 0xC6:
        case 0xC7: {
            const uint8_t* modrm = p;
            const uint32_t size = (op & 1) ? osz : 1;
            const bool immediate = op >= 0xC6;
            if (immediate && ((*modrm >> 3) & 7) != 0)
                return stop();
            if (registerForm(modrm)) {
                in.size = size;
                in.destination = rmField(modrm);
                if (immediate) {
                    in.op = Instruction::Op::MoveImmediate;
                    uint32_t bytes = 1;
                    in.immediate =
                        size == 1 ? Immediate(modrm + 1, 1) : wideImmediate(modrm + 1, &bytes);
                    return finish(modrm + 1 + bytes);
                }
                in.op = Instruction::Op::Move;
                in.source = regField(modrm);
                return finish(modrm + 1);
            }
            // A store: exactly the move its own fault would carry out.
            const auto move = DecodeSimpleMove(ip);
            if (!move || (move->kind != SimpleMove::Kind::StoreRegister &&
                          move->kind != SimpleMove::Kind::StoreImmediate))
                return stop();
            uint32_t operandBytes = 0;
            in.memory = DecodeMemory(modrm, rex, &operandBytes);
            in.op = Instruction::Op::Store;
            in.move = *move;
            in.size = move->size;
            in.length = move->length;
            return in;
        }
        case 0x8A:
        case 0x8B: {
            in.size = (op & 1) ? osz : 1;
            in.destination = regField(p);
            if (!registerForm(p)) {
                // A load: of the frame, or of a device register its shadow page shows.
                in.op = Instruction::Op::Load;
                in.sourceSize = in.size;
                return finish(memoryOperand(p));
            }
            in.op = Instruction::Op::Move;
            in.source = rmField(p);
            return finish(p + 1);
        }
        case 0x8D: {
            if (registerForm(p))
                return stop();
            uint32_t operandBytes = 0;
            in.memory = DecodeMemory(p, rex, &operandBytes);
            in.op = Instruction::Op::Lea;
            in.size = osz;
            in.destination = regField(p);
            return finish(p + operandBytes);
        }
        case 0x0F: {
            const uint8_t op2 = *p++;
            if (op2 >= 0x80 && op2 <= 0x8F && !operand16) {  // jcc rel32
                in.op = Instruction::Op::JumpIf;
                in.kind = op2 & 0x0F;
                in.displacement = static_cast<int32_t>(Immediate(p, 4));
                return finish(p + 4);
            }
            if (op2 == 0x1F && ((*p >> 3) & 7) == 0 && !registerForm(p)) {  // nop r/m
                in.op = Instruction::Op::Nop;
                return finish(memoryOperand(p));
            }
            if (op2 != 0xB6 && op2 != 0xB7 && op2 != 0xBE && op2 != 0xBF)
                return stop();
            in.size = osz;
            in.sourceSize = (op2 & 1) ? 2 : 1;
            in.signExtend = op2 >= 0xBE;
            in.destination = regField(p);
            if (!registerForm(p)) {
                in.op = Instruction::Op::Load;
                return finish(memoryOperand(p));
            }
            in.op = Instruction::Op::Extend;
            in.source = rmField(p);
            return finish(p + 1);
        }
        case 0x80:
        case 0x81:
        case 0x83: {
            const uint8_t kind = (*p >> 3) & 7;
            if (!RunnableAlu(kind))
                return stop();
            in.op = Instruction::Op::Alu;
            in.kind = kind;
            in.size = op == 0x80 ? 1 : osz;
            in.sourceImmediate = true;
            const uint8_t* at = p + 1;
            if (registerForm(p)) {
                in.destination = rmField(p);
            } else {
                // Only cmp reads memory without writing it back.
                if (kind != static_cast<uint8_t>(Alu::Cmp))
                    return stop();
                in.memoryRole = Instruction::MemoryRole::Destination;
                at = memoryOperand(p);
            }
            uint32_t bytes = 1;
            if (op == 0x81)
                in.immediate = wideImmediate(at, &bytes);
            else
                in.immediate = op == 0x83 ? SignExtendFrom(Immediate(at, 1), 1) : Immediate(at, 1);
            return finish(at + bytes);
        }
        case 0xC0:
        case 0xC1:
        case 0xD0:
        case 0xD1: {
            const uint8_t kind = (*p >> 3) & 7;
            if (!registerForm(p) || (kind != static_cast<uint8_t>(Shift::Left) &&
                                     kind != static_cast<uint8_t>(Shift::Right) &&
                                     kind != static_cast<uint8_t>(Shift::RightSigned)))
                return stop();
            in.op = Instruction::Op::Shift;
            in.kind = kind;
            in.size = (op & 1) ? osz : 1;
            in.destination = rmField(p);
            const bool byImmediate = op <= 0xC1;
            in.immediate = byImmediate ? p[1] : 1;
            return finish(p + 1 + (byImmediate ? 1 : 0));
        }
        case 0xFF:  // push r/m of the process's width (the other forms are not run)
            if (((*p >> 3) & 7) != 6 || operand16 || registerForm(p))
                return stop();
            in.op = Instruction::Op::Push;
            in.size = kAddressBytes;
            in.memoryRole = Instruction::MemoryRole::Source;
            return finish(memoryOperand(p));
        case 0xA8:
        case 0xA9: {  // test al/eAX, imm
            in.op = Instruction::Op::Alu;
            in.kind = static_cast<uint8_t>(Alu::Test);
            in.size = (op & 1) ? osz : 1;
            in.destination = 0;
            in.sourceImmediate = true;
            uint32_t bytes = 1;
            in.immediate = in.size == 1 ? Immediate(p, 1) : wideImmediate(p, &bytes);
            return finish(p + bytes);
        }
        case 0xF6:
        case 0xF7: {  // test r/m, imm (the other forms of the group are not run)
            if (((*p >> 3) & 7) != 0)
                return stop();
            in.op = Instruction::Op::Alu;
            in.kind = static_cast<uint8_t>(Alu::Test);
            in.size = (op & 1) ? osz : 1;
            in.sourceImmediate = true;
            const uint8_t* at = p + 1;
            if (registerForm(p)) {
                in.destination = rmField(p);
            } else {
                in.memoryRole = Instruction::MemoryRole::Destination;
                at = memoryOperand(p);
            }
            uint32_t bytes = 1;
            in.immediate = in.size == 1 ? Immediate(at, 1) : wideImmediate(at, &bytes);
            return finish(at + bytes);
        }
        case 0x84:
        case 0x85:
            in.op = Instruction::Op::Alu;
            in.kind = static_cast<uint8_t>(Alu::Test);
            in.size = (op & 1) ? osz : 1;
            in.source = regField(p);
            if (!registerForm(p)) {
                in.memoryRole = Instruction::MemoryRole::Destination;
                return finish(memoryOperand(p));
            }
            in.destination = rmField(p);
            return finish(p + 1);
        default:
            break;
    }
    // The two-operand rows 0x00..0x3F: r/m, r (+0, +1); r, r/m (+2, +3); al/eAX, imm (+4, +5).
    const uint8_t kind = op >> 3;
    const uint8_t form = op & 7;
    if (op < 0x40 && RunnableAlu(kind) && form <= 5) {
        in.op = Instruction::Op::Alu;
        in.kind = kind;
        in.size = (form & 1) ? osz : 1;
        if (form >= 4) {
            in.destination = 0;
            in.sourceImmediate = true;
            uint32_t bytes = 1;
            in.immediate = in.size == 1 ? Immediate(p, 1) : wideImmediate(p, &bytes);
            return finish(p + bytes);
        }
        const bool toReg = (form & 2) != 0;
        if (!registerForm(p)) {
            // r, m reads memory into a register; m, r writes memory back unless it is cmp.
            if (!toReg && kind != static_cast<uint8_t>(Alu::Cmp))
                return stop();
            in.memoryRole =
                toReg ? Instruction::MemoryRole::Source : Instruction::MemoryRole::Destination;
            if (toReg)
                in.destination = regField(p);
            else
                in.source = regField(p);
            return finish(memoryOperand(p));
        }
        in.destination = toReg ? regField(p) : rmField(p);
        in.source = toReg ? rmField(p) : regField(p);
        return finish(p + 1);
    }
    return stop();
}

bool EvenParity(uint64_t value) {
    return (__builtin_popcount(static_cast<unsigned>(value & 0xFF)) & 1) == 0;
}

uint64_t ResultFlags(uint64_t result, uint32_t size) {
    const uint64_t masked = result & Mask(size);
    uint64_t flags = 0;
    if (masked == 0)
        flags |= kZero;
    if ((masked >> (8 * size - 1)) & 1)
        flags |= kSign;
    if (EvenParity(masked))
        flags |= kParity;
    return flags;
}

void SetStatus(Registers& r, uint64_t flags) {
    r.flags = (r.flags & ~kStatusFlags) | flags;
}

// `memoryValue` is the memory operand's value when the instruction has one. Returns the
// status flags the operation leaves undefined.
uint64_t RunAlu(Registers& r, const Instruction& in, uint64_t memoryValue) {
    const uint32_t size = in.size;
    const uint64_t mask = Mask(size);
    const uint32_t top = 8 * size - 1;
    const bool memoryFirst = in.memoryRole == Instruction::MemoryRole::Destination;
    const uint64_t a =
        memoryFirst ? memoryValue & mask : ReadRegister(r, in.destination, size, in.rex);
    uint64_t b = ReadRegister(r, in.source, size, in.rex);
    if (in.memoryRole == Instruction::MemoryRole::Source)
        b = memoryValue & mask;
    else if (in.sourceImmediate)
        b = in.immediate & mask;
    uint64_t result = 0;
    uint64_t flags = 0;
    switch (static_cast<Alu>(in.kind)) {
        case Alu::Add:
            result = (a + b) & mask;
            if (result < a)
                flags |= kCarry;
            if ((((a ^ result) & (b ^ result)) >> top) & 1)
                flags |= kOverflow;
            if ((a ^ b ^ result) & 0x10)
                flags |= kAdjust;
            break;
        case Alu::Sub:
        case Alu::Cmp:
            result = (a - b) & mask;
            if (a < b)
                flags |= kCarry;
            if ((((a ^ b) & (a ^ result)) >> top) & 1)
                flags |= kOverflow;
            if ((a ^ b ^ result) & 0x10)
                flags |= kAdjust;
            break;
        case Alu::Or:
            result = a | b;
            break;
        case Alu::And:
        case Alu::Test:
            result = a & b;
            break;
        case Alu::Xor:
            result = a ^ b;
            break;
    }
    SetStatus(r, flags | ResultFlags(result, size));
    if (in.kind != static_cast<uint8_t>(Alu::Cmp) && in.kind != static_cast<uint8_t>(Alu::Test) &&
        !memoryFirst)
        WriteRegister(r, in.destination, size, in.rex, result);
    // Logic operations leave AF undefined.
    const bool arithmetic = in.kind == static_cast<uint8_t>(Alu::Add) ||
                            in.kind == static_cast<uint8_t>(Alu::Sub) ||
                            in.kind == static_cast<uint8_t>(Alu::Cmp);
    return arithmetic ? 0 : kAdjust;
}

// False when the count leaves the flags untouched or shifts the whole operand out: the run
// stops rather than model those corners. Sets `*undefined` to the status flags the shift
// leaves undefined (AF, and OF after a count above one).
bool RunShift(Registers& r, const Instruction& in, uint64_t* undefined) {
    const uint32_t size = in.size;
    const uint32_t bits = 8 * size;
    const uint32_t count = static_cast<uint32_t>(in.immediate) & (size == 8 ? 0x3F : 0x1F);
    if (count == 0 || count >= bits)
        return false;
    const uint64_t a = ReadRegister(r, in.destination, size, in.rex);
    uint64_t result = 0;
    uint64_t flags = 0;
    switch (static_cast<Shift>(in.kind)) {
        case Shift::Left:
            result = (a << count) & Mask(size);
            if ((a >> (bits - count)) & 1)
                flags |= kCarry;
            if ((((result >> (bits - 1)) & 1) != 0) != ((flags & kCarry) != 0))
                flags |= kOverflow;
            break;
        case Shift::Right:
            result = a >> count;
            if ((a >> (count - 1)) & 1)
                flags |= kCarry;
            if ((a >> (bits - 1)) & 1)
                flags |= kOverflow;
            break;
        case Shift::RightSigned: {
            const auto signedValue = static_cast<int64_t>(SignExtendFrom(a, size));
            result = static_cast<uint64_t>(signedValue >> count) & Mask(size);
            if ((static_cast<uint64_t>(signedValue) >> (count - 1)) & 1)
                flags |= kCarry;
            break;
        }
    }
    SetStatus(r, flags | ResultFlags(result, size));
    WriteRegister(r, in.destination, size, in.rex, result);
    *undefined = count == 1 ? kAdjust : kAdjust | kOverflow;
    return true;
}

// The status flags each condition of jcc reads, by pairs of condition codes (the low bit of
// the code negates): o, b, e, be, s, p, l, le.
constexpr uint64_t kConditionFlags[8] = {
    kOverflow,
    kCarry,
    kZero,
    kCarry | kZero,
    kSign,
    kParity,
    kSign | kOverflow,
    kZero | kSign | kOverflow,
};

uint64_t ConditionFlags(uint8_t condition) {
    return kConditionFlags[condition >> 1];
}

bool ConditionHolds(uint8_t condition, uint64_t flags) {
    const uint8_t pair = condition >> 1;
    const bool less = ((flags & kSign) != 0) != ((flags & kOverflow) != 0);
    bool holds = (flags & ConditionFlags(condition)) != 0;  // o, b, e, be, s, p
    if (pair == 6)
        holds = less;
    else if (pair == 7)
        holds = (flags & kZero) != 0 || less;
    return (condition & 1) ? !holds : holds;
}

// The stack as a run sees it: stores into the interrupted frame (at or above the stack pointer
// the fault came with) and below it (the frames of the calls the run follows) are kept here
// until the run's work up to a device store is carried out; only then does the frame receive
// its bytes. Below the stack pointer of the fault lies the signal frame: what was stored there
// belongs to calls that have returned, and is dropped.
class RunStack {
  public:
    static constexpr uint64_t kBelow = 512;
    explicit RunStack(uint64_t entrySp) : entrySp_(entrySp) {}
    uint64_t EntrySp() const { return entrySp_; }

    bool Store(uint64_t address, uint64_t value, uint32_t size) {
        if (count_ == kMaxStores || address < entrySp_ - kBelow ||
            address + size > entrySp_ + kLargestFrameOffset + 16)
            return false;
        stores_[count_++] = {address, value, size};
        return true;
    }
    // What the frame holds, with the stores of the run over it; below the fault's stack
    // pointer only what the run stored.
    bool Load(uint64_t address, uint32_t size, uint64_t* value) const {
        uint64_t v = 0;
        for (uint32_t i = 0; i < size; ++i) {
            uint8_t byte = 0;
            if (!ByteAt(address + i, &byte))
                return false;
            v |= uint64_t{byte} << (8 * i);
        }
        *value = v;
        return true;
    }
    void Carry() {
        for (uint32_t n = 0; n < count_; ++n) {
            const StoreRecord& store = stores_[n];
            for (uint32_t i = 0; i < store.size; ++i) {
                if (store.address + i >= entrySp_) {
                    *reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(store.address + i)) =
                        static_cast<uint8_t>(store.value >> (8 * i));
                }
            }
        }
        count_ = 0;
    }

  private:
    static constexpr uint32_t kMaxStores = 32;
    struct StoreRecord {
        uint64_t address;
        uint64_t value;
        uint32_t size;
    };
    bool ByteAt(uint64_t at, uint8_t* byte) const {
        for (uint32_t n = count_; n-- > 0;) {
            const StoreRecord& store = stores_[n];
            if (at >= store.address && at < store.address + store.size) {
                *byte = static_cast<uint8_t>(store.value >> (8 * (at - store.address)));
                return true;
            }
        }
        if (at < entrySp_ || at >= entrySp_ + kLargestFrameOffset + 16)
            return false;
        *byte = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(at));
        return true;
    }
    uint64_t entrySp_;
    std::array<StoreRecord, kMaxStores> stores_;
    uint32_t count_ = 0;
};

// A slot of the stack: addressed from the stack or the frame pointer, at or above the stack
// pointer and at most kLargestFrameOffset above the one of the fault.
bool StackSlot(const Registers& r, const Instruction& in, uint64_t entrySp) {
    const MemoryOperand& m = in.memory;
    const uint64_t address = EffectiveAddress(r, in);
    return (m.base == kStackPointer || m.base == kFramePointer) && m.index < 0 && !m.ipRelative &&
           address >= r.gpr[kStackPointer] && address <= entrySp + kLargestFrameOffset;
}

// Where the run reads memory: the stack, or device registers their shadow page shows.
bool LoadMemory(const Registers& r, const Instruction& in, const RunStack& stack, RunMemory& memory,
                uint32_t size, uint64_t* value) {
    const uint64_t address = EffectiveAddress(r, in);
    if (StackSlot(r, in, stack.EntrySp()))
        return stack.Load(address, size, value);
    return memory.LoadQuietRegister(static_cast<uintptr_t>(address), size, value);
}

// One instruction of a run on `r`, other than a store to device registers. False when it
// cannot be run here; `r` may then be changed. `*undefined` gathers the status flags the
// instructions so far left undefined.
bool Step(Registers& r, const Instruction& in, RunStack& stack, RunMemory& memory,
          uint64_t* undefined) {
    using Op = Instruction::Op;
    const bool writesRegister = in.op == Op::Move || in.op == Op::MoveImmediate ||
                                in.op == Op::Extend || in.op == Op::Lea || in.op == Op::Shift ||
                                in.op == Op::Load || in.op == Op::Pop ||
                                (in.op == Op::Alu && in.kind != static_cast<uint8_t>(Alu::Cmp) &&
                                 in.kind != static_cast<uint8_t>(Alu::Test));
    // The stack pointer moves only by push, pop, call and return, and by adding or
    // subtracting an immediate (a frame made or released).
    const bool adjustsStack =
        in.op == Op::Alu && in.sourceImmediate && in.memoryRole == Instruction::MemoryRole::None &&
        in.size == kAddressBytes &&
        (in.kind == static_cast<uint8_t>(Alu::Add) || in.kind == static_cast<uint8_t>(Alu::Sub));
    if (writesRegister && !adjustsStack && WritesStackPointer(in.destination, in.size, in.rex))
        return false;
    uint64_t& sp = r.gpr[kStackPointer];
    uint64_t next = r.ip + in.length;
    switch (in.op) {
        case Op::Store: {
            // Not to device registers (the run carries those out itself): to the stack.
            const uint64_t address = EffectiveAddress(r, in);
            const uint64_t value = in.move.kind == SimpleMove::Kind::StoreImmediate
                                       ? in.move.immediate & Mask(in.size)
                                       : ReadRegister(r, in.move.reg, in.size, in.move.rex);
            if (!StackSlot(r, in, stack.EntrySp()) || !stack.Store(address, value, in.size))
                return false;
            break;
        }
        case Op::Move:
            WriteRegister(r, in.destination, in.size, in.rex,
                          ReadRegister(r, in.source, in.size, in.rex));
            break;
        case Op::MoveImmediate:
            WriteRegister(r, in.destination, in.size, in.rex, in.immediate);
            break;
        case Op::Extend:
        case Op::Load: {
            uint64_t value = 0;
            if (in.op == Op::Load) {
                if (!LoadMemory(r, in, stack, memory, in.sourceSize, &value))
                    return false;
            } else {
                value = ReadRegister(r, in.source, in.sourceSize, in.rex);
            }
            if (in.signExtend)
                value = SignExtendFrom(value, in.sourceSize);
            WriteRegister(r, in.destination, in.size, in.rex, value);
            break;
        }
        case Op::Lea:
            WriteRegister(r, in.destination, in.size, in.rex, EffectiveAddress(r, in));
            break;
        case Op::Alu: {
            uint64_t value = 0;
            if (in.memoryRole != Instruction::MemoryRole::None &&
                !LoadMemory(r, in, stack, memory, in.size, &value))
                return false;
            *undefined = RunAlu(r, in, value);
            break;
        }
        case Op::Shift:
            if (!RunShift(r, in, undefined))
                return false;
            break;
        case Op::Push: {
            uint64_t value = in.immediate;
            if (in.memoryRole == Instruction::MemoryRole::Source) {
                if (!LoadMemory(r, in, stack, memory, in.size, &value))
                    return false;
            } else if (!in.sourceImmediate) {
                value = ReadRegister(r, in.destination, in.size, in.rex);
            }
            if (!stack.Store(sp - in.size, value, in.size))
                return false;
            sp -= in.size;
            break;
        }
        case Op::Pop: {
            uint64_t value = 0;
            if (!stack.Load(sp, in.size, &value))
                return false;
            sp += in.size;
            WriteRegister(r, in.destination, in.size, in.rex, value);
            break;
        }
        case Op::Call:
            if (!stack.Store(sp - kAddressBytes, next, kAddressBytes))
                return false;
            sp -= kAddressBytes;
            next = (next + static_cast<uint64_t>(in.displacement)) & Mask(kAddressBytes);
            break;
        case Op::Return:
            if (!stack.Load(sp, kAddressBytes, &next))
                return false;
            sp += kAddressBytes;
            break;
        case Op::JumpIf:
            if (ConditionFlags(in.kind) & *undefined)
                return false;
            if (!ConditionHolds(in.kind, r.flags))
                break;
            [[fallthrough]];
        case Op::Jump:
            next = (next + static_cast<uint64_t>(in.displacement)) & Mask(kAddressBytes);
            break;
        case Op::Nop:
            break;
        case Op::Stop:
            return false;
    }
    r.ip = next;
    return true;
}

// Whether the status flags at `ip` are dead: the instructions from there (followed through
// jumps, not executed) write every status flag, or reach a call, before anything reads one.
bool FlagsDeadAt(uint64_t ip) {
    using Op = Instruction::Op;
    for (uint32_t n = 0; n < kMaxRunInstructions; ++n) {
        const Instruction in = Decode(reinterpret_cast<const uint8_t*>(ip));
        switch (in.op) {
            case Op::Alu:
            case Op::Call:
                return true;
            case Op::Shift:
                // A count of 0 leaves the flags; otherwise each is written or undefined.
                return (in.immediate & (in.size == 8 ? 0x3F : 0x1F)) != 0;
            case Op::Store:
            case Op::Move:
            case Op::MoveImmediate:
            case Op::Extend:
            case Op::Lea:
            case Op::Load:
            case Op::Push:
            case Op::Pop:
            case Op::Nop:
                ip += in.length;
                break;
            case Op::Jump:
                ip =
                    (ip + in.length + static_cast<uint64_t>(in.displacement)) & Mask(kAddressBytes);
                break;
            default:
                return false;
        }
    }
    return false;
}

Registers Load(const MachineContext& context) {
    Registers r;
    for (int i = 0; i < kRegisterCount; ++i) r.gpr[i] = Register(context, i) & Mask(kAddressBytes);
    r.flags = Flags(context);
    r.ip = InstructionPointer(context);
    return r;
}

void Store(MachineContext& context, const Registers& r) {
    for (int i = 0; i < kRegisterCount; ++i) SetRegister(context, i, r.gpr[i]);
    SetFlags(context, static_cast<uint32_t>(r.flags));
    SetInstructionPointer(context, static_cast<uintptr_t>(r.ip));
}

}  // namespace

uint32_t ContinueRun(MachineContext& context, RunMemory& memory) {
    const Registers entry = Load(context);
    const uint64_t entrySp = entry.gpr[kStackPointer];
    RunStack stack(entrySp);
    Registers r = entry;
    uint64_t undefined = 0;     // status flags the run left undefined so far
    Registers carried = entry;  // the registers after the last device store carried out
    uint32_t done = 0, carriedDone = 0;
    while (done < kMaxRunInstructions) {
        const Instruction in = Decode(reinterpret_cast<const uint8_t*>(r.ip));
        ++done;
        if (in.op == Instruction::Op::Store) {
            const uint64_t address = EffectiveAddress(r, in);
            const auto linear = static_cast<uintptr_t>(address);
            if (memory.IsDeviceRegister(linear, in.size)) {
                // The device sees the store now, so everything before it is carried out with
                // it. That needs the run back in the frame of the fault (no call open), and
                // flags that are either defined or written before anything reads them.
                if (r.gpr[kStackPointer] < entrySp ||
                    (undefined != 0 && !FlagsDeadAt(r.ip + in.length)))
                    break;
                const uint64_t value = in.move.kind == SimpleMove::Kind::StoreImmediate
                                           ? in.move.immediate & Mask(in.size)
                                           : ReadRegister(r, in.move.reg, in.size, in.move.rex);
                stack.Carry();
                memory.StoreDeviceRegister(linear, value, in.size);
                r.ip += in.length;
                carried = r;
                carriedDone = done;
                continue;
            }
        }
        if (!Step(r, in, stack, memory, &undefined))
            break;
    }
    // What ran after the last device store runs again natively.
    if (carriedDone == 0)
        return 0;
    Store(context, carried);
    return carriedDone;
}

}  // namespace board::x86
