// Windows OS layer: every call is the Win32 function itself.
#include <intrin.h>
#include <windows.h>

// <windows.h> maps these names to their A/W forms; the OS layer's own functions keep theirs.
#undef LoadLibrary
#undef OutputDebugString

#include "os/os.h"

namespace os {

uint32_t GetTickCount() {
    return ::GetTickCount();
}

void Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

void OutputDebugString(const char* message) {
    ::OutputDebugStringA(message);
}

void* LoadLibrary(const char* name) {
    return reinterpret_cast<void*>(::LoadLibraryA(name));
}

void* GetProcAddress(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) {
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]),
            static_cast<uint32_t>(regs[2]), static_cast<uint32_t>(regs[3])};
}

}  // namespace os
