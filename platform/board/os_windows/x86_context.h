// The interrupted thread's registers as a Windows exception handler sees them (CONTEXT).
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

namespace board::x86 {

using MachineContext = CONTEXT;

// Windows code keeps nothing below the stack pointer (no red zone): the exception dispatcher
// builds its frames right below it.
inline constexpr uint64_t kRedZone = 0;

#if defined(_WIN64)
// General registers in encoding order (rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8..r15).
inline DWORD64 CONTEXT::*const kRegisterSlots[16] = {
    &CONTEXT::Rax, &CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::Rbx, &CONTEXT::Rsp, &CONTEXT::Rbp,
    &CONTEXT::Rsi, &CONTEXT::Rdi, &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
    &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15};
inline uintptr_t InstructionPointer(const MachineContext& context) {
    return static_cast<uintptr_t>(context.Rip);
}
inline void SetInstructionPointer(MachineContext& context, uintptr_t ip) {
    context.Rip = ip;
}
#else
inline DWORD CONTEXT::*const kRegisterSlots[8] = {&CONTEXT::Eax, &CONTEXT::Ecx, &CONTEXT::Edx,
                                                  &CONTEXT::Ebx, &CONTEXT::Esp, &CONTEXT::Ebp,
                                                  &CONTEXT::Esi, &CONTEXT::Edi};
inline uintptr_t InstructionPointer(const MachineContext& context) {
    return static_cast<uintptr_t>(context.Eip);
}
inline void SetInstructionPointer(MachineContext& context, uintptr_t ip) {
    context.Eip = static_cast<DWORD>(ip);
}
#endif

inline uint64_t Register(const MachineContext& context, int reg) {
    return static_cast<uint64_t>(context.*kRegisterSlots[reg]);
}
// Writes the whole register (the native width of the process).
inline void SetRegister(MachineContext& context, int reg, uint64_t value) {
    using Slot = std::remove_reference_t<decltype(context.*kRegisterSlots[0])>;
    context.*kRegisterSlots[reg] = static_cast<Slot>(value);
}
inline uint32_t Flags(const MachineContext& context) {
    return static_cast<uint32_t>(context.EFlags);
}
inline void SetFlags(MachineContext& context, uint32_t flags) {
    context.EFlags = flags;
}

}  // namespace board::x86
