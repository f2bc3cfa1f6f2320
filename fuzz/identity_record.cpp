// The board identity record ("$BOOTEFI$" after the anchor GUID) as the plug-in finds and
// checks it. The input is laid over the firmware file that holds it, after the anchor GUID
// that names the file (with the anchor gone, every run would scan 16 MiB for it: the search
// for it is walked by the capsule target's record check).
#include <algorithm>

#include "board_identity.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kUpperHalf = 0x1000000;
constexpr uint32_t kRecordFile = 0x1FE0000 + 16;  // FFS file named by the anchor GUID
constexpr size_t kMaxInput = 0x400;
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    return {Slice(RunningImage(), kRecordFile, 8 + 4 + 157),
            Slice(RunningImage(), kRecordFile, kMaxInput)};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> flash = RunningImage();
    const size_t n = std::min(size, kMaxInput);
    std::copy(data, data + n, flash.begin() + kRecordFile);
    fwplugin::BoardIdBytes record{};
    if (fwplugin::FindBoardIdRecord(flash.data() + kUpperHalf, &record) == 0) {
        fwplugin::CheckBoardIdFields(record);
        fwplugin::HasBoardCode(record);
    }
    std::copy(RunningImage().begin() + kRecordFile, RunningImage().begin() + kRecordFile + n,
              flash.begin() + kRecordFile);
}
