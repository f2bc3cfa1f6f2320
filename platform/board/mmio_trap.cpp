/*
 * Turns the program's faults on protected device pages into calls to the board's TrappedRead and
 * TrappedWrite. OnSegv carries out a simple move directly on the saved registers. For other loads
 * and stores it opens the page, records the access in tPending and sets the trap flag, so that the
 * instruction runs once for real; OnTrap then closes the page and hands a stored value to the
 * device. Both handlers pass signals that are not theirs to the handlers saved at installation. An
 * access that neither way can carry out ends the process.
 */
#include "board/mmio_trap.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "signal_action.h"
#include "x86_move.h"
#include "x86_run.h"

namespace board {
namespace {

constexpr uintptr_t kTrapPage = 4096;
constexpr greg_t kTrapFlag = 0x100;      // EFLAGS.TF: trap after the next instruction
constexpr greg_t kPageFaultWrite = 0x2;  // page-fault error code: the access was a write

#if defined(__x86_64__)
constexpr int kIpRegister = REG_RIP;
constexpr bool kLongMode = true;
#else
constexpr int kIpRegister = REG_EIP;
constexpr bool kLongMode = false;
#endif

// With `known` false the other members mean nothing, and OnSegv aborts rather than guess a width.
struct DecodedAccess {
    bool known = false;
    bool store = false;
    uint32_t size = 0;
};

// Width and direction of the memory operand of the instruction at `ip`.
DecodedAccess Decode(const uint8_t* ip) {
    const uint8_t* p = ip;
    bool operand16 = false, rexW = false;
    uint8_t mandatory = 0;
    // An x86 instruction is at most 15 bytes long, so at most 14 prefixes can precede the opcode.
    for (int i = 0; i < 14; ++i, ++p) {
        uint8_t b = *p;
        if (b == 0x66) {
            // 0x66 has two roles: it makes the operand 16 bits wide, and before some 0F opcodes it
            // selects another instruction. 66 0F 6F is a 16-byte load, while 0F 6F without a
            // prefix loads 8 bytes.
            operand16 = true;
            mandatory = b;
        } else if (b == 0xF2 || b == 0xF3) {
            mandatory = b;
        } else if (b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65 ||
                   b == 0xF0) {
        } else {
            break;
        }
    }
    // REX prefixes exist only in 64-bit mode; in 32-bit mode 0x40 to 0x4F are INC and DEC. REX
    // must directly precede the opcode, so it is looked for after the other prefixes.
    if (kLongMode && (*p & 0xF0) == 0x40) {
        rexW = (*p & 0x08) != 0;
        ++p;
    }
    uint8_t op = *p++;
    // REX.W takes precedence over 0x66, so an instruction with both has an 8-byte operand.
    uint32_t osz = rexW ? 8 : operand16 ? 2 : 4;
    uint8_t reg = (*p >> 3) & 7;  // ModRM.reg of forms that take a ModRM byte
    auto load = [](uint32_t size) { return DecodedAccess{true, false, size}; };
    auto store = [](uint32_t size) { return DecodedAccess{true, true, size}; };
    switch (op) {
        case 0x88:
        case 0xC6:
        case 0xA2:
            return store(1);
        case 0x89:
        case 0xC7:
        case 0xA3:
            return store(osz);
        case 0x8A:
        case 0xA0:
        // TEST and CMP with a memory operand (84, 85, 38 to 3B) only read it, so they count as
        // loads.
        case 0x84:
        case 0x38:
        case 0x3A:
            return load(1);
        case 0x8B:
        case 0xA1:
        case 0x85:
        case 0x39:
        case 0x3B:
            return load(osz);
        case 0x63:
            return load(4);
        // ModRM.reg selects the operation in this group. Only 7, CMP, leaves memory unwritten; the
        // others read and write back, which one load or one store cannot express.
        case 0x80:
            return reg == 7 ? load(1) : DecodedAccess{};
        case 0x81:
        case 0x83:
            return reg == 7 ? load(osz) : DecodedAccess{};
        // Here 0 is TEST, which only reads; NOT and NEG in the same group write back.
        case 0xF6:
            return reg == 0 ? load(1) : DecodedAccess{};
        case 0xF7:
            return reg == 0 ? load(osz) : DecodedAccess{};
        // x87 transfers: 0 loads, 2 stores, and 3 stores and pops. D9 moves a 32-bit float and DB
        // a 32-bit integer.
        case 0xD9:
        case 0xDB:
            if (reg == 0)
                return load(4);
            if (reg == 2 || reg == 3)
                return store(4);
            return {};
        case 0xDD:
            if (reg == 0)
                return load(8);
            if (reg == 2 || reg == 3)
                return store(8);
            return {};
        // 5 and 7 are FILD and FISTP with a 64-bit integer, a common way to move 8 bytes at once
        // in 32-bit code.
        case 0xDF:
            if (reg == 5)
                return load(8);
            if (reg == 7)
                return store(8);
            return {};
        case 0x0F:
            break;
        default:
            return {};
    }
    uint8_t op2 = *p++;
    // The prefix gives the width of 0F 10 and 0F 11: F3 is MOVSS with 4 bytes, F2 is MOVSD with 8,
    // and none or 66 moves the full 16 bytes.
    uint32_t scalar = mandatory == 0xF3 ? 4 : mandatory == 0xF2 ? 8 : 16;
    switch (op2) {
        case 0xB6:
        case 0xBE:
            return load(1);
        case 0xB7:
        case 0xBF:
            return load(2);
        case 0x10:
            return load(scalar);
        case 0x11:
            return store(scalar);
        case 0x12:
            return load(8);
        case 0x13:
            return store(8);
        case 0x28:
            return load(16);
        case 0x29:
            return store(16);
        case 0x6E:
            return load(rexW ? 8 : 4);
        // With F3 this opcode is a MOVQ load into an XMM register; otherwise it stores from a
        // register, so the prefix decides the direction too.
        case 0x7E:
            return mandatory == 0xF3 ? load(8) : store(rexW ? 8 : 4);
        case 0xD6:
            return store(8);
        case 0x6F:
            return load(mandatory ? 16 : 8);
        case 0x7F:
            return store(mandatory ? 16 : 8);
        case 0xC3:
            return store(osz);
        default:
            return {};
    }
}

// Device registers as the stores of a run after a trapped store reach them: only where a
// store of the program would itself trap, through the same path as that fault.
class TrappedRunMemory : public x86::RunMemory {
  public:
    explicit TrappedRunMemory(PhysicalMemory& memory) : memory_(memory) {}
    bool IsDeviceRegister(uintptr_t linear, uint32_t size) override {
        PhysicalMemory::TrappedAccess target;
        // The sum keeps the whole store within one page, since resolving `linear` says nothing
        // about the page after it.
        return (linear & (kTrapPage - 1)) + size <= kTrapPage &&
               memory_.ResolveTrapped(linear, &target);
    }
    void StoreDeviceRegister(uintptr_t linear, uint64_t value, uint32_t size) override {
        PhysicalMemory::TrappedAccess target;
        if (memory_.ResolveTrapped(linear, &target))
            memory_.TrappedWrite(target, 0, value, size);
    }

  private:
    PhysicalMemory& memory_;
};

// The access being single-stepped on this thread.
struct PendingAccess {
    bool active = false;
    bool store = false;
    // Whether the program already had the trap flag set, so that OnTrap does not clear a flag it
    // did not set.
    bool traceWasSet = false;
    bool fromShadow = false;  // a store to a page mapped read-only from its shadow
    uint8_t* address = nullptr;
    uint8_t* page = nullptr;
    uint32_t size = 0;
    PhysicalMemory::TrappedAccess target;
};
// Per thread, because the trap after a single step arrives on the thread that executed the
// instruction. It holds one access at a time.
thread_local PendingAccess tPending;

struct sigaction gPreviousSegv;
struct sigaction gPreviousTrap;
std::atomic<bool> gInstalled{false};

void Chain(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
    // SA_SIGINFO tells which of the two handler forms the saved action holds; the other must not
    // be called.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN)
        return;
    if (previous.sa_handler == SIG_DFL) {
        // Let the fault happen again with the default action (core dump at the real place).
        ::signal(signal, SIG_DFL);
        return;
    }
    previous.sa_handler(signal);
}

// Writes straight to descriptor 2, without stdio's buffers, because it runs inside a signal
// handler. The six bytes at `ip` let the instruction be identified from the message.
[[noreturn]] void Fatal(const char* what, const uint8_t* ip) {
    char line[160];
    int n = std::snprintf(line, sizeof line,
                          "mmio trap: %s at %p (bytes %02X %02X %02X %02X %02X %02X)\n", what,
                          static_cast<const void*>(ip), ip[0], ip[1], ip[2], ip[3], ip[4], ip[5]);
    if (n > 0)
        (void)!::write(2, line, static_cast<size_t>(n));
    std::abort();
}

void OnSegv(int signal, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    auto linear = reinterpret_cast<uintptr_t>(info->si_addr);
    PhysicalMemory::TrappedAccess target;
    if (!Board::IsInstalled() || !Board::Current().Memory().ResolveTrapped(linear, &target)) {
        Chain(gPreviousSegv, signal, info, context);
        return;
    }
    PhysicalMemory& memory = Board::Current().Memory();
    memory.CountTrapFault();
    auto* ip = reinterpret_cast<const uint8_t*>(uc->uc_mcontext.gregs[kIpRegister]);
    // tPending has room for one access, so a second device fault before the step has finished
    // cannot be recorded.
    if (tPending.active)
        Fatal("nested access to device registers", ip);
    bool faultWasWrite = (uc->uc_mcontext.gregs[REG_ERR] & kPageFaultWrite) != 0;
    auto* address = reinterpret_cast<uint8_t*>(linear);
    // Plain moves are carried out here on the saved registers: one fault per access.
    if (auto move = x86::DecodeSimpleMove(ip);
        move && faultWasWrite == (move->kind == x86::SimpleMove::Kind::StoreRegister ||
                                  move->kind == x86::SimpleMove::Kind::StoreImmediate)) {
        // A 4-byte move at page offset 0xFFE gives 0xFFE + 4 = 0x1002, above 0x1000, and is
        // refused: `target` was resolved only for the page that faulted.
        if ((linear & (kTrapPage - 1)) + move->size > kTrapPage) {
            Fatal("access to device registers crosses a page", ip);
        }
        if (faultWasWrite) {
            memory.TrappedWrite(target, 0, x86::StoredValue(uc->uc_mcontext, *move), move->size);
        } else {
            x86::CompleteLoad(uc->uc_mcontext, *move, memory.TrappedRead(target, 0, move->size));
        }
        // Moves the saved instruction pointer past the move. Without this, returning from the
        // handler would execute it again and fault again.
        x86::Advance(uc->uc_mcontext, *move);
        // Without a log consumer, the stores that follow (a controller's address and control
        // after its status) are carried out by this same fault. With one, every access traps
        // on its own, and a program being single-stepped sees each of its instructions.
        if (faultWasWrite && memory.ShadowActive() &&
            (uc->uc_mcontext.gregs[REG_EFL] & kTrapFlag) == 0) {
            TrappedRunMemory registers(memory);
            x86::ContinueRun(uc->uc_mcontext, registers);
        }
        return;
    }
    DecodedAccess access = Decode(ip);
    if (!access.known)
        Fatal("cannot decode the access to device registers", ip);
    // The step below either supplies a value beforehand or collects one afterwards, so the decoded
    // direction must agree with the fault.
    if (faultWasWrite != access.store)
        Fatal("read-modify-write of device registers", ip);
    auto* page = reinterpret_cast<uint8_t*>(linear & ~(kTrapPage - 1));
    if ((linear & (kTrapPage - 1)) + access.size > kTrapPage) {
        Fatal("access to device registers crosses a page", ip);
    }
    // A store to a shadow page lands in a private copy of the page, dropped after the step.
    ::mprotect(page, kTrapPage, PROT_READ | PROT_WRITE);
    // The values are put into the opened page first, so that the instruction, when it executes
    // again, loads them from ordinary memory.
    if (!access.store) {
        // Device registers are reached in 1-, 2-, 4- or 8-byte pieces; a 16-byte move is two.
        for (uint32_t done = 0; done < access.size; done += 8) {
            // A size of 2 gives one piece of 2 bytes; a size of 16 gives pieces of 8 at offsets 0
            // and 8.
            uint32_t piece = access.size < 8 ? access.size : 8;
            uint64_t value = memory.TrappedRead(target, done, piece);
            std::memcpy(address + done, &value, piece);
        }
    }
    tPending = PendingAccess{true,
                             access.store,
                             (uc->uc_mcontext.gregs[REG_EFL] & kTrapFlag) != 0,
                             target.fromShadow,
                             address,
                             page,
                             access.size,
                             target};
    // Returning now executes the faulting instruction again on the opened page, and the trap flag
    // raises SIGTRAP right after it, which brings control to OnTrap.
    uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void OnTrap(int signal, siginfo_t* info, void* context) {
    // Without a pending access the trap belongs to someone else, such as a breakpoint.
    if (!tPending.active) {
        Chain(gPreviousTrap, signal, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    if (!tPending.traceWasSet)
        uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    // Works from a copy and clears `active` first, so the record is free again before the device
    // is called.
    PendingAccess done = tPending;
    tPending.active = false;
    uint8_t stored[16] = {};
    // The stored bytes must be taken before the page is dropped or zeroed below.
    if (done.store)
        std::memcpy(stored, done.address, done.size);
    if (done.fromShadow) {
        // Drop the private copy: the page shows the shadow file again.
        ::madvise(done.page, kTrapPage, MADV_DONTNEED);
        ::mprotect(done.page, kTrapPage, PROT_READ);
    } else {
        // Zeroing has to come before PROT_NONE, after which this write would itself fault. It
        // leaves no old register values in the page.
        std::memset(done.page, 0, kTrapPage);
        ::mprotect(done.page, kTrapPage, PROT_NONE);
    }
    // A load is complete once its instruction has run; only a store still has to reach the device.
    if (!done.store || !Board::IsInstalled())
        return;
    PhysicalMemory& memory = Board::Current().Memory();
    // The device sees the store only now, with the page closed again. A 16-byte store arrives as
    // two 8-byte writes, at offsets 0 and 8.
    for (uint32_t at = 0; at < done.size; at += 8) {
        uint32_t piece = done.size < 8 ? done.size : 8;
        uint64_t value = 0;
        std::memcpy(&value, stored + at, piece);
        memory.TrappedWrite(done.target, at, value, piece);
    }
}

}  // namespace

void InstallMmioTrap() {
    bool expected = false;
    // Only the first call installs. A second would save OnSegv and OnTrap as their own
    // predecessors, and Chain would then call them without end.
    if (!gInstalled.compare_exchange_strong(expected, true))
        return;
    InstallSignalHandler(SIGSEGV, OnSegv, &gPreviousSegv);
    InstallSignalHandler(SIGTRAP, OnTrap, &gPreviousTrap);
}

}  // namespace board
