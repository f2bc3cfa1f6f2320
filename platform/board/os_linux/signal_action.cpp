#include "signal_action.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__i386__)
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace board {

#if defined(__i386__)
namespace {

// rt_sigreturn finds the signal frame 4 bytes below the stack pointer it is entered with,
// which is where the handler's return leaves it. syscall keeps ESP; sysenter loses it, and
// the kernel takes the caller's stack pointer from EBP instead (and reads one word there).
extern "C" void TrapSigreturnBySyscall();
extern "C" void TrapSigreturnBySysenter();
asm(".text\n"
    ".hidden TrapSigreturnBySyscall\n"
    ".type TrapSigreturnBySyscall, @function\n"
    "TrapSigreturnBySyscall:\n"
    "  movl $173, %eax\n"  // __NR_rt_sigreturn
    "  syscall\n"
    "  hlt\n"
    ".hidden TrapSigreturnBySysenter\n"
    ".type TrapSigreturnBySysenter, @function\n"
    "TrapSigreturnBySysenter:\n"
    "  movl %esp, %ebp\n"
    "  movl $173, %eax\n"
    "  sysenter\n"
    "  hlt\n");

constexpr unsigned long kSaRestorer = 0x04000000;

// The kernel's own layout of a signal action for the rt_sigaction system call.
struct KernelSigaction {
    SignalHandler handler;
    unsigned long flags;
    void (*restorer)();
    uint32_t mask[2];
};

// The fast entry the kernel patched into __kernel_vsyscall (after an optional nop: push ecx,
// edx, ebp, then the instruction, then int 0x80 as the fallback), or null when it uses
// int 0x80 alone.
void (*FastRestorer())() {
    const auto* entry = reinterpret_cast<const uint8_t*>(getauxval(AT_SYSINFO));
    if (!entry)
        return nullptr;
    int pushes = 0;
    while (pushes < 8 &&
           !(entry[pushes] == 0x51 && entry[pushes + 1] == 0x52 && entry[pushes + 2] == 0x55))
        ++pushes;
    if (pushes == 8)
        return nullptr;
    for (int at = pushes + 3; at < 32 && !(entry[at] == 0xCD && entry[at + 1] == 0x80); ++at) {
        if (entry[at] == 0x0F && entry[at + 1] == 0x05)
            return TrapSigreturnBySyscall;
        if (entry[at] == 0x0F && entry[at + 1] == 0x34)
            return TrapSigreturnBySysenter;
    }
    return nullptr;
}

}  // namespace
#endif

void InstallSignalHandler(int signal, SignalHandler handler, struct sigaction* previous) {
#if defined(__i386__)
    if (auto restorer = FastRestorer()) {
        sigaction(signal, nullptr, previous);
        KernelSigaction action{handler, SA_SIGINFO | SA_ONSTACK | kSaRestorer, restorer, {0, 0}};
        if (syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask) == 0)
            return;
    }
#endif
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = handler;
    sigaction(signal, &action, previous);
}

void GiveThreadSignalStack() {
    // Kept for the life of the process, as the handlers are. Deep enough for a handler that
    // hands a store to a device whose work reaches the flash and the access log, in a build
    // with the sanitizers' larger frames. A smaller one the thread has (AddressSanitizer gives
    // each thread one of 32 KiB) is replaced: its owner's handlers run on this one as well.
    constexpr size_t kSignalStackSize = 256 * 1024;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0 ||
        ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kSignalStackSize))
        return;
    void* stack = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t own{};
    own.ss_sp = stack;
    own.ss_size = kSignalStackSize;
    if (sigaltstack(&own, nullptr) != 0)
        munmap(stack, kSignalStackSize);
}

}  // namespace board
