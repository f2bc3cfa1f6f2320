#include "flash_layout.h"

#include "byte_order/little_endian.h"
#include "physical_memory.h"

namespace fwplugin {

// The table is the flash: its regions tile the 32 MiB without gaps or overlaps.
static_assert([] {
    uint32_t next = 0;
    for (const auto& region : FlashLayout) {
        if (region.offset != next || region.size % kFlashBlockSize != 0)
            return false;
        // For example, ME ends at 0 + 0x700000, which must be the offset of the next region.
        next = region.offset + region.size;
    }
    return next == kFlashSize;
}());

const FlashRegion* FindRegion(std::string_view name) {
    for (const auto& region : FlashLayout) {
        if (region.name == name)
            return &region;
    }
    return nullptr;
}

bool VolumeIntact(const volatile uint8_t* window, std::string_view name) {
    const FlashRegion* region = FindRegion(name);
    if (region == nullptr)
        return true;
    uint8_t signature[4];
    hal::CopyFromMapped(signature, window + region->offset + kFvSignatureOffset, 4);
    return le::Get32(signature) == kFvSignature;
}

}  // namespace fwplugin
