#include "x86_run.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "x86_move.h"

namespace board::x86 {
namespace {

constexpr int kRegisterCount = kLongMode ? 16 : 8;
constexpr uint32_t kAddressBytes = kLongMode ? 8 : 4;
constexpr int kStackPointer = 4;
constexpr int kFramePointer = 5;

// EFLAGS status bits.
constexpr uint64_t EFLAGS_CF = 1u << 0;   // carry
constexpr uint64_t EFLAGS_PF = 1u << 2;   // parity (of the low byte)
constexpr uint64_t EFLAGS_AF = 1u << 4;   // adjust (carry out of bit 3)
constexpr uint64_t EFLAGS_ZF = 1u << 6;   // zero
constexpr uint64_t EFLAGS_SF = 1u << 7;   // sign
constexpr uint64_t EFLAGS_OF = 1u << 11;  // overflow
constexpr uint64_t kStatusFlags =
    EFLAGS_CF | EFLAGS_PF | EFLAGS_AF | EFLAGS_ZF | EFLAGS_SF | EFLAGS_OF;

// A stack store further above the stack pointer than this is not a spill of the frame.
constexpr int64_t kLargestFrameOffset = 4096;
// The signal or exception frame and the handler's own frames lie within this distance below
// the interrupted stack pointer when the handler runs on the interrupted stack, and within it
// around the handler's frame when it runs on a stack of its own.
constexpr uint64_t kHandlerReach = 256 * 1024;
// How far FlagsDeadAt looks ahead.
constexpr uint32_t kFlagsLookahead = 64;

// Working copy of the interrupted registers. In 32-bit builds only the first eight entries are
// loaded and stored; the rest stay zero.
struct Registers {
    uint64_t gpr[16] = {};
    uint64_t flags = 0;
    uint64_t ip = 0;
};

[[gnu::always_inline]] inline uint64_t ReadRegister(const Registers& r, int reg, uint32_t size,
                                                    bool rex) {
    if (IsHighByte(reg, size, rex))
        return (r.gpr[reg - 4] >> 8) & 0xFF;
    return r.gpr[reg] & Mask(size);
}

[[gnu::always_inline]] inline void WriteRegister(Registers& r, int reg, uint32_t size, bool rex,
                                                 uint64_t value) {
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

[[gnu::always_inline]] inline uint64_t EffectiveAddress(const Registers& r, const Instruction& in) {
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

// PF: whether the low byte of a result has an even number of bits set, by byte (a table: a
// 32-bit build has no popcnt instruction to rely on).
constexpr std::array<bool, 256> kEvenParity = [] {
    std::array<bool, 256> even{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned bits = 0;
        for (unsigned v = byte; v != 0; v >>= 1) bits += v & 1;
        even[byte] = (bits & 1) == 0;
    }
    return even;
}();

bool EvenParity(uint64_t value) {
    return kEvenParity[value & 0xFF];
}

[[gnu::always_inline]] inline uint64_t ResultFlags(uint64_t result, uint32_t size) {
    const uint64_t masked = result & Mask(size);
    uint64_t flags = 0;
    if (masked == 0)
        flags |= EFLAGS_ZF;
    if (masked & SignBit(size))
        flags |= EFLAGS_SF;
    if (EvenParity(masked))
        flags |= EFLAGS_PF;
    return flags;
}

void SetStatus(Registers& r, uint64_t flags) {
    r.flags = (r.flags & ~kStatusFlags) | flags;
}

// `memoryValue` is the value of the memory operand of a form that has one. The result goes to
// `*result` when the operation writes one (not cmp or test), for the caller to put where the
// destination is. Returns the status flags the operation leaves undefined.
uint64_t RunAlu(Registers& r, const Instruction& in, uint64_t memoryValue, uint64_t* result) {
    const uint32_t size = in.size;
    const uint64_t mask = Mask(size);
    const uint64_t sign = SignBit(size);
    // A memory operand is the r/m operand: the second one of a form that writes ModRM.reg.
    const bool memoryFirst = in.memoryOperand && !in.toReg;
    const uint64_t a =
        memoryFirst ? memoryValue & mask : ReadRegister(r, in.Destination(), size, in.rex);
    uint64_t b = ReadRegister(r, in.Source(), size, in.rex);
    if (in.immediateOperand)
        b = in.immediate & mask;
    else if (in.memoryOperand && in.toReg)
        b = memoryValue & mask;
    uint64_t value = 0;
    uint64_t flags = 0;
    // Logic operations leave AF undefined.
    if (in.op == Operation::Test) {
        value = a & b;
        SetStatus(r, ResultFlags(value, size));
        return EFLAGS_AF;
    }
    switch (static_cast<AluKind>(in.kind)) {
        case AluKind::Add:
            value = (a + b) & mask;
            if (value < a)
                flags |= EFLAGS_CF;
            if ((a ^ value) & (b ^ value) & sign)
                flags |= EFLAGS_OF;
            if ((a ^ b ^ value) & 0x10)
                flags |= EFLAGS_AF;
            break;
        case AluKind::Sub:
        case AluKind::Cmp:
            value = (a - b) & mask;
            if (a < b)
                flags |= EFLAGS_CF;
            if ((a ^ b) & (a ^ value) & sign)
                flags |= EFLAGS_OF;
            if ((a ^ b ^ value) & 0x10)
                flags |= EFLAGS_AF;
            break;
        case AluKind::Or:
            value = a | b;
            break;
        case AluKind::And:
            value = a & b;
            break;
        case AluKind::Xor:
            value = a ^ b;
            break;
        case AluKind::Adc:
        case AluKind::Sbb:
            return 0;  // not decoded: they read the carry
    }
    SetStatus(r, flags | ResultFlags(value, size));
    *result = value;
    const bool arithmetic = in.kind == static_cast<uint8_t>(AluKind::Add) ||
                            in.kind == static_cast<uint8_t>(AluKind::Sub) ||
                            in.kind == static_cast<uint8_t>(AluKind::Cmp);
    return arithmetic ? 0 : EFLAGS_AF;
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
    const uint64_t a = ReadRegister(r, in.Destination(), size, in.rex);
    uint64_t result = 0;
    uint64_t flags = 0;
    switch (static_cast<ShiftKind>(in.kind)) {
        case ShiftKind::Left:
            result = (a << count) & Mask(size);
            if ((a >> (bits - count)) & 1)
                flags |= EFLAGS_CF;
            if ((((result >> (bits - 1)) & 1) != 0) != ((flags & EFLAGS_CF) != 0))
                flags |= EFLAGS_OF;
            break;
        case ShiftKind::Right:
            result = a >> count;
            if ((a >> (count - 1)) & 1)
                flags |= EFLAGS_CF;
            if ((a >> (bits - 1)) & 1)
                flags |= EFLAGS_OF;
            break;
        case ShiftKind::RightSigned: {
            const auto signedValue = static_cast<int64_t>(SignExtendFrom(a, size));
            result = static_cast<uint64_t>(signedValue >> count) & Mask(size);
            if ((static_cast<uint64_t>(signedValue) >> (count - 1)) & 1)
                flags |= EFLAGS_CF;
            break;
        }
    }
    SetStatus(r, flags | ResultFlags(result, size));
    WriteRegister(r, in.Destination(), size, in.rex, result);
    *undefined = count == 1 ? EFLAGS_AF : EFLAGS_AF | EFLAGS_OF;
    return true;
}

// The status flags each condition of jcc reads, by pairs of condition codes (the low bit of
// the code negates): o, b, e, be, s, p, l, le.
constexpr uint64_t kConditionFlags[8] = {
    EFLAGS_OF,
    EFLAGS_CF,
    EFLAGS_ZF,
    EFLAGS_CF | EFLAGS_ZF,
    EFLAGS_SF,
    EFLAGS_PF,
    EFLAGS_SF | EFLAGS_OF,
    EFLAGS_ZF | EFLAGS_SF | EFLAGS_OF,
};

uint64_t ConditionFlags(uint8_t condition) {
    return kConditionFlags[condition >> 1];
}

[[gnu::always_inline]] inline bool ConditionHolds(uint8_t condition, uint64_t flags) {
    const uint8_t pair = condition >> 1;
    const bool less = ((flags & EFLAGS_SF) != 0) != ((flags & EFLAGS_OF) != 0);
    bool holds = (flags & ConditionFlags(condition)) != 0;  // o, b, e, be, s, p
    if (pair == 6)
        holds = less;
    else if (pair == 7)
        holds = (flags & EFLAGS_ZF) != 0 || less;
    return (condition & 1) ? !holds : holds;
}

// The stack as a run sees it: stores into the interrupted frame (at or above the stack pointer
// the fault came with) and below it (the frames of the calls the run follows) are kept here
// until the run's work up to a device store is carried out; only then does the stack receive
// the bytes the program still uses. Below the stack pointer of the fault (and its red zone)
// lies the signal frame while the handler runs on the interrupted stack: nothing may be
// written there, and what the run's returned calls stored there is dropped. With the handler
// on a stack of its own the floor is kBelow bytes below it.
class RunStack {
  public:
    static constexpr uint64_t kBelow = 512;
    RunStack(uint64_t entrySp, bool handlerElsewhere)
        : entrySp_(entrySp), floor_(entrySp - (handlerElsewhere ? kBelow : kRedZone)) {}
    uint64_t EntrySp() const { return entrySp_; }
    // Whether [address, address + size) is stack the run keeps apart from plain memory: the
    // frames around the interrupted stack pointer and what lies below it.
    bool Near(uint64_t address, uint32_t size) const {
        return address + size > entrySp_ - kHandlerReach &&
               address < entrySp_ + kLargestFrameOffset + 16;
    }

    bool Store(uint64_t address, uint64_t value, uint32_t size) {
        if (count_ == kMaxStores || address < entrySp_ - kBelow ||
            address + size > entrySp_ + kLargestFrameOffset + 16)
            return false;
        stores_[count_++] = {address, value, size};
        return true;
    }
    // What the frame holds, with the stores of the run over it; below the floor only what the
    // run stored.
    bool Load(uint64_t address, uint32_t size, uint64_t* value) const {
        // Most loads read a slot the run stored whole last, or one it has not stored at all.
        for (uint32_t n = count_; n-- > 0;) {
            const StoreRecord& store = stores_[n];
            if (address + size <= store.address || address >= store.address + store.size)
                continue;
            if (address < store.address || address + size > store.address + store.size)
                return LoadBytes(address, size, value);
            *value = (store.value >> (8 * (address - store.address))) & Mask(size);
            return true;
        }
        if (address < floor_ || address + size > entrySp_ + kLargestFrameOffset + 16)
            return false;
        *value = 0;
        std::memcpy(value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
        return true;
    }
    bool LoadBytes(uint64_t address, uint32_t size, uint64_t* value) const {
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
    // Whether the stores the program still uses with the stack pointer at `sp` (at or above it
    // less the red zone) may be written.
    bool CanCarry(uint64_t sp) const { return sp >= floor_ + kRedZone; }
    // Write them; the rest belonged to calls that have returned.
    void Carry(uint64_t sp) {
        const uint64_t live = sp - kRedZone;
        for (uint32_t n = 0; n < count_; ++n) {
            const StoreRecord& store = stores_[n];
            for (uint32_t i = 0; i < store.size; ++i) {
                if (store.address + i >= live) {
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
        if (at < floor_ || at >= entrySp_ + kLargestFrameOffset + 16)
            return false;
        *byte = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(at));
        return true;
    }
    uint64_t entrySp_;
    uint64_t floor_;  // the lowest address the run may write or read unheld
    std::array<StoreRecord, kMaxStores> stores_;
    uint32_t count_ = 0;
};

// A slot of the stack: addressed from the stack or the frame pointer, at or above the stack
// pointer and at most kLargestFrameOffset above the one of the fault.
[[gnu::always_inline]] inline bool StackSlot(const Registers& r, const Instruction& in,
                                             uint64_t entrySp) {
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

bool WritesRegister(const Instruction& in) {
    switch (in.op) {
        case Operation::Move:
        case Operation::MoveImmediate:
        case Operation::ZeroExtend:
        case Operation::SignExtend:
        case Operation::Lea:
        case Operation::Shift:
        case Operation::Pop:
        case Operation::MoveIf:
            return in.access != MemoryAccess::Store;
        case Operation::Alu:
            return in.kind != static_cast<uint8_t>(AluKind::Cmp);
        default:
            return false;
    }
}

// Adding or subtracting an immediate to the stack pointer makes or releases a frame.
bool AdjustsStack(const Instruction& in) {
    return in.op == Operation::Alu && in.immediateOperand && !in.memoryOperand &&
           in.size == kAddressBytes &&
           (in.kind == static_cast<uint8_t>(AluKind::Add) ||
            in.kind == static_cast<uint8_t>(AluKind::Sub));
}

// One instruction of a run on `r`, other than a store to device registers (the run carries
// those out itself). False when it cannot be run here; `r` may then be changed. `*undefined`
// gathers the status flags the instructions so far left undefined. Prefixes other than the
// operand size stop it (a segment override would move an address).
bool Step(Registers& r, const Instruction& in, RunStack& stack, RunMemory& memory,
          uint64_t* undefined) {
    if (in.lock || in.repeat || in.segment)
        return false;
    const int destination = in.Destination();
    if (WritesRegister(in) && !AdjustsStack(in) &&
        WritesStackPointer(in.op == Operation::Pop ? in.rm : destination, in.registerSize, in.rex))
        return false;
    uint64_t& sp = r.gpr[kStackPointer];
    uint64_t next = r.ip + in.length;
    const uint64_t target = (next + in.immediate) & Mask(kAddressBytes);
    switch (in.op) {
        case Operation::Move:
        case Operation::MoveImmediate:
        case Operation::ZeroExtend:
        case Operation::SignExtend: {
            if (in.memoryOperand && in.access == MemoryAccess::Store) {
                // To the stack: held until the run's next device store.
                if (!IsPlainMove(in) || !StackSlot(r, in, stack.EntrySp()))
                    return false;
                const uint64_t value = in.op == Operation::MoveImmediate
                                           ? in.immediate & Mask(in.size)
                                           : ReadRegister(r, in.reg, in.size, in.rex);
                if (!stack.Store(EffectiveAddress(r, in), value, in.size))
                    return false;
                break;
            }
            uint64_t value = in.immediate;
            if (in.memoryOperand) {
                if (!IsPlainMove(in) || !LoadMemory(r, in, stack, memory, in.size, &value))
                    return false;
            } else if (in.op != Operation::MoveImmediate) {
                value = ReadRegister(r, in.Source(), in.size, in.rex);
            }
            if (in.op == Operation::SignExtend)
                value = SignExtendFrom(value, in.size);
            WriteRegister(r, destination, in.registerSize, in.rex, value);
            break;
        }
        case Operation::Lea:
            WriteRegister(r, destination, in.registerSize, in.rex, EffectiveAddress(r, in));
            break;
        case Operation::Alu:
        case Operation::Test: {
            const bool writes =
                in.op == Operation::Alu && in.kind != static_cast<uint8_t>(AluKind::Cmp);
            // A memory destination is read, modified and written: only a slot of the stack.
            const bool toMemory = writes && in.memoryOperand && !in.toReg;
            if (toMemory && !StackSlot(r, in, stack.EntrySp()))
                return false;
            uint64_t value = 0;
            if (in.memoryOperand && ((in.access != MemoryAccess::Load && !toMemory) ||
                                     !LoadMemory(r, in, stack, memory, in.size, &value)))
                return false;
            uint64_t result = 0;
            const uint64_t undefinedNow = RunAlu(r, in, value, &result);
            if (toMemory) {
                if (!stack.Store(EffectiveAddress(r, in), result, in.size))
                    return false;
            } else if (writes) {
                WriteRegister(r, destination, in.size, in.rex, result);
            }
            *undefined = undefinedNow;
            break;
        }
        case Operation::Shift:
            if (in.memoryOperand || !RunShift(r, in, undefined))
                return false;
            break;
        case Operation::Push: {
            uint64_t value = in.immediate & Mask(in.size);
            if (in.memoryOperand) {
                if (!LoadMemory(r, in, stack, memory, in.size, &value))
                    return false;
            } else if (!in.immediateOperand) {
                value = ReadRegister(r, in.rm, in.size, in.rex);
            }
            if (!stack.Store(sp - in.size, value, in.size))
                return false;
            sp -= in.size;
            break;
        }
        case Operation::Pop: {
            uint64_t value = 0;
            if (!stack.Load(sp, in.size, &value))
                return false;
            sp += in.size;
            WriteRegister(r, in.rm, in.size, in.rex, value);
            break;
        }
        case Operation::Call:
            if (!stack.Store(sp - kAddressBytes, next, kAddressBytes))
                return false;
            sp -= kAddressBytes;
            next = target;
            break;
        case Operation::Return:
            if (!stack.Load(sp, kAddressBytes, &next))
                return false;
            sp += kAddressBytes;
            break;
        case Operation::JumpIf:
            if (ConditionFlags(in.kind) & *undefined)
                return false;
            if (ConditionHolds(in.kind, r.flags))
                next = target;
            break;
        case Operation::MoveIf: {
            if (ConditionFlags(in.kind) & *undefined)
                return false;
            // The memory operand is read whether or not the condition holds.
            uint64_t value = 0;
            if (in.memoryOperand) {
                if (!LoadMemory(r, in, stack, memory, in.size, &value))
                    return false;
            } else {
                value = ReadRegister(r, in.Source(), in.size, in.rex);
            }
            // A 32-bit destination is written (its upper half cleared) either way.
            if (!ConditionHolds(in.kind, r.flags))
                value = ReadRegister(r, destination, in.size, in.rex);
            WriteRegister(r, destination, in.size, in.rex, value);
            break;
        }
        case Operation::Jump:
            next = target;
            break;
        case Operation::Nop:
            break;
        default:
            return false;
    }
    r.ip = next;
    return true;
}

// Instructions decoded by this thread's runs, by address: a run passes the same loop many
// times, and the next fault's run the same code again. An entry serves a run only once its
// bytes were found unchanged in that run (a library unloaded and another loaded in its place
// decodes anew); the code does not change while the handler runs.
class DecodedInstructions {
  public:
    // A new run: every entry is checked against the code again before it serves.
    void StartRun() { ++run_; }
    const Instruction& At(uint64_t ip) {
        Entry& entry = entries_[(ip ^ (ip >> 9)) % kEntries];
        if (entry.ip == ip && entry.checkedInRun == run_)
            return entry.in;
        const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ip));
        if (entry.ip != ip || entry.in.length == 0 || !Same(entry, bytes)) {
            entry.in = Decode(bytes);
            entry.ip = ip;
            std::memcpy(entry.bytes, bytes, entry.in.length);
        }
        entry.checkedInRun = run_;
        return entry.in;
    }

  private:
    static constexpr size_t kEntries = 512;
    static constexpr size_t kLongestInstruction = 15;
    struct Entry {
        uint64_t ip = 0;
        uint64_t checkedInRun = 0;
        Instruction in;
        uint8_t bytes[kLongestInstruction] = {};
    };
    static bool Same(const Entry& entry, const uint8_t* bytes) {
        for (uint32_t i = 0; i < entry.in.length; ++i) {
            if (entry.bytes[i] != bytes[i])
                return false;
        }
        return true;
    }
    Entry entries_[kEntries];
    uint64_t run_ = 1;  // entries start checked in run 0
};
thread_local DecodedInstructions tDecoded;

// This thread's decoded instructions, found once per run: inside the run, a 32-bit build
// would otherwise look the thread-local up again at every use.
[[gnu::noinline]] DecodedInstructions& ThreadDecoded() {
    return tDecoded;
}

// Whether the status flags at `ip` are dead: the instructions from there (followed through
// jumps, not executed) write every status flag, or reach a call, before anything reads one.
bool FlagsDeadAt(uint64_t ip, DecodedInstructions& decoded) {
    for (uint32_t n = 0; n < kFlagsLookahead; ++n) {
        const Instruction& in = decoded.At(ip);
        switch (in.op) {
            case Operation::Alu:
            case Operation::Test:
            case Operation::Call:
                return true;
            case Operation::Shift:
                // A count of 0 leaves the flags; otherwise each is written or undefined.
                return (in.immediate & (in.size == 8 ? 0x3F : 0x1F)) != 0;
            case Operation::Move:
            case Operation::MoveImmediate:
            case Operation::ZeroExtend:
            case Operation::SignExtend:
            case Operation::Lea:
            case Operation::Push:
            case Operation::Pop:
            case Operation::Nop:
                ip += in.length;
                break;
            case Operation::Jump:
                ip = (ip + in.length + in.immediate) & Mask(kAddressBytes);
                break;
            default:
                return false;
        }
    }
    return false;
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

uint32_t ContinueRun(MachineContext& context, RunMemory& memory) {
    const Registers entry = Load(context);
    const uint64_t entrySp = entry.gpr[kStackPointer];
    // The handler's own frames: on the interrupted stack just below its stack pointer (the
    // signal frame between them), or on a stack of their own.
    const auto handlerSp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const bool handlerElsewhere = handlerSp > entrySp || entrySp - handlerSp > kHandlerReach;
    RunStack stack(entrySp, handlerElsewhere);
    DecodedInstructions& decoded = ThreadDecoded();
    decoded.StartRun();
    Registers r = entry;
    uint64_t undefined = 0;     // status flags the run left undefined so far
    Registers carried = entry;  // the registers after the last device store carried out
    uint32_t done = 0, carriedDone = 0;
    while (done < kMaxRunInstructions && done - carriedDone < kMaxInstructionsPastStore) {
        const Instruction& in = decoded.At(r.ip);
        ++done;
        if (in.memoryOperand && in.access == MemoryAccess::Store && IsPlainMove(in) && !in.lock &&
            !in.repeat && !in.segment) {
            const uint64_t address = EffectiveAddress(r, in);
            const auto linear = static_cast<uintptr_t>(address);
            const uint64_t value = in.op == Operation::MoveImmediate
                                       ? in.immediate & Mask(in.size)
                                       : ReadRegister(r, in.reg, in.size, in.rex);
            if (memory.IsDeviceRegister(linear, in.size)) {
                // The device sees the store now, so everything before it is carried out with
                // it. That needs the stack the program still uses where it may be written,
                // and flags that are either defined or written before anything reads them.
                // (FlagsDeadAt decodes further, which may reuse the entry `in` refers to.)
                const uint32_t length = in.length, size = in.size;
                const uint64_t sp = r.gpr[kStackPointer];
                if (!stack.CanCarry(sp) || (undefined != 0 && !FlagsDeadAt(r.ip + length, decoded)))
                    break;
                stack.Carry(sp);
                memory.StoreDeviceRegister(linear, value, size);
                r.ip += length;
                carried = r;
                carriedDone = done;
                continue;
            }
            // Other memory than the stack and the handler's frames: stored now, in order.
            const bool nearHandler =
                linear + in.size > handlerSp - kHandlerReach && linear < handlerSp + kHandlerReach;
            if (!stack.Near(address, in.size) && !nearHandler) {
                if (!memory.StorePlainMemory(linear, value, in.size))
                    break;
                r.ip += in.length;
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
