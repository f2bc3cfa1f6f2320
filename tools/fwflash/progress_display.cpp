#include "progress_display.h"

#include <algorithm>

#include <fmt/format.h>

#include "byte_order/little_endian.h"
#include "flash_layout.h"
#include "platform.h"
#include "progress_record.h"

namespace tools {
namespace {

// The callback passes only a record and no context, so the receiver is kept here; a second display
// calling CallbackValue takes over the records.
ProgressDisplay* g_receiver = nullptr;

std::string RegionOf(uint32_t address) {
    for (const auto& region : fwplugin::FlashLayout) {
        // Subtracting the offset avoids a sum that could wrap: offset 0xFFFF0000 plus size 0x10000
        // would be 0 in 32 bits.
        if (address >= region.offset && address - region.offset < region.size)
            return std::string(region.name);
    }
    return "?";
}

}  // namespace

ProgressDisplay::ProgressDisplay(const uint32_t* blockCount, uint32_t total, bool quiet,
                                 UpdateTally& tally)
    : blockCount_(blockCount),
      total_(total),
      quiet_(quiet),
      terminal_(platform::IsTerminal(stderr)),
      tally_(tally) {}

uintptr_t ProgressDisplay::CallbackValue() {
    g_receiver = this;
    return reinterpret_cast<uintptr_t>(&ProgressDisplay::Receive);
}

void ProgressDisplay::Receive(const uint8_t* record) {
    if (g_receiver != nullptr)
        g_receiver->OnRecord(record);
}

void ProgressDisplay::OnRecord(const uint8_t* record) {
    ++reports_;
    tally_.OnRecord(record, *blockCount_);
    // Begin and end records carry no flash address; a repeated record names the block or
    // region the last one did.
    if (ProgressRecord::Addressed(record[ProgressRecord::kCommandOffset]))
        region_ = RegionOf(le::Get32(record + ProgressRecord::kFlashAddressOffset));
    Draw(false);
}

void ProgressDisplay::Draw(bool force) {
    if (quiet_)
        return;
    const uint32_t left = *blockCount_;
    // The counter runs down from the total; a value above it shows as 0 done.
    const uint32_t done = total_ >= left ? total_ - left : 0;
    if (terminal_) {
        // Limits redraws to each 64th report, unless the region changed or the draw is forced.
        if (!force && reports_ % 64 != 0 && region_ == drawnRegion_)
            return;
        const uint32_t width = 30;
        // Multiplied in 64 bits before dividing: 50 of 200 blocks fill 1500 / 200 = 7 cells. A
        // zero total leaves the bar empty.
        const uint32_t filled = total_ ? static_cast<uint32_t>(uint64_t{done} * width / total_) : 0;
        fmt::print(stderr, "\r[{:<{}}] {:>5}/{} blocks  {:<28}",
                   std::string(std::min(filled, width), '#'), width, done, total_, region_);
        std::fflush(stderr);
    } else if (region_ != drawnRegion_ || force) {
        fmt::print(stderr, "{:>5}/{} blocks  {}\n", done, total_, region_);
    }
    drawnRegion_ = region_;
}

void ProgressDisplay::Finish() {
    Draw(true);
    if (quiet_)
        return;
    g_receiver = nullptr;
    if (terminal_)
        fmt::print(stderr, "\n");
}

}  // namespace tools
