// Simulated OS layer: served by the simulated board of the process.
#include <cstring>
#include <string_view>

#include "board/board.h"
#include "board/firmware_tables.h"
#include "os/os.h"

using board::Board;

namespace os {
namespace {

// The one library the system loads by name, and its one symbol.
constexpr std::string_view kKernel32 = "kernel32.dll";
constexpr std::string_view kFirmwareTableQuery = "GetSystemFirmwareTable";
int kernel32Handle;

// Called through os::FirmwareTableQuery: the Win32 convention of kernel32's export.
uint32_t OS_WINAPI QueryFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer,
                                      uint32_t size) {
    return board::QueryFirmwareTable(Board::Current(), provider, tableId, buffer, size);
}

}  // namespace

uint32_t GetTickCount() {
    return Board::Current().Clock().ReadTickCount();
}

void Sleep(uint32_t milliseconds) {
    Board::Current().Clock().SleepMs(milliseconds);
}

void OutputDebugString(const char* message) {
    Board::Current().DebugOutput(message);
}

void* LoadLibrary(const char* name) {
    if (name == nullptr)
        return nullptr;
    std::string_view n(name);
    if (n.size() != kKernel32.size())
        return nullptr;
    for (size_t i = 0; i < n.size(); ++i) {
        char c = n[i] >= 'A' && n[i] <= 'Z' ? static_cast<char>(n[i] - 'A' + 'a') : n[i];
        if (c != kKernel32[i])
            return nullptr;
    }
    return &kernel32Handle;
}

void* GetProcAddress(void* library, const char* name) {
    if (library != &kernel32Handle || name == nullptr)
        return nullptr;
    if (kFirmwareTableQuery != name)
        return nullptr;
    // Older systems have no firmware-table query (a board knob).
    if (!board::FirmwareTableQueryAvailable(Board::Current()))
        return nullptr;
    FirmwareTableQuery query = &QueryFirmwareTable;  // checks the convention and arguments
    return reinterpret_cast<void*>(query);
}

CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) {
    board::CpuidLeaf l = Board::Current().Cpuid().Get(leaf, subleaf);
    return {l.eax, l.ebx, l.ecx, l.edx};
}

}  // namespace os
