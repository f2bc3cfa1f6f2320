// The "SICF" area merge: the running firmware's records (with the staged copy an interrupted
// update leaves) and the image's "SICF" record. The first half of the input is laid over the
// running area, the second over the image's.
#include <algorithm>

#include "firmware_records.h"
#include "flash_layout.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kArea = fwplugin::kSicfAreaOffset, kAreaSize = fwplugin::kSicfAreaSize;
}

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    auto running = Slice(RunningImage(), kArea, 0x200);
    auto image = Slice(Capsule(), 0x1000 + kArea, 0x200);
    std::vector<uint8_t> both = running;
    both.insert(both.end(), image.begin(), image.end());
    // A running area left erased with its records staged in the last block.
    std::vector<uint8_t> staged(kAreaSize, 0xFF);
    std::copy(running.begin(), running.end(), staged.begin() + fwplugin::kSicfStagingOffset);
    staged.insert(staged.end(), image.begin(), image.end());
    staged.resize(2 * kAreaSize, 0xFF);
    return {both, staged};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> window = RunningImage();
    static std::vector<uint8_t> image = Slice(Capsule(), 0x1000, 0x2000000);
    const size_t half = std::min<size_t>(size / 2, kAreaSize);
    const size_t second = std::min<size_t>(size - size / 2, kAreaSize);
    std::copy(data, data + half, window.begin() + kArea);
    std::copy(data + size / 2, data + size / 2 + second, image.begin() + kArea);
    const uint8_t before = image[kArea - 1], after = image[kArea + kAreaSize];
    std::vector<uint8_t> running;
    fwplugin::MergeSicfArea(window.data(), image.data(), &running);
    if (image[kArea - 1] != before || image[kArea + kAreaSize] != after)
        __builtin_trap();  // the merge stays inside the area
    std::copy(RunningImage().begin() + kArea, RunningImage().begin() + kArea + kAreaSize,
              window.begin() + kArea);
    std::copy(Capsule().begin() + 0x1000 + kArea, Capsule().begin() + 0x1000 + kArea + kAreaSize,
              image.begin() + kArea);
}
