#include "pci_config.h"

#include "physical_memory.h"
#include "trace.h"

namespace hal {
namespace {

// Host bridge (0:0.0) registers.
constexpr uint32_t GGC = 0x50;            // graphics control
constexpr uint32_t GGC_IVD = 1u << 1;     // IGD VGA disable
constexpr uint32_t DEVEN = 0x54;          // device enable
constexpr uint32_t DEVEN_D2EN = 1u << 4;  // integrated graphics (device 2) enabled

constexpr uint32_t kIgdDevice = 2;

}  // namespace

uint32_t ReadPciConfigWord(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                           uint16_t* value) {
    // Bus 0, device 2, function 0, register 0 gives 0xC0000000 | 2 << 15 = 0xC0010000.
    return ReadPhysicalWord(PciConfigAddress(bus, device, function, reg), value);
}

uint32_t ReadPciConfigDword(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                            uint32_t* value) {
    return ReadPhysicalDword(PciConfigAddress(bus, device, function, reg), value);
}

void ReadIgdVendorId(uint16_t* vendorId) {
    ReadPciConfigWord(0, kIgdDevice, 0, 0, vendorId);
    Trace("IGD Present = 0x%x.\n", *vendorId);
}

void ProbeIgdEnabled(uint8_t* enabled) {
    uint32_t ggc = 0;
    uint32_t deven = 0;
    // A failed read leaves the receiver as it was.
    if (ReadPciConfigDword(0, 0, 0, GGC, &ggc) != kSuccess)
        return;
    Trace("Reg50 = 0x%x.\n", ggc);
    if (ReadPciConfigDword(0, 0, 0, DEVEN, &deven) != kSuccess)
        return;
    Trace("Reg54 = 0x%x.\n", deven);
    *enabled = (ggc & GGC_IVD) == 0 && (deven & DEVEN_D2EN) != 0 ? 1 : 0;
}

}  // namespace hal
