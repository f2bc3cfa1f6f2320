// The parts of the flash an update writes, in address order, and the update flags that decide
// whether it writes each (the plug-in's write sequence: the extension of "FV_MAIN", the
// variable store, "FV_BACKUP" whole or its "SICF" area, the volumes, the signature of
// "FV_US_MAIN" written on its own at the end).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tools {

// Written unless a flag of `skippedWith` is set without one of `keptWith`, and, when
// `onlyWith` is not 0, only with one of those. A name may cover several parts.
struct UpdatedPart {
    std::string_view name;
    uint32_t offset;
    uint32_t length;
    uint32_t skippedWith;
    uint32_t keptWith;
    uint32_t onlyWith;
    bool sicfArea;  // without 0x400, written only when the image holds a "SICF" record

    // Whether an update with `flags` writes this part of the 32 MiB `image`.
    bool Selected(uint32_t flags, const uint8_t* image) const;
};

std::span<const UpdatedPart> UpdatedParts();

// The part a request for `length` bytes at `address` writes; null outside them.
const UpdatedPart* UpdatedPartAt(uint32_t address, uint32_t length);

}  // namespace tools
