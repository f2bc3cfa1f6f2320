// Firmware volume headers as the plug-in reads them: the verification skip of a volume's
// first block and the volume test of the flash window. The input is the first block of a
// volume.
#include <algorithm>

#include "block_writer.h"
#include "flash_layout.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kBlock = 0x1000;
}

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* name : {"FV_MAIN", "FV_BB", "FV_US_MAIN", "FV_DATA", "NVRAM"})
        seeds.push_back(Slice(RunningImage(), fwplugin::FindRegion(name)->offset, kBlock));
    return seeds;
}

void fuzz::Run(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> block(data, data + std::min<size_t>(size, kBlock));
    const uint32_t skip =
        fwplugin::VolumeHeaderSkip(block.data(), static_cast<uint32_t>(block.size()));
    if (skip != 0 && skip >= block.size())
        __builtin_trap();  // something of a block is always verified
    static std::vector<uint8_t> window = RunningImage();
    const uint32_t main = fwplugin::FindRegion("FV_MAIN")->offset;
    std::copy(block.begin(), block.end(), window.begin() + main);
    fwplugin::VolumeIntact(window.data(), "FV_MAIN");
    std::copy(RunningImage().begin() + main, RunningImage().begin() + main + block.size(),
              window.begin() + main);
}
