#include "flash_window.h"

#include "flash_layout.h"

namespace tools {

FlashWindow::FlashWindow() {
    if (FitsHwaxPhysical(fwplugin::kUpperHalfPhysical)) {
        linear_ = MapPhysToLin(static_cast<HwaxPhysical>(fwplugin::kUpperHalfPhysical),
                               fwplugin::kUpperHalfSize, &handle_);
    }
}

FlashWindow::~FlashWindow() {
    if (linear_ != nullptr)
        UnmapPhysicalMemory(handle_, linear_);
}

bool FlashWindow::Shows(uint32_t address, uint32_t length) {
    return address >= fwplugin::kUpperHalfOffset &&
           uint64_t{address} + length <=
               uint64_t{fwplugin::kUpperHalfOffset} + fwplugin::kUpperHalfSize;
}

const uint8_t* FlashWindow::At(uint32_t address) const {
    return linear_ + (address - fwplugin::kUpperHalfOffset);
}

}  // namespace tools
