// The interrupted thread's registers as a Linux signal handler sees them (ucontext's mcontext).
#pragma once

#include <ucontext.h>

#include <cstdint>

namespace board::x86 {

using MachineContext = mcontext_t;

#if defined(__x86_64__)
// The x86-64 System V red zone: code may keep data in the 128 bytes below the stack pointer,
// and the kernel builds a signal frame below them.
inline constexpr uint64_t kRedZone = 128;
// General registers in encoding order (rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8..r15).
inline constexpr int kRegisterSlots[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                           REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                           REG_R12, REG_R13, REG_R14, REG_R15};
inline constexpr int kIpSlot = REG_RIP;
#else
// No red zone in 32-bit code: the signal frame lies right below the stack pointer.
inline constexpr uint64_t kRedZone = 0;
inline constexpr int kRegisterSlots[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX,
                                          REG_ESP, REG_EBP, REG_ESI, REG_EDI};
inline constexpr int kIpSlot = REG_EIP;
#endif

inline uint64_t Register(const MachineContext& context, int reg) {
    return static_cast<uint64_t>(context.gregs[kRegisterSlots[reg]]);
}
// Writes the whole register (the native width of the process).
inline void SetRegister(MachineContext& context, int reg, uint64_t value) {
    context.gregs[kRegisterSlots[reg]] = static_cast<greg_t>(value);
}
inline uintptr_t InstructionPointer(const MachineContext& context) {
    return static_cast<uintptr_t>(context.gregs[kIpSlot]);
}
inline void SetInstructionPointer(MachineContext& context, uintptr_t ip) {
    context.gregs[kIpSlot] = static_cast<greg_t>(ip);
}
inline uint32_t Flags(const MachineContext& context) {
    return static_cast<uint32_t>(context.gregs[REG_EFL]);
}
inline void SetFlags(MachineContext& context, uint32_t flags) {
    context.gregs[REG_EFL] = static_cast<greg_t>(flags);
}

}  // namespace board::x86
