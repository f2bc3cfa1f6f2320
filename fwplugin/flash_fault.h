// A flash operation that could not be completed: a block that still does not hold the image
// after its last attempt, or a controller read cycle that never finished. The write sequence
// and the image read stop at the first one and report it by its flash address and region.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fwplugin {

struct FlashFault {
    enum class Kind : uint8_t {
        BlockNotWritten,  // erase, write and verification failed on every attempt
        ReadTimedOut,     // the SPI controller never completed a read cycle
    };
    Kind kind;
    uint32_t address;
};

// Empty when the operation completed.
using FlashOutcome = std::optional<FlashFault>;

// The name of the flash part that holds `address`: "SICF" for that area inside "FV_BACKUP",
// else the FlashLayout region.
std::string_view RegionNameOf(uint32_t address);

// Store the text that names the fault, its address and region in KLFX_message.
void DescribeFault(const FlashFault& fault);

}  // namespace fwplugin
