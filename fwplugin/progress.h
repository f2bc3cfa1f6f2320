// Progress records: every flash request is reported to the flashing tool's callback through
// the driver-access library, with the 17-byte record the request filled in.
#pragma once

#include <array>
#include <cstdint>

namespace fwplugin {

struct ProgressRecord {
    static constexpr uint32_t kTransferAddress = 0;  // begin, end
    static constexpr uint32_t kFlashAddress = 4;     // read, erase, write
    static constexpr uint32_t kLength = 8;           // read, erase, write
    static constexpr uint32_t kChecksum = 12;        // write
    static constexpr uint32_t kCommand = 16;         // all
    std::array<uint8_t, 17> bytes{};
};

// Hand a copy of `record` to the callback; a callback of 0 means no reports.
void ReportProgress(uintptr_t callback, const ProgressRecord& record);

}  // namespace fwplugin
