// The upper 16 MiB of the flash where the processor sees it, memory-mapped at physical
// 0xFF000000 as the plug-in reads it, mapped through the driver-access library: what an
// update wrote there is read back from it with no read of the whole image through the
// plug-in (whose read has no range and reads the lower half 64 bytes a controller cycle).
#pragma once

#include <cstdint>

#include "hwax.h"

namespace tools {

class FlashWindow {
  public:
    FlashWindow();
    ~FlashWindow();
    FlashWindow(const FlashWindow&) = delete;
    FlashWindow& operator=(const FlashWindow&) = delete;

    // False when the driver could not map it.
    explicit operator bool() const { return linear_ != nullptr; }
    // Whether `address` .. `address + length` lies in the upper half.
    static bool Shows(uint32_t address, uint32_t length);
    // The flash's bytes from `address` on (an address the window shows).
    const uint8_t* At(uint32_t address) const;

  private:
    HwaxHandle handle_ = 0;
    uint8_t* linear_ = nullptr;
};

}  // namespace tools
