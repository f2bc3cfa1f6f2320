// Software SMIs of the board's firmware services, raised on the APM command port with the
// seven-word register block of the driver-access library.
#pragma once

#include <array>
#include <cstdint>

#include "hwax.h"

namespace fwplugin {

// APM_CNT, the advanced power management control port: a byte written here raises a
// software SMI with that byte as its command.
inline constexpr uint16_t APM_CNT = 0xB2;

using SmiRegisterBlock = std::array<uint32_t, kSmiRegisterCount>;

// A block carrying a record's whole physical address: low half in word 1, high half in
// word 2. The 32-bit build addresses only the low 4 GiB and leaves word 2 at 0.
SmiRegisterBlock WideAddressBlock(uint64_t physical);

// A block carrying only the low 32 bits of a record's address, in word `word`.
SmiRegisterBlock LowAddressBlock(uint64_t physical, uint32_t word);

void RaiseSmi(uint16_t port, uint8_t command, const SmiRegisterBlock& registers);

}  // namespace fwplugin
