// Runs of instructions after a trapped store: without a log consumer one fault carries out the
// stores that follow it, through calls, branches and loads of shadowed registers, up to the
// first instruction the trap does not carry out. Each case
// runs once so and once with every access trapped on its own; the device must see the same
// stores in the same order, and registers, flags and memory after the run must be the same.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "byte_order/little_endian.h"
#include "mmio_trap_core.h"
#include "physical_memory.h"

namespace {

constexpr uint64_t kDeviceBase = 0xFEB10000;

// One quiet page that keeps what is stored and records every store.
class RecordingDevice : public board::MmioDevice {
  public:
    struct Store {
        uint64_t offset, value;
        uint32_t size;
        bool operator==(const Store&) const = default;
    };
    uint64_t MmioRead(uint64_t offset, uint32_t size) override {
        return le::Get(bytes_ + offset, size);
    }
    void MmioWrite(uint64_t offset, uint64_t value, uint32_t size) override {
        stores.push_back({offset, value, size});
        le::Put(bytes_ + offset, size, value);
    }
    std::vector<board::MmioSpan> QuietRegisters() const override { return {{0, board::kPageSize}}; }
    std::vector<Store> stores;

  private:
    uint8_t bytes_[board::kPageSize] = {};
};

// What a run leaves behind.
struct RunState {
    uintptr_t a = 0, b = 0, c = 0;
    uintptr_t flags = 0;
    uintptr_t memory = 0;  // a variable of the caller the run may store to
    bool operator==(const RunState&) const = default;
};

#if defined(__x86_64__)
// The red zone below the stack pointer is the compiler's: the run's call goes below it.
#define TL_RESERVE "lea -128(%%rsp), %%rsp\n\t"
#define TL_RELEASE "lea 128(%%rsp), %%rsp\n\t"
#define TL_DROP_RETURN "lea 8(%%rsp), %%rsp\n\t"
#define TL_SP "%%rsp"
// High-byte registers cannot be encoded beside the registers that need REX.
#define TL_LEGACY "Q"
#else
#define TL_RESERVE "lea -16(%%esp), %%esp\n\t"
#define TL_RELEASE "lea 16(%%esp), %%esp\n\t"
#define TL_DROP_RETURN "lea 4(%%esp), %%esp\n\t"
#define TL_SP "%%esp"
#define TL_LEGACY "r"
#endif
// A near call to the next instruction, its return address dropped without touching flags.
#define TL_CALL "call 1f\n1:\n\t" TL_DROP_RETURN
#define TL_FLAGS "pushf\n\tpop %[flags]\n\t"
// The registers a run works on, and the flags after it.
#define TL_OUTPUTS : [a] "+q"(s.a), [b] "+q"(s.b), [c] "+q"(s.c), [flags] "=r"(s.flags)

using RunCase = RunState (*)(volatile uint8_t* regs);

// A controller's cycle start as the compiler writes it: status, address and control stores
// with register work between them, then a call.
RunState StartThenCall(volatile uint8_t* regs) {
    RunState s{63, 0, 0x710000};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "mov %[c], %[b]\n\t"
                 "shl $8, %k[a]\n\t"
                 "mov %k[c], 8(%[r])\n\t"
                 "or $1, %k[a]\n\t"
                 "mov %w[a], 6(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// The same without a call after it: the flags or leaves undefined could be read after the
// jump, so the run stops before the control store; shl's are written by or before anything
// reads them.
RunState StartThenJump(volatile uint8_t* regs) {
    RunState s{63, 0, 0x710000};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "mov %[c], %[b]\n\t"
                 "shl $8, %k[a]\n\t"
                 "mov %k[c], 8(%[r])\n\t"
                 "or $1, %k[a]\n\t"
                 "mov %w[a], 6(%[r])\n\t"
                 "jmp 1f\n1:\n\t" TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// A spill to the interrupted frame between the stores (as the 32-bit compiler places one), and
// flags the run computes that last to the end.
RunState SpillBetweenStores(volatile uint8_t* regs) {
    RunState s{15, 0, 0x1FFFFC0};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "shl $8, %k[a]\n\t"
                 "mov %k[c], 8(%[r])\n\t"
                 "or $1, %k[a]\n\t"
                 "add $2, %k[a]\n\t"
                 "cmp $0x7FFFFF00, %k[a]\n\t"  // borrow, sign and parity set
                 "mov %[c], (" TL_SP
                 ")\n\t"
                 "mov %w[a], 6(%[r])\n\t"
                 "mov %[a], %[c]\n\t" TL_CALL TL_FLAGS "mov (" TL_SP
                 "), %[b]\n\t" TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// Flag-free register work (lea, movzx, mov imm) needs no call; test after the last store is
// left to run natively.
RunState FlagFreeWorkThenTest(volatile uint8_t* regs) {
    RunState s{0x1F0, 0, 0x21};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "lea 3(%[a],%[c],2), %[b]\n\t"
                 "movzbl %b[b], %k[a]\n\t"
                 "mov $5, %k[c]\n\t"
                 "mov %k[b], 8(%[r])\n\t"
                 "movb %b[c], 12(%[r])\n\t"
                 "test %[a], %[a]\n\t"
                 "jz 1f\n1:\n\t" TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// High-byte and 16-bit registers, and immediates of each width.
RunState ByteAndWordForms(volatile uint8_t* regs) {
    RunState s{0xA5C3, 0, 0};
    asm volatile(TL_RESERVE
                 "cmp $1, %k[c]\n\t"
                 "movb $7, 4(%[r])\n\t"
                 "movb %h[a], 5(%[r])\n\t"
                 "mov $0x1234, %w[b]\n\t"
                 "movw %w[b], 6(%[r])\n\t"
                 "movw $0xBEEF, 14(%[r])\n\t"
                 "movl $0x89ABCDEF, 8(%[r])\n\t"
                 "mov %h[a], %b[c]\n\t"
                 "movsbl %b[c], %k[c]\n\t" TL_CALL TL_FLAGS TL_RELEASE
                 : [a] "+Q"(s.a), [b] "+q"(s.b), [c] "+Q"(s.c), [flags] "=r"(s.flags)
                 : [r] TL_LEGACY(regs)
                 : "memory", "cc");
    return s;
}

// A store to memory other than the frame ends the run: the next store faults again.
RunState StoreToOtherMemory(volatile uint8_t* regs) {
    RunState s{0, 0, 0x42};
    s.a = reinterpret_cast<uintptr_t>(&s.memory);
    asm volatile(TL_RESERVE
                 "cmp %[c], %[a]\n\t"
                 "movb $7, 4(%[r])\n\t"
                 "mov %[c], (%[a])\n\t"
                 "mov %k[c], 8(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    s.a = 0;  // where the variable is, not an outcome
    return s;
}

// A load of device registers their shadow page shows is read from the shadow within the run.
RunState LoadBetweenStores(volatile uint8_t* regs) {
    RunState s{0, 0, 0x55};
    asm volatile(TL_RESERVE
                 "cmp $0x56, %k[c]\n\t"
                 "movb $7, 4(%[r])\n\t"
                 "mov 4(%[r]), %k[a]\n\t"
                 "mov %k[c], 8(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// adc reads the carry: the run stops before it, and the flags it reads are the CPU's.
RunState CarryReaderStops(volatile uint8_t* regs) {
    RunState s{1, 0xFFFFFFFF, 7};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "add $1, %k[b]\n\t"
                 "adc $0, %k[a]\n\t"
                 "mov %k[a], 8(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// A controller cycle as the plug-in runs it: the start, a call of the poll (a frame of its
// own, a load of the status, a branch on it), a spill and its reload, a compare with the
// frame, then the status clear after the cycle. One fault carries out all four stores.
RunState PollInACallThenClear(volatile uint8_t* regs) {
    RunState s{0, 0, 0x710000};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "mov %k[c], 8(%[r])\n\t"
                 "movw $0x3F01, 6(%[r])\n\t"
                 "mov %[c], (" TL_SP
                 ")\n\t"
                 "call 2f\n\t"
                 "mov (" TL_SP
                 "), %[b]\n\t"
                 "cmp (" TL_SP
                 "), %[c]\n\t"
                 "jne 3f\n\t"
                 "test %k[a], %k[a]\n\t"
                 "je 3f\n\t"
                 "movb $7, 4(%[r])\n\t"
                 "jmp 3f\n"
                 "2:\n\t"
                 "push %[b]\n\t"
                 "push $0x40\n\t"
                 "pop %[b]\n\t"
                 "movzbl 4(%[r]), %k[a]\n\t"
                 "and $0x21, %k[a]\n\t"
                 "cmp $0x20, %k[a]\n\t"
                 "jne 4f\n\t"
                 "xor %k[a], %k[a]\n"
                 "4:\n\t"
                 "pop %[b]\n\t"
                 "ret\n"
                 "3:\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// A store in a call the run follows would leave the call's frame where the fault's signal
// frame lies: the run ends before the call, and the store faults on its own.
RunState StoreInsideACall(volatile uint8_t* regs) {
    RunState s{0, 0, 0x33};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "call 2f\n\t"
                 "jmp 3f\n"
                 "2:\n\t"
                 "mov %k[c], 8(%[r])\n\t"
                 "ret\n"
                 "3:\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// OF is undefined after a shift by more than one: a branch on it is left to the CPU.
RunState BranchOnAnUndefinedFlag(volatile uint8_t* regs) {
    RunState s{3, 0, 0x44};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "shl $8, %k[a]\n\t"
                 "jo 1f\n1:\n\t"
                 "mov %k[c], 8(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// Plain memory of the process (a buffer the data registers are copied into): stored by the run
// in program order, between the device stores.
uint32_t gPlainBuffer[4];

RunState CopyToPlainMemoryBetweenStores(volatile uint8_t* regs) {
    RunState s{0, 0, 0x5A};
    std::fill(std::begin(gPlainBuffer), std::end(gPlainBuffer), 0);
    s.a = reinterpret_cast<uintptr_t>(gPlainBuffer);
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "mov %k[c], 16(%[r])\n\t"
                 "mov 16(%[r]), %k[b]\n\t"
                 "mov %k[b], (%[a])\n\t"
                 "movb $3, 4(%[a])\n\t"
                 "movw %w[c], 6(%[a])\n\t"
                 "mov %k[c], 8(%[r])\n\t"
                 "mov 4(%[r]), %k[b]\n\t"
                 "mov %k[b], 8(%[a])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    s.a = 0;
    s.memory = uintptr_t{gPlainBuffer[0]} ^ uintptr_t { gPlainBuffer[1] } << 8 ^
               uintptr_t { gPlainBuffer[2] } << 16;
    return s;
}

// Arguments pushed for a call before a device store (as 32-bit code passes them): the pushes
// go below the stack pointer of the fault, which the run may write while the handler runs on
// a stack of its own.
RunState PushesBeforeAStore(volatile uint8_t* regs) {
    RunState s{0, 0, 0x77};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "push %[c]\n\t"
                 "push $0x40\n\t"
                 "movb $7, 4(%[r])\n\t"
                 "pop %[a]\n\t"
                 "pop %[b]\n\t"
                 "mov %k[a], 8(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// Arithmetic with a slot of the frame: added into a register, and a register added into it
// (read, modified and written on the stack).
RunState ArithmeticWithTheFrame(volatile uint8_t* regs) {
    RunState s{5, 0, 0x100};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "mov %[c], (" TL_SP
                 ")\n\t"
                 "add (" TL_SP
                 "), %[a]\n\t"
                 "add %[a], (" TL_SP
                 ")\n\t"
                 "mov %k[a], 8(%[r])\n\t"
                 "mov (" TL_SP
                 "), %[b]\n\t"
                 "sub $3, %[b]\n\t"
                 "mov %k[b], 12(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

// Conditional moves that take and that leave their source, from a register and from the
// shadowed registers (a piece of at most 64 bytes, as a controller read computes it).
RunState ConditionalMoves(volatile uint8_t* regs) {
    RunState s{0x40, 0x1C0, 0x24};
    asm volatile(TL_RESERVE
                 "movb $7, 4(%[r])\n\t"
                 "cmp %k[a], %k[b]\n\t"
                 "cmova %k[a], %k[b]\n\t"
                 "cmp %k[a], %k[c]\n\t"
                 "cmova %k[a], %k[c]\n\t"
                 "mov %k[b], 8(%[r])\n\t"
                 "cmp $1, %k[c]\n\t"
                 "cmovne 8(%[r]), %k[a]\n\t"
                 "mov %k[c], 12(%[r])\n\t" TL_CALL TL_FLAGS TL_RELEASE TL_OUTPUTS
                 : [r] "r"(regs)
                 : "memory", "cc");
    return s;
}

#undef TL_RESERVE
#undef TL_RELEASE
#undef TL_DROP_RETURN
#undef TL_SP
#undef TL_CALL
#undef TL_FLAGS
#undef TL_OUTPUTS
#undef TL_LEGACY

// Status flags the last flag-writing instruction of every case defines (AF is undefined after
// logic operations and shifts).
constexpr uintptr_t kDefinedFlags = 0x8C5;  // OF SF ZF PF CF

struct Outcome {
    RunState state;
    std::vector<RecordingDevice::Store> stores;
    uint64_t faults = 0;
};

class MmioRunTest : public testing_support::BoardTest {
  protected:
    // A device of its own for each run (in the chipset's undecoded register space), kept for
    // the board's life: its shadow stays listed.
    RecordingDevice& AddDevice(uint64_t* base) {
        *base = kDeviceBase + devices_.size() * board::kPageSize;
        devices_.push_back(std::make_unique<RecordingDevice>());
        Board().Memory().AddMmio(*base, board::kPageSize, devices_.back().get(),
                                 "recording registers");
        return *devices_.back();
    }

    Outcome RunOnce(RunCase run, bool trapEach) {
        uint64_t base = 0;
        RecordingDevice& device = AddDevice(&base);
        Board().Memory().TrapEveryAccess(trapEach);
        HwaxHandle handle = 0;
        uint8_t* mapped = MapPhysToLin(base, board::kPageSize, &handle);
        EXPECT_NE(mapped, nullptr);
        Outcome out;
        const uint64_t before = Board().Memory().TrapFaults();
        out.state = run(mapped);
        out.faults = Board().Memory().TrapFaults() - before;
        out.state.flags &= kDefinedFlags;
        out.stores = device.stores;
        UnmapPhysicalMemory(handle, mapped);
        Board().Memory().TrapEveryAccess(false);
        return out;
    }

  private:
    std::vector<std::unique_ptr<RecordingDevice>> devices_;
};

TEST_F(MmioRunTest, OneFaultCarriesOutTheStoresThatFollowUpToTheFirstOtherInstruction) {
    struct Case {
        const char* name;
        RunCase run;
        uint64_t faults;  // without a log consumer
        size_t stores;
        size_t loads;  // of device registers
    };
    const Case cases[] = {
        {"start then call", StartThenCall, 1, 3, 0},
        {"start then jump", StartThenJump, 2, 3, 0},
        {"spill between stores", SpillBetweenStores, 1, 3, 0},
        {"flag-free work then test", FlagFreeWorkThenTest, 1, 3, 0},
        {"byte and word forms", ByteAndWordForms, 1, 5, 0},
        {"store to other memory", StoreToOtherMemory, 2, 2, 0},
        {"load between stores", LoadBetweenStores, 1, 2, 1},
        {"carry reader stops", CarryReaderStops, 2, 2, 0},
        {"poll in a call then clear", PollInACallThenClear, 1, 4, 1},
        // The call's return address lies below the fault's stack pointer: this thread's
        // handler runs on a stack of its own, so the run may write it there.
        {"store inside a call", StoreInsideACall, 1, 2, 0},
        {"branch on an undefined flag", BranchOnAnUndefinedFlag, 2, 2, 0},
        {"copy to plain memory between stores", CopyToPlainMemoryBetweenStores, 1, 3, 2},
        {"pushes before a store", PushesBeforeAStore, 1, 3, 0},
        {"arithmetic with the frame", ArithmeticWithTheFrame, 1, 3, 0},
        {"conditional moves", ConditionalMoves, 1, 3, 1},
    };
    Log().SetKeepEntries(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunOnce(c.run, false);
        const Outcome trapped = RunOnce(c.run, true);
        EXPECT_EQ(run.faults, c.faults);
        EXPECT_EQ(trapped.stores.size(), c.stores);
        EXPECT_EQ(trapped.faults, c.stores + c.loads) << "every access its own fault";
        EXPECT_TRUE(run.stores == trapped.stores) << "the same stores in the same order";
        EXPECT_EQ(run.state.a, trapped.state.a);
        EXPECT_EQ(run.state.b, trapped.state.b);
        EXPECT_EQ(run.state.c, trapped.state.c);
        EXPECT_EQ(run.state.flags, trapped.state.flags);
        EXPECT_EQ(run.state.memory, trapped.state.memory);
    }
}

// A thread without a signal stack of its own takes the fault's signal frame right below its
// stack pointer: a run may not write there, so a store inside a call faults on its own.
TEST_F(MmioRunTest, OnTheInterruptedStackACallsStoreFaultsOnItsOwn) {
    Log().SetKeepEntries(false);
    const Outcome onOwnStack = RunOnce(StoreInsideACall, false);
    Outcome onThread;
    std::thread([&] {
        // (A sanitizer may have given the thread a signal stack; this one has none.)
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        onThread = RunOnce(StoreInsideACall, false);
    }).join();
    EXPECT_EQ(onOwnStack.faults, 1u);
    EXPECT_EQ(onThread.faults, 2u);
    EXPECT_TRUE(onThread.stores == onOwnStack.stores);
    // (The case sets no flags: only its registers are compared.)
    EXPECT_EQ(onThread.state.c, onOwnStack.state.c);
    EXPECT_EQ(onThread.state.c, 0x33u);
}

// The run stores to plain memory only where the process may write: committed, writable pages.
TEST(MmioRunMemoryTest, PlainMemoryIsWhereTheProcessMayStore) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* writable = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(writable, MAP_FAILED);
    ASSERT_EQ(mprotect(writable + page, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(writable + 2 * page, page, PROT_NONE), 0);
    EXPECT_TRUE(board::MayStorePlainMemory(reinterpret_cast<uintptr_t>(writable)));
    EXPECT_FALSE(board::MayStorePlainMemory(reinterpret_cast<uintptr_t>(writable + page)));
    EXPECT_FALSE(board::MayStorePlainMemory(reinterpret_cast<uintptr_t>(writable + 2 * page)));
    ASSERT_EQ(munmap(writable + page, page), 0);
    EXPECT_FALSE(board::MayStorePlainMemory(reinterpret_cast<uintptr_t>(writable + page)));
    munmap(writable, page);
    munmap(writable + 2 * page, page);
}

TEST_F(MmioRunTest, ALogConsumerSeesEveryStoreTrapOnItsOwn) {
    uint64_t base = 0;
    AddDevice(&base);
    HwaxHandle handle = 0;
    uint8_t* mapped = MapPhysToLin(base, board::kPageSize, &handle);
    ASSERT_NE(mapped, nullptr);
    ASSERT_FALSE(Board().Memory().ShadowActive());
    Log().Clear();
    const uint64_t before = Board().Memory().TrapFaults();
    StartThenCall(mapped);
    EXPECT_EQ(Board().Memory().TrapFaults() - before, 3u);
    EXPECT_EQ(Log().Count(board::AccessKind::MmioWrite), 3u);
    UnmapPhysicalMemory(handle, mapped);
}

}  // namespace
