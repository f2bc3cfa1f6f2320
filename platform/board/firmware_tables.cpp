// Firmware-table query of the simulated OS. Until the board has ACPI tables every query
// answers 0 (no such table).
#include "board/firmware_tables.h"

#include "board/board.h"

namespace board {

bool FirmwareTableQueryAvailable(Board&) {
    return true;
}

uint32_t QueryFirmwareTable(Board&, uint32_t, uint32_t, void*, uint32_t) {
    return 0;
}

}  // namespace board
