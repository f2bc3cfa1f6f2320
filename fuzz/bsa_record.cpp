// The "BSA_" record carried from the running "FV_US_MAIN" into the image's. After a first
// byte, the first half of the input is laid over the running region from its start, the
// second over the image's.
//
// Both sides search the whole 256 KiB region for the tag, byte by byte. This board's build
// places the record 4 KiB into the region, so the inputs (whose seeds are that record) start
// where the search starts, and the real record after them is where a search stops when the
// input holds no tag. With a first byte kBare the real records' tags are erased: a search
// that finds none in the input walks to the end of the region.
#include <algorithm>

#include "firmware_records.h"
#include "flash_layout.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kRegion = 0x1290000;  // "FV_US_MAIN"
constexpr uint32_t kRecord = 0x1291000;  // where this board's build places the record
constexpr uint32_t kImage = 0x1000;      // the flash image's offset in the capsule
constexpr size_t kMaxHalf = kRecord - kRegion;
constexpr size_t kTagSize = 4;
constexpr uint8_t kBare = 0xB5;
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    auto running = Slice(RunningImage(), kRecord, 8 + 0x200);
    auto image = Slice(Capsule(), kImage + kRecord, 8 + 0x200);
    running.insert(running.end(), image.begin(), image.end());
    std::vector<uint8_t> seed{0x00};
    seed.insert(seed.end(), running.begin(), running.end());
    return {seed};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> window = RunningImage();
    static std::vector<uint8_t> image = Slice(Capsule(), kImage, 0x2000000);
    if (size == 0)
        return;
    const bool bare = data[0] == kBare;
    ++data;
    --size;
    if (bare) {
        std::fill_n(window.begin() + kRecord, kTagSize, 0xFF);
        std::fill_n(image.begin() + kRecord, kTagSize, 0xFF);
    }
    const size_t half = std::min(size / 2, kMaxHalf);
    const size_t second = std::min(size - size / 2, kMaxHalf);
    std::copy(data, data + half, window.begin() + kRegion);
    std::copy(data + size / 2, data + size / 2 + second, image.begin() + kRegion);
    const fwplugin::FlashRegion* usMain = fwplugin::FindRegion("FV_US_MAIN");
    const uint32_t end = usMain->offset + usMain->size;
    const uint8_t after = image[end];
    fwplugin::CarryBsaRecord(window.data(), image.data());
    if (image[end] != after)
        __builtin_trap();  // the carry stays inside the region
    std::copy(RunningImage().begin() + kRegion, RunningImage().begin() + kRecord + kTagSize,
              window.begin() + kRegion);
    std::copy(Capsule().begin() + kImage + usMain->offset, Capsule().begin() + kImage + end,
              image.begin() + usMain->offset);
}
