// The OS firmware-table query ("GetSystemFirmwareTable") as the simulated OS layer serves it.
#pragma once

#include <cstdint>

namespace board {

class Board;

// Whether the simulated OS offers the query (older systems do not; a profile knob).
bool FirmwareTableQueryAvailable(Board& board);

// Windows semantics: returns the size of the table, and copies it only when `size` is large
// enough; 0 when there is no such table or provider.
uint32_t QueryFirmwareTable(Board& board, uint32_t provider, uint32_t tableId, void* buffer,
                            uint32_t size);

}  // namespace board
