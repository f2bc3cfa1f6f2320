#include "mmio_trap_core.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "x86_decode.h"
#include "x86_move.h"
#include "x86_run.h"

namespace board {
namespace {

constexpr uint32_t EFLAGS_TF = 1u << 8;  // trap flag: trap after the next instruction

// The access being single-stepped on this thread.
struct PendingAccess {
    bool active = false;
    bool store = false;
    bool traceWasSet = false;
    bool fromShadow = false;  // a store to a page mapped read-only from its shadow
    uint8_t* address = nullptr;
    uint8_t* page = nullptr;
    uint32_t size = 0;
    PhysicalMemory::TrappedAccess target;
    uint8_t shown[16] = {};  // what a shadow page showed where the store lands
};
thread_local PendingAccess tPending;

// RAM pages opened for the instruction being single-stepped on this thread (RAM a mapping
// could not show directly; see PhysicalMemory::TrapWindow). A string move or an unaligned
// copy can reach several of them in one step.
struct PendingRam {
    static constexpr int kMaxPages = 4;
    int count = 0;
    bool traceWasSet = false;
    uint8_t* page[kMaxPages] = {};
    uint64_t physical[kMaxPages] = {};
};
thread_local PendingRam tRam;

[[noreturn]] void Fatal(const char* what, const uint8_t* ip) {
    char line[160];
    int n = std::snprintf(line, sizeof line,
                          "mmio trap: %s at %p (bytes %02X %02X %02X %02X %02X %02X)\n", what,
                          static_cast<const void*>(ip), ip[0], ip[1], ip[2], ip[3], ip[4], ip[5]);
    TrapAbort(line, n > 0 ? static_cast<size_t>(n) : 0);
}

// Whether `in` is a plain move that accesses memory in the direction the fault gives.
bool PlainMove(const x86::Instruction& in, bool faultWasWrite) {
    return x86::IsPlainMove(in) && faultWasWrite == (in.access == x86::MemoryAccess::Store);
}

// Carry out a plain move on the saved registers, one fault per access.
void CarryOut(x86::MachineContext& context, const x86::Instruction& move,
              const PhysicalMemory::TrappedAccess& target, bool store) {
    PhysicalMemory& memory = Board::Current().Memory();
    if (store)
        memory.TrappedWrite(target, 0, x86::StoredValue(context, move), move.size);
    else
        x86::CompleteLoad(context, move, memory.TrappedRead(target, 0, move.size));
    x86::Advance(context, move);
}

// A store of the program's carried out by the handler, of any alignment. Not checked by
// AddressSanitizer: the program's own instrumentation stores to the sanitizer's shadow, where
// a checked store (or an intercepted memcpy) would look for the shadow of the shadow.
template <class T>
using Unaligned [[gnu::aligned(1)]] = volatile T;
[[gnu::no_sanitize_address]] void StoreAsTheProgram(uintptr_t linear, uint64_t value,
                                                    uint32_t size) {
    switch (size) {
        case 1:
            *reinterpret_cast<Unaligned<uint8_t>*>(linear) = static_cast<uint8_t>(value);
            break;
        case 2:
            *reinterpret_cast<Unaligned<uint16_t>*>(linear) = static_cast<uint16_t>(value);
            break;
        case 4:
            *reinterpret_cast<Unaligned<uint32_t>*>(linear) = static_cast<uint32_t>(value);
            break;
        default:
            *reinterpret_cast<Unaligned<uint64_t>*>(linear) = value;
            break;
    }
}

// Memory as the run after a trapped store reaches it: device registers only where a store of
// the program would itself fault on them, through the same path; plain memory only where the
// process may write it and the board traps nothing. Within one run no mapping changes, so
// the last device page and the last plain page it found are remembered.
class TrappedRunMemory : public x86::RunMemory {
  public:
    explicit TrappedRunMemory(PhysicalMemory& memory) : memory_(memory) {}
    bool IsDeviceRegister(uintptr_t linear, uint32_t size) override {
        PhysicalMemory::TrappedAccess target;
        return PageOf(linear) != plainPage_ && Device(linear, size, &target);
    }
    void StoreDeviceRegister(uintptr_t linear, uint64_t value, uint32_t size) override {
        PhysicalMemory::TrappedAccess target;
        if (Device(linear, size, &target))
            memory_.TrappedWrite(target, 0, value, size);
    }
    bool LoadQuietRegister(uintptr_t linear, uint32_t size, uint64_t* value) override {
        PhysicalMemory::TrappedAccess target;
        if (!Device(linear, size, &target) || !target.fromShadow)
            return false;
        // The page shows the shadow, kept up to date with every store: what the load reads.
        *value = 0;
        std::memcpy(value, reinterpret_cast<const void*>(linear), size);
        return true;
    }
    bool StorePlainMemory(uintptr_t linear, uint64_t value, uint32_t size) override {
        const uintptr_t page = PageOf(linear);
        if (PageOf(linear + size - 1) != page)
            return false;
        if (page != plainPage_) {
            PhysicalMemory::TrappedAccess target;
            if (memory_.ResolveTrapped(linear, &target) || !MayStorePlainMemory(page))
                return false;
            plainPage_ = page;
        }
        StoreAsTheProgram(linear, value, size);
        return true;
    }

  private:
    static uintptr_t PageOf(uintptr_t linear) { return linear & ~(kTrapPageSize - 1); }
    // The device access at `linear`, for an access within one page of device registers.
    bool Device(uintptr_t linear, uint32_t size, PhysicalMemory::TrappedAccess* target) {
        const uintptr_t page = PageOf(linear);
        if (PageOf(linear + size - 1) != page)
            return false;
        if (page != devicePage_) {
            PhysicalMemory::TrappedAccess first;
            if (!memory_.ResolveTrapped(page, &first) || first.device == nullptr)
                return false;
            devicePage_ = page;
            devicePageTarget_ = first;
        }
        *target = devicePageTarget_;
        target->offset += linear - page;
        target->physical += linear - page;
        return true;
    }

    PhysicalMemory& memory_;
    // Not page-aligned, so no page matches them before the first lookup.
    static constexpr uintptr_t kNoPage = 1;
    uintptr_t devicePage_ = kNoPage;
    PhysicalMemory::TrappedAccess devicePageTarget_;  // of devicePage_'s first byte
    uintptr_t plainPage_ = kNoPage;
};

// A RAM page behind a trapped page: plain moves within the page are carried out on the
// saved registers; any other instruction (read-modify-write, string moves, accesses that
// cross pages) runs single-stepped against the page filled from the RAM, and the page is
// written back after the step.
bool OnTrappedRam(x86::MachineContext& context, uintptr_t linear, bool faultWasWrite,
                  const PhysicalMemory::TrappedAccess& target) {
    PhysicalMemory& memory = Board::Current().Memory();
    auto* ip = reinterpret_cast<const uint8_t*>(x86::InstructionPointer(context));
    if (tPending.active)
        Fatal("an instruction reaches device registers and trapped RAM", ip);
    const uintptr_t inPage = linear & (kTrapPageSize - 1);
    if (tRam.count == 0) {
        const x86::Instruction move = x86::Decode(ip);
        if (PlainMove(move, faultWasWrite) && inPage + move.size <= kTrapPageSize) {
            CarryOut(context, move, target, faultWasWrite);
            return true;
        }
    }
    if (tRam.count == PendingRam::kMaxPages)
        Fatal("an instruction reaches too many trapped RAM pages", ip);
    auto* page = reinterpret_cast<uint8_t*>(linear - inPage);
    const uint64_t physical = target.physical - inPage;
    OpenTrappedPage(page);
    memory.Read(physical, {page, kTrapPageSize});
    if (tRam.count == 0) {
        const uint32_t flags = x86::Flags(context);
        tRam.traceWasSet = (flags & EFLAGS_TF) != 0;
        x86::SetFlags(context, flags | EFLAGS_TF);
    }
    tRam.page[tRam.count] = page;
    tRam.physical[tRam.count] = physical;
    ++tRam.count;
    return true;
}

bool OnTrappedRamStep(x86::MachineContext& context) {
    if (!tRam.traceWasSet)
        x86::SetFlags(context, x86::Flags(context) & ~EFLAGS_TF);
    PhysicalMemory& memory = Board::Current().Memory();
    for (int i = 0; i < tRam.count; ++i) {
        memory.Write(tRam.physical[i], {tRam.page[i], kTrapPageSize});
        CloseTrappedPage(tRam.page[i], false);
    }
    tRam.count = 0;
    return true;
}

}  // namespace

bool OnTrappedAccess(x86::MachineContext& context, uintptr_t linear, bool faultWasWrite) {
    PhysicalMemory::TrappedAccess target;
    if (!Board::IsInstalled() || !Board::Current().Memory().ResolveTrapped(linear, &target))
        return false;
    if (!target.device)
        return OnTrappedRam(context, linear, faultWasWrite, target);
    PhysicalMemory& memory = Board::Current().Memory();
    memory.CountTrapFault();
    auto* ip = reinterpret_cast<const uint8_t*>(x86::InstructionPointer(context));
    if (tPending.active || tRam.count)
        Fatal("nested access to device registers", ip);
    auto* address = reinterpret_cast<uint8_t*>(linear);
    const x86::Instruction access = x86::Decode(ip);
    // Plain moves are carried out here on the saved registers: one fault per access.
    if (PlainMove(access, faultWasWrite)) {
        if ((linear & (kTrapPageSize - 1)) + access.size > kTrapPageSize) {
            Fatal("access to device registers crosses a page", ip);
        }
        CarryOut(context, access, target, faultWasWrite);
        // Without a log consumer, the stores that follow (a controller's address and control
        // after its status) are carried out by this same fault. With one, every access traps
        // on its own, and a program being single-stepped sees each of its instructions.
        if (faultWasWrite && memory.ShadowActive() && (x86::Flags(context) & EFLAGS_TF) == 0) {
            TrappedRunMemory registers(memory);
            x86::ContinueRun(context, registers);
        }
        return true;
    }
    // Any other load or store runs once, single-stepped against the opened page.
    if (!access.memoryOperand || access.access == x86::MemoryAccess::None)
        Fatal("cannot decode the access to device registers", ip);
    const bool store = access.access == x86::MemoryAccess::Store;
    if (faultWasWrite != store)
        Fatal("read-modify-write of device registers", ip);
    auto* page = reinterpret_cast<uint8_t*>(linear & ~(kTrapPageSize - 1));
    if ((linear & (kTrapPageSize - 1)) + access.size > kTrapPageSize) {
        Fatal("access to device registers crosses a page", ip);
    }
    OpenTrappedPage(page);
    if (!store) {
        // Device registers are reached in 1-, 2-, 4- or 8-byte pieces; a 16-byte move is two.
        for (uint32_t done = 0; done < access.size; done += 8) {
            uint32_t piece = access.size < 8 ? access.size : 8;
            uint64_t value = memory.TrappedRead(target, done, piece);
            std::memcpy(address + done, &value, piece);
        }
    }
    const uint32_t flags = x86::Flags(context);
    const bool traced = (flags & EFLAGS_TF) != 0;
    tPending =
        PendingAccess{true, store, traced, target.fromShadow, address, page, access.size, target};
    if (store && target.fromShadow)
        std::memcpy(tPending.shown, address, access.size);
    x86::SetFlags(context, flags | EFLAGS_TF);
    return true;
}

bool OnTrappedStep(x86::MachineContext& context) {
    if (tRam.count)
        return OnTrappedRamStep(context);
    if (!tPending.active)
        return false;
    if (!tPending.traceWasSet)
        x86::SetFlags(context, x86::Flags(context) & ~EFLAGS_TF);
    PendingAccess done = tPending;
    tPending.active = false;
    uint8_t stored[16] = {};
    if (done.store)
        std::memcpy(stored, done.address, done.size);
    // A shadow page shows the registers, never the stored bytes (on Windows the page is the
    // shadow file itself; on Linux a private copy that closing drops).
    if (done.store && done.fromShadow)
        std::memcpy(done.address, done.shown, done.size);
    CloseTrappedPage(done.page, done.fromShadow);
    if (!done.store || !Board::IsInstalled())
        return true;
    PhysicalMemory& memory = Board::Current().Memory();
    for (uint32_t at = 0; at < done.size; at += 8) {
        uint32_t piece = done.size < 8 ? done.size : 8;
        uint64_t value = 0;
        std::memcpy(&value, stored + at, piece);
        memory.TrappedWrite(done.target, at, value, piece);
    }
    return true;
}

}  // namespace board
