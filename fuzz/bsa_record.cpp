// The "BSA_" record carried from the running "FV_US_MAIN" into the image's. The first half of
// the input is laid over the running region from the record on, the second over the image's.
#include <algorithm>

#include "firmware_records.h"
#include "flash_layout.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kRecord = 0x1291000;  // where this board's build places the record
constexpr size_t kMaxHalf = 0x1000;
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    auto running = Slice(RunningImage(), kRecord, 8 + 0x200);
    auto image = Slice(Capsule(), 0x1000 + kRecord, 8 + 0x200);
    running.insert(running.end(), image.begin(), image.end());
    return {running};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> window = RunningImage();
    static std::vector<uint8_t> image = Slice(Capsule(), 0x1000, 0x2000000);
    const size_t half = std::min(size / 2, kMaxHalf);
    const size_t second = std::min(size - size / 2, kMaxHalf);
    std::copy(data, data + half, window.begin() + kRecord);
    std::copy(data + size / 2, data + size / 2 + second, image.begin() + kRecord);
    const fwplugin::FlashRegion* usMain = fwplugin::FindRegion("FV_US_MAIN");
    const uint8_t after = image[usMain->offset + usMain->size];
    fwplugin::CarryBsaRecord(window.data(), image.data());
    if (image[usMain->offset + usMain->size] != after)
        __builtin_trap();  // the carry stays inside the region
    const uint32_t end = usMain->offset + usMain->size;
    std::copy(RunningImage().begin() + kRecord, RunningImage().begin() + kRecord + kMaxHalf,
              window.begin() + kRecord);
    std::copy(Capsule().begin() + 0x1000 + usMain->offset, Capsule().begin() + 0x1000 + end,
              image.begin() + usMain->offset);
}
