/*
 * Carries out a short straight run of instructions, starting at the interrupted context's
 * instruction pointer, so that further device stores in it need no fault of their own. ContinueRun
 * copies the registers, then decodes and tries instruction after instruction on the copy without
 * touching memory. From how that trial ends it picks how many instructions to carry, repeats them
 * from the entry state with their memory effects, and writes the registers back. Memory loads,
 * jumps, calls and writes to the stack pointer end a run. A result of 0 means the context was left
 * as it was.
 */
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

// EFLAGS status bits.
constexpr uint64_t kCarry = 1u << 0;
constexpr uint64_t kParity = 1u << 2;
constexpr uint64_t kAdjust = 1u << 4;
constexpr uint64_t kZero = 1u << 6;
constexpr uint64_t kSign = 1u << 7;
constexpr uint64_t kOverflow = 1u << 11;
// SetStatus replaces exactly these bits, so other flags, such as the direction flag, pass through
// a run unchanged.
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

// Working copy of the interrupted registers. In 32-bit builds only the first eight entries are
// loaded and stored; the rest stay zero.
struct Registers {
    uint64_t gpr[16] = {};
    uint64_t flags = 0;
    uint64_t ip = 0;
};

// A base or index of -1 means the operand has none. The scale is the multiplier itself (1, 2, 4 or
// 8), not the two-bit code.
struct MemoryOperand {
    int base = -1;
    int index = -1;
    uint32_t scale = 1;
    int64_t displacement = 0;
    bool ipRelative = false;
};

// One decoded instruction; which fields count depends on `op`. A default-constructed one is a
// Stop, which Run refuses, so undecodable bytes end the run without a separate error path.
struct Instruction {
    enum class Op : uint8_t { Store, Move, MoveImmediate, Extend, Lea, Alu, Shift, Call, Stop };
    Op op = Op::Stop;
    uint32_t length = 0;
    uint32_t size = 0;        // operand bytes (destination bytes for Extend)
    uint32_t sourceSize = 0;  // Extend
    bool signExtend = false;  // Extend
    int destination = 0;
    int source = 0;
    bool sourceImmediate = false;
    bool rex = false;
    uint8_t kind = 0;  // Alu or Shift
    uint64_t immediate = 0;
    MemoryOperand memory;  // Store, Lea
    SimpleMove move{};     // Store: what its own fault would carry out
    bool WritesFlags() const { return op == Op::Alu || op == Op::Shift; }
};

// Size 8 is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t Mask(uint32_t size) {
    return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
}

// Works for sizes 1 to 8. With size 4, 0x80000000 flips to 0, and subtracting the sign bit gives
// 0xFFFFFFFF80000000.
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

// The value is cut to the operand size here, so callers may pass wider results, such as a
// sign-extended immediate.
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
    // Register number 4 as a byte without REX is AH, which a run may write; with REX it is SPL,
    // which it may not.
    return reg == kStackPointer && !HighByte(reg, size, rex);
}

// Assembles little-endian bytes one at a time, so the immediate needs no alignment.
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
        // Index 4 means none, but the test comes after REX.X is added: code 4 with REX.X is
        // register 12, a valid index.
        if (index != 4)
            m.index = index;
        // This test leaves out REX.B on purpose of the encoding: with mod 0, base code 5 means
        // displacement only for register 13 as well as for register 5.
        if ((sib & 7) == 5 && mod == 0)
            noBase = true;
        else
            m.base = (sib & 7) | extendBase;
    } else if (rm == 5 && mod == 0) {
        noBase = true;
        // The same encoding is relative to the instruction pointer in 64-bit code and an absolute
        // address in 32-bit code.
        m.ipRelative = kLongMode;
    } else {
        m.base = rm | extendBase;
    }
    if (mod == 1) {
        // Displacements are signed: 0xF8 is -8, not 248.
        m.displacement = static_cast<int8_t>(*p);
        p += 1;
    } else if (mod == 2 || noBase) {
        m.displacement = static_cast<int32_t>(Immediate(p, 4));
        p += 4;
    }
    *bytes = static_cast<uint32_t>(p - modrm);
    return m;
}

// An operand relative to the instruction pointer counts from the next instruction, so `r.ip` must
// still point at this one. With ip 0x1000, length 7 and displacement 0x20 the address is 0x1027.
// The final mask makes 32-bit addresses wrap as the processor does.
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

// Reads prefixes, REX, opcode and operands in encoding order. Only forms that Run can model are
// accepted, and apart from stores and lea they must have register operands. Anything else comes
// back as a Stop.
Instruction Decode(const uint8_t* ip) {
    Instruction in;
    const uint8_t* p = ip;
    bool operand16 = false;
    // Only the operand-size prefix is accepted, at most four times. Segment, lock, repeat and
    // address-size prefixes are then taken as the opcode and match no accepted form, so they stop
    // the run.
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

    // Only the direct near call is recognised. It is never run, but ContinueRun treats a run that
    // ends at one differently.
    if (op == 0xE8 && !operand16) {
        in.op = Instruction::Op::Call;
        return finish(p + 4);
    }
    if (op >= 0xB0 && op <= 0xBF) {  // mov r, imm
        in.op = Instruction::Op::MoveImmediate;
        in.destination = (op & 7) | extendRm;
        in.size = op < 0xB8 ? 1 : osz;
        // This is the one form with a full 8-byte immediate, so it does not go through
        // wideImmediate.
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
            if (!registerForm(p))
                return stop();  // a load: device registers read as their own fault does
            in.op = Instruction::Op::Move;
            in.size = (op & 1) ? osz : 1;
            in.destination = regField(p);
            in.source = rmField(p);
            return finish(p + 1);
        }
        case 0x8D: {
            // lea has no register-operand form.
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
            if ((op2 != 0xB6 && op2 != 0xB7 && op2 != 0xBE && op2 != 0xBF) || !registerForm(p))
                return stop();
            in.op = Instruction::Op::Extend;
            in.size = osz;
            // The low opcode bit gives the source width, 1 or 2 bytes, while the destination width
            // comes from the prefixes.
            in.sourceSize = (op2 & 1) ? 2 : 1;
            in.signExtend = op2 >= 0xBE;
            in.destination = regField(p);
            in.source = rmField(p);
            return finish(p + 1);
        }
        case 0x80:
        case 0x81:
        case 0x83: {
            const uint8_t kind = (*p >> 3) & 7;
            if (!registerForm(p) || !RunnableAlu(kind))
                return stop();
            in.op = Instruction::Op::Alu;
            in.kind = kind;
            in.size = op == 0x80 ? 1 : osz;
            in.destination = rmField(p);
            in.sourceImmediate = true;
            uint32_t bytes = 1;
            // 0x81 has a full-width immediate, while 0x80 and 0x83 have one byte. 0x83
            // sign-extends it: 0x83 0xC0 0xFC adds -4 to eax, since RunAlu cuts the value to
            // 0xFFFFFFFC.
            if (op == 0x81)
                in.immediate = wideImmediate(p + 1, &bytes);
            else
                in.immediate =
                    op == 0x83 ? SignExtendFrom(Immediate(p + 1, 1), 1) : Immediate(p + 1, 1);
            return finish(p + 1 + bytes);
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
            // 0xD0 and 0xD1 shift by one and have no count byte, so their length is one less.
            const bool byImmediate = op <= 0xC1;
            in.immediate = byImmediate ? p[1] : 1;
            return finish(p + 1 + (byImmediate ? 1 : 0));
        }
        case 0x84:
        case 0x85:
            if (!registerForm(p))
                return stop();
            in.op = Instruction::Op::Alu;
            in.kind = static_cast<uint8_t>(Alu::Test);
            in.size = (op & 1) ? osz : 1;
            in.destination = rmField(p);
            in.source = regField(p);
            return finish(p + 1);
        default:
            break;
    }
    // The two-operand rows 0x00..0x3F: r/m, r (+0, +1); r, r/m (+2, +3); al/eAX, imm (+4, +5).
    const uint8_t kind = op >> 3;
    const uint8_t form = op & 7;
    // The opcode splits into operation and form: 0x29 has kind 5 (sub) and form 1 (full-size r/m,
    // r). Forms 6 and 7 are not two-operand instructions.
    if (op < 0x40 && RunnableAlu(kind) && form <= 5) {
        in.op = Instruction::Op::Alu;
        in.kind = kind;
        in.size = (form & 1) ? osz : 1;
        // These forms name no register: the destination is always al, ax, eax or rax, and the
        // immediate follows the opcode directly.
        if (form >= 4) {
            in.destination = 0;
            in.sourceImmediate = true;
            uint32_t bytes = 1;
            in.immediate = in.size == 1 ? Immediate(p, 1) : wideImmediate(p, &bytes);
            return finish(p + bytes);
        }
        if (!registerForm(p))
            return stop();
        const bool toReg = (form & 2) != 0;
        in.destination = toReg ? regField(p) : rmField(p);
        in.source = toReg ? rmField(p) : regField(p);
        return finish(p + 1);
    }
    return stop();
}

// The parity flag covers only the lowest byte of a result, whatever the operand size.
bool EvenParity(uint64_t value) {
    return (__builtin_popcount(static_cast<unsigned>(value & 0xFF)) & 1) == 0;
}

// Zero, sign and parity follow from the result alone; carry, overflow and adjust depend on the
// operands, so the callers add them.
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

// Both operands are cut to the operand size first, so the carry tests can compare plain unsigned
// numbers. Cmp and Test go through the same path but leave the destination alone.
void RunAlu(Registers& r, const Instruction& in) {
    const uint32_t size = in.size;
    const uint64_t mask = Mask(size);
    const uint32_t top = 8 * size - 1;
    const uint64_t a = ReadRegister(r, in.destination, size, in.rex);
    const uint64_t b =
        (in.sourceImmediate ? in.immediate : ReadRegister(r, in.source, size, in.rex)) & mask;
    uint64_t result = 0;
    uint64_t flags = 0;
    switch (static_cast<Alu>(in.kind)) {
        case Alu::Add:
            result = (a + b) & mask;
            // A sum that wrapped is smaller than either operand: for bytes, 0xFF + 0x02 gives
            // 0x01, so carry is set.
            if (result < a)
                flags |= kCarry;
            // Signed overflow means both operands differ in sign from the result: 0x7F + 0x01 =
            // 0x80 gives 0xFF & 0x81, whose top bit is set.
            if ((((a ^ result) & (b ^ result)) >> top) & 1)
                flags |= kOverflow;
            // XOR of operands and result leaves the carry into each bit; the one into bit 4 is the
            // adjust flag.
            if ((a ^ b ^ result) & 0x10)
                flags |= kAdjust;
            break;
        case Alu::Sub:
        case Alu::Cmp:
            result = (a - b) & mask;
            if (a < b)
                flags |= kCarry;
            // A difference overflows when the operands differ in sign and the result's sign
            // differs from `a`: 0x80 - 0x01 = 0x7F does.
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
    if (in.kind != static_cast<uint8_t>(Alu::Cmp) && in.kind != static_cast<uint8_t>(Alu::Test))
        WriteRegister(r, in.destination, size, in.rex, result);
}

// False when the count leaves the flags untouched or shifts the whole operand out: the run
// stops rather than model those corners.
bool RunShift(Registers& r, const Instruction& in) {
    const uint32_t size = in.size;
    const uint32_t bits = 8 * size;
    const uint32_t count = static_cast<uint32_t>(in.immediate) & (size == 8 ? 0x3F : 0x1F);
    // This must come before any change to `r`, as a refused instruction may leave no trace. It
    // also keeps the shifts below in range: a count of 0 would make `count - 1` wrap.
    if (count == 0 || count >= bits)
        return false;
    const uint64_t a = ReadRegister(r, in.destination, size, in.rex);
    uint64_t result = 0;
    uint64_t flags = 0;
    switch (static_cast<Shift>(in.kind)) {
        case Shift::Left:
            result = (a << count) & Mask(size);
            // The last bit shifted out becomes the carry. Byte 0x81 shifted left by 1 gives 0x02
            // with carry set, and overflow is set too because the new top bit differs from the
            // carry.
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
            // Widening to 64 bits first lets the shift bring in copies of the sign: byte 0x90 is
            // -112, and shifted by 2 it is -28, or 0xE4.
            const auto signedValue = static_cast<int64_t>(SignExtendFrom(a, size));
            result = static_cast<uint64_t>(signedValue >> count) & Mask(size);
            if ((static_cast<uint64_t>(signedValue) >> (count - 1)) & 1)
                flags |= kCarry;
            break;
        }
    }
    SetStatus(r, flags | ResultFlags(result, size));
    WriteRegister(r, in.destination, size, in.rex, result);
    return true;
}

// Carry out one instruction on `r`; with `carry` false only the registers change (a trial).
// False when it cannot be run here: nothing of it happened.
bool Run(Registers& r, const Instruction& in, RunMemory& memory, bool carry, uint64_t entrySp,
         bool* deviceStore = nullptr) {
    using Op = Instruction::Op;
    const bool writesRegister = in.op == Op::Move || in.op == Op::MoveImmediate ||
                                in.op == Op::Extend || in.op == Op::Lea || in.op == Op::Shift ||
                                (in.op == Op::Alu && in.kind != static_cast<uint8_t>(Alu::Cmp) &&
                                 in.kind != static_cast<uint8_t>(Alu::Test));
    // With the stack pointer fixed for the whole run, every frame store can be checked against the
    // value at entry.
    if (writesRegister && WritesStackPointer(in.destination, in.size, in.rex))
        return false;
    switch (in.op) {
        case Op::Store: {
            const uint64_t address = EffectiveAddress(r, in);
            const uint64_t value = in.move.kind == SimpleMove::Kind::StoreImmediate
                                       ? in.move.immediate & Mask(in.size)
                                       : ReadRegister(r, in.move.reg, in.size, in.move.rex);
            const auto linear = static_cast<uintptr_t>(address);
            // A trial reports the device store through `deviceStore` without performing it, so the
            // device sees each carried store once, in the second pass.
            if (memory.IsDeviceRegister(linear, in.size)) {
                if (deviceStore)
                    *deviceStore = true;
                if (carry)
                    memory.StoreDeviceRegister(linear, value, in.size);
            } else {
                // The interrupted frame, at or above the stack pointer the fault came with:
                // the signal frame lies below it.
                const MemoryOperand& m = in.memory;
                // Only a plain stack-pointer base with a displacement from 0 to 4096 passes:
                // [rsp+8] is accepted, [rsp-8] and [rbp-8] are not. The comparison with `entrySp`
                // also catches an address that wrapped around.
                if (m.base != kStackPointer || m.index >= 0 || m.displacement < 0 ||
                    m.displacement > kLargestFrameOffset || address < entrySp)
                    return false;
                if (carry)
                    std::memcpy(reinterpret_cast<void*>(linear), &value, in.size);
            }
            break;
        }
        case Op::Move:
            WriteRegister(r, in.destination, in.size, in.rex,
                          ReadRegister(r, in.source, in.size, in.rex));
            break;
        case Op::MoveImmediate:
            WriteRegister(r, in.destination, in.size, in.rex, in.immediate);
            break;
        case Op::Extend: {
            // The masked read already is the zero-extended value, so only the signed forms need
            // more work.
            uint64_t value = ReadRegister(r, in.source, in.sourceSize, in.rex);
            if (in.signExtend)
                value = SignExtendFrom(value, in.sourceSize);
            WriteRegister(r, in.destination, in.size, in.rex, value);
            break;
        }
        case Op::Lea:
            WriteRegister(r, in.destination, in.size, in.rex, EffectiveAddress(r, in));
            break;
        case Op::Alu:
            RunAlu(r, in);
            break;
        case Op::Shift:
            if (!RunShift(r, in))
                return false;
            break;
        case Op::Call:
        case Op::Stop:
            return false;
    }
    // The pointer moves last: EffectiveAddress needs the start of the instruction, and a refused
    // one must leave it in place.
    r.ip += in.length;
    return true;
}

// Registers are cut to the address width, so 32-bit values start without stray upper bits.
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

// Two passes are needed because the amount to carry depends on how the run ends, which is known
// only after later instructions were tried. Device stores cannot be taken back, so none may happen
// before that.
uint32_t ContinueRun(MachineContext& context, RunMemory& memory) {
    const Registers entry = Load(context);
    const uint64_t entrySp = entry.gpr[kStackPointer];

    // A trial on a copy of the registers finds how far the run goes and how it ends.
    std::array<Instruction, kMaxRunInstructions> run;
    uint32_t length = 0;
    uint32_t throughLastDeviceStore = 0;  // instructions up to the last device store
    uint32_t beforeFlags = 0;             // ... of those before the first flag writer
    bool flagsWritten = false;
    bool endsAtCall = false;
    Registers trial = entry;
    // Skipping memory does not change the trial's course: no accepted instruction loads from
    // memory, so a skipped store cannot affect later registers or addresses. Each step decodes at
    // the pointer the previous one left.
    while (length < kMaxRunInstructions) {
        const Instruction in = Decode(reinterpret_cast<const uint8_t*>(trial.ip));
        if (in.op == Instruction::Op::Call) {
            endsAtCall = true;
            break;
        }
        bool deviceStore = false;
        if (!Run(trial, in, memory, false, entrySp, &deviceStore))
            break;
        run[length++] = in;
        flagsWritten = flagsWritten || in.WritesFlags();
        // Both counts end on a device store, since carrying the instructions after the last one
        // would save no fault.
        if (deviceStore) {
            throughLastDeviceStore = length;
            if (!flagsWritten)
                beforeFlags = length;
        }
    }
    // Calling conventions do not preserve status flags across a call, and no instruction accepted
    // before it reads them, so flag writers may be carried too. Any other end, including the
    // length limit, may be followed by a reader of the flags, so the run stops before the first
    // writer. For store, add, store, both stores to devices, 3 instructions are carried before a
    // call and 1 otherwise.
    const uint32_t carried = endsAtCall ? throughLastDeviceStore : beforeFlags;
    if (carried == 0)
        return 0;

    // The second pass starts from the entry registers, not from the trial, which may have gone
    // past the last instruction to carry.
    Registers r = entry;
    uint32_t done = 0;
    while (done < carried && Run(r, run[done], memory, true, entrySp)) ++done;
    // The context is written once, after the loop, with registers and instruction pointer matching
    // exactly the `done` instructions.
    Store(context, r);
    return done;
}

}  // namespace board::x86
