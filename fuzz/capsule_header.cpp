// The capsule header and the capsule's own identity record, as the plug-in checks them before
// anything reaches the firmware. The input is laid over the first bytes (up to the 4 KiB
// header) of a real capsule.
//
// The capsule's record search starts at the top of the image's upper half and finds the
// anchor 128 KiB below it: 16 K steps a run over bytes the input cannot reach (it ends at the
// header). With an image offset that moves the upper half by other than a multiple of 8 the
// search finds no anchor on its 8-byte steps and walks all 16 MiB, 30 ms a run. The capsule
// here ends in copies of the anchor's file (GUID, headers, identity record) at every position
// modulo 8 and over more than the last 4 KiB, so that for every image offset the header allows
// the search stops within a few hundred steps and finds a record that passes. The search that
// finds no anchor is left out: its walk depends only on the image offset's alignment.
#include <algorithm>

#include "fuzz_support.h"
#include "verify_and_write.h"

namespace {
constexpr size_t kHeaderSize = 0x1000;
constexpr uint32_t kFlashSize = 0x2000000, kCapsuleSize = 0x2001000;
constexpr uint32_t kRecordFile = 0x1FE0000;             // FFS file named by the anchor GUID
constexpr uint32_t kRecordFileCopy = 16 + 8 + 4 + 157;  // GUID, file and section headers, record
constexpr uint32_t kCopyStride = 201;                   // one more than a multiple of 8
constexpr uint32_t kCopies = 30;                        // over kHeaderSize + 8 strides
static_assert(kCopyStride >= kRecordFileCopy && kCopyStride % 8 == 1);
static_assert(kCopies * kCopyStride >= kHeaderSize + 9 * kCopyStride);

std::vector<uint8_t> CapsuleWithAnchorsAtTop() {
    std::vector<uint8_t> capsule = fuzz::Capsule();
    const auto file = capsule.begin() + kHeaderSize + kRecordFile;
    const auto first = capsule.end() - kCopies * kCopyStride;
    for (uint32_t i = 0; i < kCopies; ++i)
        std::copy(file, file + kRecordFileCopy, first + i * kCopyStride);
    return capsule;
}
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    return {Slice(Capsule(), 0, kHeaderSize), Slice(Capsule(), 0, 32)};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> capsule = CapsuleWithAnchorsAtTop();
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
