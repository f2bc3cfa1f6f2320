// The operating-system services the system asks for. On Windows each call is the Win32
// function of the same purpose; on Linux the simulated platform serves them from the
// simulated board (virtual clock, collected debug output, CPUID of the board profile).
#pragma once

#include <cstdint>

namespace os {

// Milliseconds since start-up (GetTickCount). Wraps after 49.7 days like the Win32 counter.
uint32_t GetTickCount();

// Suspend the calling thread for at least `milliseconds` (Sleep).
void Sleep(uint32_t milliseconds);

// Hand one zero-terminated message to the debug-output channel (OutputDebugStringA).
void OutputDebugString(const char* message);

// Load a library by file name (LoadLibraryA); null when it cannot be loaded.
void* LoadLibrary(const char* name);

// Resolve an exported symbol (GetProcAddress); null when absent.
void* GetProcAddress(void* library, const char* name);

struct CpuidResult {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// CPUID of the processor the caller runs on, for `leaf` and `subleaf`.
CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf = 0);

// Signature of the firmware-table query "GetSystemFirmwareTable" of "kernel32.dll":
// (provider, table id, buffer, buffer size) -> size of the table, 0 on failure. The table
// is copied only when it fits in the buffer. Kernel32 exports it with the Win32 calling
// convention (__stdcall on 32-bit Windows, where the callee pops the arguments).
#if defined(_WIN32)
#define OS_WINAPI __stdcall
#else
#define OS_WINAPI
#endif
using FirmwareTableQuery = uint32_t(OS_WINAPI*)(uint32_t provider, uint32_t tableId,
                                                void* buffer, uint32_t bufferSize);

}  // namespace os

// Attach notification. A library that wants one defines this function and links the OS
// layer's entry object: on Windows it is called from DllMain, on the simulated platform when
// the shared object is loaded (reason 1) and unloaded (reason 0). Returns 1 on success.
#if defined(_WIN32)
#define OS_LIBRARY_ENTRY extern "C"
#else
// Visible so that the simulated loader, hosts and tests can deliver other reasons too.
#define OS_LIBRARY_ENTRY extern "C" __attribute__((visibility("default")))
#endif
OS_LIBRARY_ENTRY int LibraryEntry(void* instance, uint32_t reason, void* reserved);

namespace os {
inline constexpr uint32_t kProcessDetach = 0;
inline constexpr uint32_t kProcessAttach = 1;
}  // namespace os
