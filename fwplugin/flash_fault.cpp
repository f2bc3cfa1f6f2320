/*
 * Turns the flash address of a fault into a region name and writes a one-line text about it into
 * KLFX_message.
 */
#include "flash_fault.h"

#include <cstdio>

#include "data_exports.h"
#include "flash_layout.h"

namespace fwplugin {

// Texts stay inside the published 128-byte part of KLFX_message.
inline constexpr uint32_t kPublishedMessageWidth = 128;

std::string_view RegionNameOf(uint32_t address) {
    // Tested before the table because 0x1064000 to 0x1067FFF also lies in FV_BACKUP, which would
    // match first.
    if (address >= kSicfAreaOffset && address - kSicfAreaOffset < kSicfAreaSize)
        return "SICF";
    for (const FlashRegion& region : FlashLayout) {
        if (address >= region.offset && address - region.offset < region.size)
            return region.name;
    }
    // Reached only from address 0x2000000 up, as the regions tile the flash.
    return "?";
}

void DescribeFault(const FlashFault& fault) {
    const std::string_view region = RegionNameOf(fault.address);
    const char* format =
        fault.kind == FlashFault::Kind::BlockNotWritten
            ? "Flash write failed: block 0x%08X of %.*s does not hold the new image."
            : "Flash read failed: the SPI controller did not finish the read at "
              "0x%08X (%.*s).";
    // Both formats take the address, then a length and pointer, since a string_view need not end
    // in a zero.
    std::snprintf(KLFX_message, kPublishedMessageWidth, format, fault.address,
                  static_cast<int>(region.size()), region.data());
}

}  // namespace fwplugin
