/*
 * Keeps a memory copy of the device registers that read without side effects. The constructor
 * works out which whole pages qualify, FillShadow reads the device byte by byte into a copy, and
 * ShadowChanged refreshes the copies in use.
 */
#include "board/mmio_shadow.h"

#include <algorithm>
#include <vector>

#include "board/physical_memory.h"

namespace board {

void MmioDevice::FillShadow(std::span<uint8_t> shadow) {
    for (const MmioSpan& span : QuietRegisters()) {
        // A span may reach past the shadow; the part beyond its end is skipped.
        for (uint64_t at = span.offset; at < span.offset + span.size && at < shadow.size(); ++at)
            shadow[at] = static_cast<uint8_t>(MmioRead(at, 1));
    }
}

void MmioDevice::ShadowChanged() {
    for (MmioShadow* shadow : shadows_) {
        if (shadow->Memory().ShadowActive())
            shadow->Refresh();
    }
}

MmioShadow::MmioShadow(PhysicalMemory& memory, MmioDevice& device, uint64_t size)
    : memory_(memory),
      device_(device),
      file_("mmio-shadow", PageUp(size)),
      bytes_(file_.KeepMapped()),
      quietPages_(static_cast<size_t>(PageUp(size) / kPageSize)) {
    // A page is served from the shadow only when every byte of it reads without effect.
    std::vector<bool> quiet(static_cast<size_t>(PageUp(size)));
    for (const MmioSpan& span : device.QuietRegisters()) {
        for (uint64_t at = span.offset; at < span.offset + span.size && at < quiet.size(); ++at)
            quiet[static_cast<size_t>(at)] = true;
    }
    // Spans covering page 0 and half of page 1 make only page 0 quiet. Padding bytes above `size`
    // that no span names also keep the last page from being quiet.
    for (size_t page = 0; page < quietPages_.size(); ++page) {
        auto first = quiet.begin() + static_cast<std::ptrdiff_t>(page * kPageSize);
        quietPages_[page] = std::all_of(first, first + kPageSize, [](bool q) { return q; });
    }
}

bool MmioShadow::AnyQuietPage() const {
    return std::find(quietPages_.begin(), quietPages_.end(), true) != quietPages_.end();
}

}  // namespace board
