// The update's progress on stderr, fed by the plug-in's progress records and its block
// counter: blocks done of the total, the region being written, and a summary at the end.
// Redrawn in place on a terminal, one plain line per region otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tools {

struct FlashCounts {
    uint64_t compared = 0;  // blocks looked at
    uint64_t skipped = 0;   // blocks that already held the new data
    uint64_t erased = 0;    // erase requests
    uint64_t written = 0;   // write requests
    uint64_t retried = 0;   // writes repeated after a failed verification

    nlohmann::ordered_json Json() const;
};

class ProgressDisplay {
  public:
    // `blockCount` reads the plug-in's counter; `total` is what the validation left in it.
    ProgressDisplay(const uint32_t* blockCount, uint32_t total, bool quiet);

    // Installs this display as the receiver of the plug-in's callback; the value to pass.
    uintptr_t CallbackValue();
    void Finish();
    const FlashCounts& Counts() const { return counts_; }
    // Flash addresses of the 4 KiB blocks the update sent write requests for.
    const std::set<uint32_t>& WrittenBlocks() const { return writtenBlocks_; }

  private:
    static void Receive(const uint8_t* record);
    void OnRecord(const uint8_t* record);
    void Draw(bool force);

    const uint32_t* blockCount_;
    uint32_t total_;
    bool quiet_;
    bool terminal_;
    FlashCounts counts_;
    std::array<uint8_t, 17> last_{};
    bool haveLast_ = false;
    uint32_t lastCount_ = 0;
    uint32_t lastWriteAddress_ = 0xFFFFFFFF;
    std::string region_;
    std::string drawnRegion_;
    uint64_t reports_ = 0;
    std::set<uint32_t> writtenBlocks_;
};

}  // namespace tools
