// The board identity record ("$BOOTEFI$" after the anchor GUID) as the plug-in finds and
// checks it. The input is laid over the firmware file that holds it, after the anchor GUID
// that names the file.
//
// The search runs on an upper half built once in which that file (anchor GUID, then the
// real file's bytes) ends at the very top: the anchor, searched from the top down, is then
// found within a few hundred steps and the tag search walks at most the file, where in the
// real image they walk 16 KiB steps and up to 128 KiB of bytes. Every path stays reachable,
// and one more with it: a tag close enough to the top that the record would run past it.
// (The search without an anchor, which scans all 16 MiB, is walked by the capsule target.)
#include <algorithm>

#include "board_identity.h"
#include "flash_layout.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kRecordFile = 0x1FE0000;  // FFS file named by the anchor GUID
constexpr uint32_t kGuidLength = 16;
constexpr size_t kMaxInput = 0x400;
// Where the anchor GUID sits in the compact upper half: the file ends at the top, and the
// anchor keeps its 8-byte alignment.
constexpr uint32_t kAnchor = fwplugin::kUpperHalfSize - kGuidLength - kMaxInput;
constexpr uint32_t kWindow = kAnchor + kGuidLength;
static_assert(kAnchor % 8 == 0);

// Erased flash below the file: nothing in it is an anchor or a tag.
const std::vector<uint8_t>& CompactUpperHalf() {
    static const std::vector<uint8_t> upper = [] {
        std::vector<uint8_t> bytes(fwplugin::kUpperHalfSize, 0xFF);
        const auto& image = fuzz::RunningImage();
        std::copy(image.begin() + kRecordFile,
                  image.begin() + kRecordFile + kGuidLength + kMaxInput, bytes.begin() + kAnchor);
        return bytes;
    }();
    return upper;
}
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    return {Slice(RunningImage(), kRecordFile + kGuidLength, 8 + 4 + 157),
            Slice(RunningImage(), kRecordFile + kGuidLength, kMaxInput)};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> upper = CompactUpperHalf();
    const size_t n = std::min(size, kMaxInput);
    std::copy(data, data + n, upper.begin() + kWindow);
    fwplugin::BoardIdBytes record{};
    if (fwplugin::FindBoardIdRecord(upper.data(), &record) == 0) {
        fwplugin::CheckBoardIdFields(record);
        fwplugin::HasBoardCode(record);
    }
    std::copy(CompactUpperHalf().begin() + kWindow, CompactUpperHalf().begin() + kWindow + n,
              upper.begin() + kWindow);
}
