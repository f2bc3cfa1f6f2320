// Sections and views on Windows, shared by the memory files and the mappings.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace board::sections {

inline constexpr uint64_t kGranule = 0x10000;           // allocation granularity of views
inline constexpr uint64_t kReserveAbove = 64ull << 20;  // larger files commit where used

[[noreturn]] inline void ThrowLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

inline HANDLE Section(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Commit the pages of a view of a reserved section (no-op for pages already committed).
inline bool Commit(void* at, uint64_t length) {
    return VirtualAlloc(at, static_cast<SIZE_T>(length), MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

inline void* MapView(intptr_t handle, DWORD access, uint64_t offset, uint64_t length, void* at) {
    return MapViewOfFileEx(Section(handle), access, static_cast<DWORD>(offset >> 32),
                           static_cast<DWORD>(offset), static_cast<SIZE_T>(length), at);
}

}  // namespace board::sections
