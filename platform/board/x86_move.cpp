/*
 * Decodes one plain move between memory and a register or immediate, and applies its register side
 * to a saved context; the memory access itself is left to the caller. DecodeSimpleMove turns the
 * instruction bytes into a SimpleMove, or gives nothing for a form it does not cover. For a store
 * the caller takes the data from StoredValue, for a load it hands the value read to CompleteLoad,
 * and Advance then steps past the instruction.
 */
#include "x86_move.h"

namespace board::x86 {
namespace {

#if defined(__x86_64__)
constexpr bool kLongMode = true;
#else
constexpr bool kLongMode = false;
#endif

// Bytes that follow the ModRM byte for its memory operand; none for a register operand.
std::optional<uint32_t> OperandBytes(const uint8_t* modrm) {
    // The count includes the ModRM byte itself. For 0x44 0x24 0x08, mod is 1 and rm is 4, so one
    // ModRM, one SIB and one displacement byte give 3.
    uint8_t mod = *modrm >> 6, rm = *modrm & 7;
    if (mod == 3)
        return std::nullopt;
    uint32_t bytes = 1;  // ModRM
    uint8_t base = rm;
    if (rm == 4) {
        base = modrm[1] & 7;
        ++bytes;  // SIB
    }
    if (mod == 1)
        bytes += 1;
    if (mod == 2)
        bytes += 4;
    // With mod 0, base code 5 means a 4-byte displacement and no base register, whether it stands
    // in ModRM or in the SIB byte.
    if (mod == 0 && (rm == 5 || (rm == 4 && base == 5)))
        bytes += 4;
    return bytes;
}

uint64_t Truncate(uint64_t value, uint32_t size) {
    return size >= 8 ? value : value & ((uint64_t{1} << (8 * size)) - 1);
}

// Flipping the sign bit and then subtracting it copies it upward: byte 0xFC becomes 0x7C, and
// minus 0x80 that is -4. The size must be 1 to 8.
uint64_t SignExtend(uint64_t value, uint32_t size) {
    uint64_t sign = uint64_t{1} << (8 * size - 1);
    value = Truncate(value, size);
    return (value ^ sign) - sign;
}

// Byte registers 4..7 without REX are AH, CH, DH, BH: bits 8..15 of registers 0..3.
bool IsHighByte(const SimpleMove& move, uint32_t size) {
    return size == 1 && !move.rex && move.reg >= 4 && move.reg < 8;
}

}  // namespace

std::optional<SimpleMove> DecodeSimpleMove(const uint8_t* ip) {
    const uint8_t* p = ip;
    bool operand16 = false;
    // Segment overrides are passed over because no address is computed here.
    for (;; ++p) {
        uint8_t b = *p;
        if (b == 0x66) {
            operand16 = true;
        } else if (b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65) {
        } else if (b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3) {
            return std::nullopt;  // other address size, lock, string or SSE forms
        } else {
            break;
        }
        // The tenth prefix byte ends the decode, which bounds the scan.
        if (p - ip > 8)
            return std::nullopt;
    }
    SimpleMove move{};
    uint8_t rex = 0;
    // In 32-bit code 0x40..0x4F are inc and dec, not prefixes.
    if (kLongMode && (*p & 0xF0) == 0x40) {
        rex = *p++;
        move.rex = true;
    }
    // REX.W wins over the operand-size prefix.
    uint32_t osz = (rex & 0x08) ? 8 : operand16 ? 2 : 4;
    uint8_t op = *p++;
    bool twoByte = false;
    if (op == 0x0F) {
        twoByte = true;
        op = *p++;
    }
    auto operand = OperandBytes(p);
    if (!operand)
        return std::nullopt;
    move.reg = ((*p >> 3) & 7) | ((rex & 0x04) ? 8 : 0);
    uint32_t immediateBytes = 0;
    if (!twoByte) {
        switch (op) {
            case 0x88:
                move = {SimpleMove::Kind::StoreRegister, 1, 0, 0, move.reg, move.rex, 0};
                break;
            case 0x89:
                move = {SimpleMove::Kind::StoreRegister, osz, 0, 0, move.reg, move.rex, 0};
                break;
            case 0x8A:
                move = {SimpleMove::Kind::Load, 1, 1, 0, move.reg, move.rex, 0};
                break;
            case 0x8B:
                move = {SimpleMove::Kind::Load, osz, osz, 0, move.reg, move.rex, 0};
                break;
            case 0xC6:
                // ModRM.reg extends this opcode, and only 0 is a mov.
                if (move.reg & 7)
                    return std::nullopt;
                move = {SimpleMove::Kind::StoreImmediate, 1, 0, 0, 0, move.rex, 0};
                immediateBytes = 1;
                break;
            case 0xC7:
                if (move.reg & 7)
                    return std::nullopt;
                move = {SimpleMove::Kind::StoreImmediate, osz, 0, 0, 0, move.rex, 0};
                immediateBytes = osz == 2 ? 2 : 4;
                break;
            default:
                return std::nullopt;
        }
    } else {
        switch (op) {
            case 0xB6:
                move = {SimpleMove::Kind::ZeroExtend, 1, osz, 0, move.reg, move.rex, 0};
                break;
            case 0xB7:
                move = {SimpleMove::Kind::ZeroExtend, 2, osz, 0, move.reg, move.rex, 0};
                break;
            case 0xBE:
                move = {SimpleMove::Kind::SignExtend, 1, osz, 0, move.reg, move.rex, 0};
                break;
            case 0xBF:
                move = {SimpleMove::Kind::SignExtend, 2, osz, 0, move.reg, move.rex, 0};
                break;
            default:
                return std::nullopt;
        }
    }
    if (!kLongMode && move.reg == 4 && move.kind != SimpleMove::Kind::StoreImmediate &&
        !(move.size == 1 || move.destSize == 1)) {
        return std::nullopt;  // the stack pointer of the interrupted context
    }
    // The immediate comes after the operand bytes. For 0x66 0xC7 0x05 with 4 displacement and 2
    // immediate bytes it starts at offset 7, and the length is 9.
    const uint8_t* immediate = p + *operand;
    for (uint32_t i = 0; i < immediateBytes; ++i)
        move.immediate |= uint64_t{immediate[i]} << (8 * i);
    // Even the 64-bit form carries only 4 immediate bytes, which the processor sign-extends.
    if (immediateBytes == 4 && osz == 8)
        move.immediate = SignExtend(move.immediate, 4);
    move.length = static_cast<uint32_t>(immediate + immediateBytes - ip);
    return move;
}

uint64_t StoredValue(const MachineContext& context, const SimpleMove& move) {
    if (move.kind == SimpleMove::Kind::StoreImmediate)
        return Truncate(move.immediate, move.size);
    uint64_t value = Register(context, IsHighByte(move, move.size) ? move.reg - 4 : move.reg);
    if (IsHighByte(move, move.size))
        value >>= 8;
    return Truncate(value, move.size);
}

// Narrow destinations are merged into the old register, wider ones replace it. Sign-extending byte
// 0x80 into 4 bytes leaves 0x00000000FFFFFF80 in a 64-bit register; loading 0x5A into AH turns
// 0x1234 into 0x5A34.
void CompleteLoad(MachineContext& context, const SimpleMove& move, uint64_t value) {
    value = Truncate(value, move.size);
    if (move.kind == SimpleMove::Kind::SignExtend)
        value = SignExtend(value, move.size);
    uint32_t dest = move.destSize;
    if (IsHighByte(move, dest)) {
        const uint64_t old = Register(context, move.reg - 4);
        SetRegister(context, move.reg - 4, (old & ~uint64_t{0xFF00}) | (value & 0xFF) << 8);
        return;
    }
    const uint64_t old = Register(context, move.reg);
    if (dest == 1 || dest == 2) {
        uint64_t mask = (uint64_t{1} << (8 * dest)) - 1;
        SetRegister(context, move.reg, (old & ~mask) | (value & mask));
    } else {
        // A 32-bit destination clears the upper half of a 64-bit register.
        SetRegister(context, move.reg, Truncate(value, dest));
    }
}

// The move must be the one decoded at the saved instruction pointer, and this must run once for
// it, or execution resumes at the wrong byte.
void Advance(MachineContext& context, const SimpleMove& move) {
    SetInstructionPointer(context, InstructionPointer(context) + move.length);
}

}  // namespace board::x86
