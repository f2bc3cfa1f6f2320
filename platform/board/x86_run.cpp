#include "x86_run.h"

#include <array>
#include <cstring>

#include "x86_move.h"

namespace board::x86 {
namespace {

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
constexpr uint64_t kStatusFlags = kCarry | kParity | kAdjust | kZero | kSign | kOverflow;

// A stack store further above the stack pointer than this is not a spill of the frame.
constexpr int64_t kLargestFrameOffset = 4096;

struct Registers {
    uint64_t gpr[16] = {};
    uint64_t flags = 0;
    uint64_t ip = 0;
};

uint64_t ReadRegister(const Registers& r, int reg, uint32_t size, bool rex) {
    if (IsHighByte(reg, size, rex))
        return (r.gpr[reg - 4] >> 8) & 0xFF;
    return r.gpr[reg] & Mask(size);
}

void WriteRegister(Registers& r, int reg, uint32_t size, bool rex, uint64_t value) {
    if (IsHighByte(reg, size, rex)) {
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
    return reg == kStackPointer && !IsHighByte(reg, size, rex);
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

void RunAlu(Registers& r, const Instruction& in) {
    const uint32_t size = in.size;
    const uint64_t mask = Mask(size);
    const uint32_t top = 8 * size - 1;
    const uint64_t a = ReadRegister(r, in.Destination(), size, in.rex);
    const uint64_t b =
        (in.immediateOperand ? in.immediate : ReadRegister(r, in.Source(), size, in.rex)) & mask;
    uint64_t result = 0;
    uint64_t flags = 0;
    if (in.op == Operation::Test) {
        result = a & b;
        SetStatus(r, ResultFlags(result, size));
        return;
    }
    switch (static_cast<AluKind>(in.kind)) {
        case AluKind::Add:
            result = (a + b) & mask;
            if (result < a)
                flags |= kCarry;
            if ((((a ^ result) & (b ^ result)) >> top) & 1)
                flags |= kOverflow;
            if ((a ^ b ^ result) & 0x10)
                flags |= kAdjust;
            break;
        case AluKind::Sub:
        case AluKind::Cmp:
            result = (a - b) & mask;
            if (a < b)
                flags |= kCarry;
            if ((((a ^ b) & (a ^ result)) >> top) & 1)
                flags |= kOverflow;
            if ((a ^ b ^ result) & 0x10)
                flags |= kAdjust;
            break;
        case AluKind::Or:
            result = a | b;
            break;
        case AluKind::And:
            result = a & b;
            break;
        case AluKind::Xor:
            result = a ^ b;
            break;
        case AluKind::Adc:
        case AluKind::Sbb:
            return;  // not decoded: they read the carry
    }
    SetStatus(r, flags | ResultFlags(result, size));
    if (in.kind != static_cast<uint8_t>(AluKind::Cmp))
        WriteRegister(r, in.Destination(), size, in.rex, result);
}

// False when the count leaves the flags untouched or shifts the whole operand out: the run
// stops rather than model those corners.
bool RunShift(Registers& r, const Instruction& in) {
    const uint32_t size = in.size;
    const uint32_t bits = 8 * size;
    const uint32_t count = static_cast<uint32_t>(in.immediate) & (size == 8 ? 0x3F : 0x1F);
    if (count == 0 || count >= bits)
        return false;
    const uint64_t a = ReadRegister(r, in.Destination(), size, in.rex);
    uint64_t result = 0;
    uint64_t flags = 0;
    switch (static_cast<ShiftKind>(in.kind)) {
        case ShiftKind::Left:
            result = (a << count) & Mask(size);
            if ((a >> (bits - count)) & 1)
                flags |= kCarry;
            if ((((result >> (bits - 1)) & 1) != 0) != ((flags & kCarry) != 0))
                flags |= kOverflow;
            break;
        case ShiftKind::Right:
            result = a >> count;
            if ((a >> (count - 1)) & 1)
                flags |= kCarry;
            if ((a >> (bits - 1)) & 1)
                flags |= kOverflow;
            break;
        case ShiftKind::RightSigned: {
            const auto signedValue = static_cast<int64_t>(SignExtendFrom(a, size));
            result = static_cast<uint64_t>(signedValue >> count) & Mask(size);
            if ((static_cast<uint64_t>(signedValue) >> (count - 1)) & 1)
                flags |= kCarry;
            break;
        }
    }
    SetStatus(r, flags | ResultFlags(result, size));
    WriteRegister(r, in.Destination(), size, in.rex, result);
    return true;
}

// What the run does with an instruction.
enum class Step : uint8_t { Store, Register, Call, Stop };

// Register forms of moves, lea, ALU operations, test r/m, r and shifts are carried out, and
// plain stores; a call ends the run. Prefixes other than the operand size stop it (a segment
// override would move a store's address).
Step Classify(const Instruction& in) {
    if (in.lock || in.repeat || in.segment)
        return Step::Stop;
    switch (in.op) {
        case Operation::Call:
            return Step::Call;
        case Operation::Move:
        case Operation::MoveImmediate:
            if (in.memoryOperand)
                return in.access == MemoryAccess::Store && IsPlainMove(in) ? Step::Store
                                                                            : Step::Stop;
            return Step::Register;
        case Operation::Lea:
            return Step::Register;
        case Operation::Test:
            if (in.immediateOperand)
                return Step::Stop;
            [[fallthrough]];
        case Operation::ZeroExtend:
        case Operation::SignExtend:
        case Operation::Alu:
        case Operation::Shift:
            return in.memoryOperand ? Step::Stop : Step::Register;
        default:
            return Step::Stop;
    }
}

bool WritesRegister(const Instruction& in) {
    switch (in.op) {
        case Operation::Move:
        case Operation::MoveImmediate:
        case Operation::ZeroExtend:
        case Operation::SignExtend:
        case Operation::Lea:
        case Operation::Shift:
            return true;
        case Operation::Alu:
            return in.kind != static_cast<uint8_t>(AluKind::Cmp);
        default:
            return false;
    }
}

// A plain store: to device registers, or a spill to the interrupted stack frame. False when
// it is neither.
bool RunStore(const Registers& r, const Instruction& in, RunMemory& memory, bool carry,
              uint64_t entrySp, bool* deviceStore) {
    const uint64_t address = EffectiveAddress(r, in);
    const uint64_t value = in.op == Operation::MoveImmediate
                               ? in.immediate & Mask(in.size)
                               : ReadRegister(r, in.reg, in.size, in.rex);
    const auto linear = static_cast<uintptr_t>(address);
    if (memory.IsDeviceRegister(linear, in.size)) {
        if (deviceStore)
            *deviceStore = true;
        if (carry)
            memory.StoreDeviceRegister(linear, value, in.size);
        return true;
    }
    // The interrupted frame, at or above the stack pointer the fault came with: the signal
    // frame lies below it.
    const MemoryOperand& m = in.memory;
    if (m.base != kStackPointer || m.index >= 0 || m.displacement < 0 ||
        m.displacement > kLargestFrameOffset || address < entrySp)
        return false;
    if (carry)
        std::memcpy(reinterpret_cast<void*>(linear), &value, in.size);
    return true;
}

// Carry out one instruction on `r`; with `carry` false only the registers change (a trial).
// False when it cannot be run here: nothing of it happened.
bool Run(Registers& r, const Instruction& in, RunMemory& memory, bool carry, uint64_t entrySp,
         bool* deviceStore = nullptr) {
    const Step step = Classify(in);
    if (step == Step::Stop || step == Step::Call)
        return false;
    if (step == Step::Store) {
        if (!RunStore(r, in, memory, carry, entrySp, deviceStore))
            return false;
        r.ip += in.length;
        return true;
    }
    const int destination = in.Destination();
    if (WritesRegister(in) && WritesStackPointer(destination, in.registerSize, in.rex))
        return false;
    switch (in.op) {
        case Operation::Move:
            WriteRegister(r, destination, in.size, in.rex,
                          ReadRegister(r, in.Source(), in.size, in.rex));
            break;
        case Operation::MoveImmediate:
            WriteRegister(r, destination, in.size, in.rex, in.immediate);
            break;
        case Operation::ZeroExtend:
        case Operation::SignExtend: {
            uint64_t value = ReadRegister(r, in.Source(), in.size, in.rex);
            if (in.op == Operation::SignExtend)
                value = SignExtendFrom(value, in.size);
            WriteRegister(r, destination, in.registerSize, in.rex, value);
            break;
        }
        case Operation::Lea:
            WriteRegister(r, destination, in.registerSize, in.rex, EffectiveAddress(r, in));
            break;
        case Operation::Alu:
        case Operation::Test:
            RunAlu(r, in);
            break;
        case Operation::Shift:
            if (!RunShift(r, in))
                return false;
            break;
        default:
            return false;
    }
    r.ip += in.length;
    return true;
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

    // A trial on a copy of the registers finds how far the run goes and how it ends.
    std::array<Instruction, kMaxRunInstructions> run;
    uint32_t length = 0;
    uint32_t throughLastDeviceStore = 0;  // instructions up to the last device store
    uint32_t beforeFlags = 0;             // ... of those before the first flag writer
    bool flagsWritten = false;
    bool endsAtCall = false;
    Registers trial = entry;
    while (length < kMaxRunInstructions) {
        const Instruction in = Decode(reinterpret_cast<const uint8_t*>(trial.ip));
        if (Classify(in) == Step::Call) {
            endsAtCall = true;
            break;
        }
        bool deviceStore = false;
        if (!Run(trial, in, memory, false, entrySp, &deviceStore))
            break;
        run[length++] = in;
        flagsWritten = flagsWritten || in.WritesFlags();
        if (deviceStore) {
            throughLastDeviceStore = length;
            if (!flagsWritten)
                beforeFlags = length;
        }
    }
    const uint32_t carried = endsAtCall ? throughLastDeviceStore : beforeFlags;
    if (carried == 0)
        return 0;

    Registers r = entry;
    uint32_t done = 0;
    while (done < carried && Run(r, run[done], memory, true, entrySp)) ++done;
    Store(context, r);
    return done;
}

}  // namespace board::x86
