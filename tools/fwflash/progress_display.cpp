/*
 * Turns the plug-in's callback records into counts, a set of written blocks and progress output on
 * stderr. CallbackValue has to run before the update, because Receive drops records while no
 * display is installed. Each record then goes to OnRecord, which compares it and the block counter
 * with the previous ones and calls Draw; Finish forces a last draw and prints the totals. The
 * display must outlive the calls, as it is reached through a plain pointer.
 */
#include "progress_display.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "flash_layout.h"
#include "little_endian.h"
#include "platform.h"

namespace tools {
namespace {

// The callback passes only a record and no context, so the receiver is kept here; a second display
// calling CallbackValue takes over the records.
ProgressDisplay* g_receiver = nullptr;

constexpr uint8_t kRecordRead = 0x21;
constexpr uint8_t kRecordErase = 0x22;
constexpr uint8_t kRecordWrite = 0x23;
constexpr uint32_t kRecordCommand = 16;
constexpr uint32_t kRecordFlashAddress = 4;
constexpr uint32_t kRecordLength = 8;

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

nlohmann::ordered_json FlashCounts::Json() const {
    return {{"compared", compared},
            {"skipped", skipped},
            {"erased", erased},
            {"written", written},
            {"retried", retried}};
}

ProgressDisplay::ProgressDisplay(const uint32_t* blockCount, uint32_t total, bool quiet)
    : blockCount_(blockCount),
      total_(total),
      quiet_(quiet),
      terminal_(platform::IsTerminal(stderr)) {
    lastCount_ = *blockCount;
}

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
    const uint32_t count = *blockCount_;
    // The plug-in repeats its last record for a block that already holds the new data (the
    // counter drops without a write) and for every block of a region found equal. A repeat
    // with a counter that rose is a new request after a retry.
    const bool repeat =
        haveLast_ && std::memcmp(last_.data(), record, last_.size()) == 0 && count <= lastCount_;
    const uint8_t command = record[kRecordCommand];
    if (repeat) {
        // A repeat requires count <= lastCount_, so this cannot underflow: a drop from 100 to 99
        // adds one, an unchanged counter adds none.
        counts_.skipped += lastCount_ - count;
    } else if (command == kRecordErase) {
        ++counts_.erased;
    } else if (command == kRecordWrite) {
        ++counts_.written;
        const uint32_t address = Le32(record + kRecordFlashAddress);
        // An erase in between leaves lastWriteAddress_ alone, so write, erase, write at one
        // address counts as one retry.
        if (address == lastWriteAddress_)
            ++counts_.retried;
        lastWriteAddress_ = address;
        const uint32_t length = Le32(record + kRecordLength);
        // Rounds down to the 4 KiB block and ends in 64 bits, so a range at the top of the address
        // space still terminates. Address 0x1800 with length 0x1000 marks blocks 0x1000 and
        // 0x2000.
        for (uint64_t block = address & ~0xFFFu; block < uint64_t{address} + length;
             block += 0x1000)
            writtenBlocks_.insert(static_cast<uint32_t>(block));
    }
    // Begin and end records carry no flash address.
    if (!repeat && (command == kRecordRead || command == kRecordErase || command == kRecordWrite))
        region_ = RegionOf(Le32(record + kRecordFlashAddress));
    // Saved only after the comparison above, which needs the previous record; 17 bytes reach
    // exactly through the command byte at offset 16.
    std::copy(record, record + last_.size(), last_.begin());
    haveLast_ = true;
    lastCount_ = count;
    // Retries are taken out so a rewritten block counts once: 5 skipped, 3 written and 1 retried
    // give 7.
    counts_.compared = counts_.skipped + counts_.written - counts_.retried;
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
    if (terminal_)
        fmt::print(stderr, "\n");
    fmt::print(stderr, "blocks compared {}, skipped {}, erased {}, written {}, retried {}\n",
               counts_.compared, counts_.skipped, counts_.erased, counts_.written, counts_.retried);
    g_receiver = nullptr;
}

}  // namespace tools
