// The block writer: compares each 4 KiB block with the flash, erases and writes the blocks
// that differ, verifies them and retries, while KLFX_block_count counts what is left.
#pragma once

#include <cstdint>
#include <string_view>

#include "flash_fault.h"
#include "flash_requests.h"

namespace fwplugin {

// Attempts a block gets beyond its first write before the write fails.
inline constexpr uint32_t kBlockRetries = 20;

class BlockWriter {
  public:
    explicit BlockWriter(FlashRequests& requests) : requests_(requests) {}

    // Write `length` bytes of `data` at flash `address`, block by block. Stops at the first
    // block that does not hold its data after the last attempt.
    FlashOutcome WriteRange(uint32_t address, const uint8_t* data, uint32_t length,
                            uint32_t requestFlags = 0);
    // Write one FlashLayout region of `image` when it differs from the flash; an unknown
    // name does nothing.
    FlashOutcome WriteRegion(const uint8_t* image, std::string_view name);
    // Program `length` bytes over cells already erased (a volume signature written last),
    // with no erase; retried like a block until the flash holds them.
    FlashOutcome WriteInPlace(uint32_t address, const uint8_t* data, uint32_t length);
    // Whether the extension of "FV_MAIN" in `image` differs from the flash, into `differs`.
    // Fails when the controller read of the flash's extension does not complete.
    FlashOutcome ExtensionDiffers(const uint8_t* image, bool* differs);

  private:
    // Whether the flash at `address` holds `data` from byte `skip` on.
    bool FlashHolds(uint32_t address, const uint8_t* data, uint32_t length, uint32_t skip);

    FlashRequests& requests_;
};

// Bytes of a volume's first block the verification skips: the header the firmware may
// rewrite while flashing. 0 when `block` is not the start of a volume or the header claims
// the whole block.
uint32_t VolumeHeaderSkip(const uint8_t* block, uint32_t length);

// Byte-wise comparison of ordinary memory with mapped memory.
bool EqualToMapped(const uint8_t* data, const volatile uint8_t* mapped, uint32_t length);

}  // namespace fwplugin
