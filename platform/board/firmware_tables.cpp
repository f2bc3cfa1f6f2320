// Firmware-table query of the simulated OS, with the semantics of GetSystemFirmwareTable for
// the "ACPI" provider: the answer is the table's size; the table is copied only when the
// caller's buffer holds all of it; 0 for an unknown provider or table.
#include "board/firmware_tables.h"

#include "board/acpi_tables.h"
#include "board/board.h"

namespace board {
namespace {

constexpr uint32_t kProviderAcpi = 0x41435049;  // 'ACPI'
constexpr uint64_t kLengthOffset = 4;

}  // namespace

bool FirmwareTableQueryAvailable(Board& board) {
    const auto* acpi = board.Find<AcpiTables>();
    return acpi == nullptr || acpi->FirmwareTableQueryAvailable();
}

uint32_t QueryFirmwareTable(Board& board, uint32_t provider, uint32_t tableId, void* buffer,
                            uint32_t size) {
    const auto* acpi = board.Find<AcpiTables>();
    if (provider != kProviderAcpi || acpi == nullptr)
        return 0;
    auto address = acpi->TableAddress(tableId);
    if (!address)
        return 0;
    const uint32_t length = board.Memory().Read32(*address + kLengthOffset);
    if (buffer != nullptr && size >= length) {
        board.Memory().Read(*address, {static_cast<uint8_t*>(buffer), length});
    }
    return length;
}

}  // namespace board
