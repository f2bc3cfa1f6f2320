#include "pch_gpio.h"

#include "physical_memory.h"
#include "trace.h"

namespace channels {

uint32_t PchGpioPadToMmioAddress(uint32_t pad) {
    const uint32_t group = (pad >> 16) & 0xFF;
    const uint32_t number = pad & 0xFF;
    // The table covers every pad the board wires; anything else would land in another
    // group's registers or in an unrelated community.
    if (group >= PchGpioGroupTable.size() || number >= PchGpioGroupTable[group].padCount)
        return kPchGpioNoPad;
    const PchGpioGroup& record = PchGpioGroupTable[group];
    const uint16_t offset =
        static_cast<uint16_t>(record.padConfigBase + number * kPchPadConfigSize);
    hal::Trace("PchGpioPadToMmioAddress, GpioPad = 0x%x, Pid = 0x%x, Offset = 0x%x.\n", pad,
               record.portId, offset);
    return PCH_PCR_BASE | uint32_t{record.portId} << 16 | offset;
}

uint8_t PchGpioReadRxState(uint32_t pad) {
    const uint32_t address = PchGpioPadToMmioAddress(pad);
    if (address == kPchGpioNoPad)
        return 0;
    // Stays 0 when the page cannot be mapped.
    uint8_t dw0 = 0;
    hal::ReadPhysicalByte(address, &dw0);
    return (dw0 & PAD_CFG_DW0_RX_STATE) != 0 ? 1 : 0;
}

}  // namespace channels
