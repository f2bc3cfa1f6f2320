// PCI configuration space through the memory-mapped enhanced configuration window, and the
// integrated-graphics probes built on it.
#pragma once

#include <cstdint>

namespace hal {

inline constexpr uint32_t kPciConfigWindow = 0xC0000000;

constexpr uint32_t PciConfigAddress(uint32_t bus, uint32_t device, uint32_t function,
                                    uint32_t reg) {
    return kPciConfigWindow | bus << 20 | device << 15 | function << 12 | reg;
}

uint32_t ReadPciConfigWord(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                           uint16_t* value);
uint32_t ReadPciConfigDword(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                            uint32_t* value);

// Vendor ID of the integrated graphics device (0:2.0); kIgdPresentVendorId means present.
inline constexpr uint16_t kIgdPresentVendorId = 0x8086;
void ReadIgdVendorId(uint16_t* vendorId);

// 1 when the host bridge has the graphics device enabled with its VGA decode on, else 0.
void ProbeIgdEnabled(uint8_t* enabled);

}  // namespace hal
