// The capsule header and the capsule's own identity record, as the plug-in checks them before
// anything reaches the firmware. The input is laid over the first bytes (up to the 4 KiB
// header) of a real capsule.
#include <algorithm>

#include "fuzz_support.h"
#include "verify_and_write.h"

namespace {
constexpr size_t kHeaderSize = 0x1000;
constexpr uint32_t kFlashSize = 0x2000000, kCapsuleSize = 0x2001000;
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    return {Slice(Capsule(), 0, kHeaderSize), Slice(Capsule(), 0, 32)};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> capsule = Capsule();
    const size_t n = std::min(size, kHeaderSize);
    std::copy(data, data + n, capsule.begin());
    for (uint32_t flags : {0x0u, 0x8u}) {
        uint32_t imageOffset = 0;
        if (fwplugin::CheckCapsuleHeader(capsule.data(), flags, &imageOffset) == 0 &&
            imageOffset + kFlashSize > kCapsuleSize)
            __builtin_trap();  // an accepted header keeps the image inside the capsule
    }
    std::copy(Capsule().begin(), Capsule().begin() + n, capsule.begin());
}
