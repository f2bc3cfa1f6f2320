// What an update did, per part of the flash it writes and in total, counted from the
// plug-in's progress records and its block counter:
//
//   blocks     4 KiB blocks of the part the update processes (the validation's count, in total)
//   compared   blocks the plug-in compared with the flash: unchanged + written
//   unchanged  blocks that already held the new data and were skipped (a region found equal
//              as a whole counts all its blocks)
//   erased     erase requests (the variable store is erased whole before it is written)
//   written    blocks written: write requests less retries and extra ones
//   retried    writes repeated after the block read back wrong (the counter rose for the
//              block just written)
//   extra      write requests for no block of the count: the "SICF" records staged in the
//              area's last block before its first block is erased
//   verified   blocks the tool read back equal to the image after the update (empty: not
//              read back)
//
// A run that ends early leaves blocks - compared not reached; which part its unchanged blocks
// belong to is then not known (the plug-in reports a skipped block of the upper half as a
// repeat of its last record), so only the total counts them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

struct PartCounts {
    explicit PartCounts(std::string partName) : name(std::move(partName)) {}

    std::string name;
    uint64_t blocks = 0;
    std::optional<uint64_t> unchanged;
    uint64_t erased = 0;
    uint64_t writeRequests = 0;
    uint64_t retried = 0;
    uint64_t extra = 0;
    std::optional<uint64_t> verified;

    uint64_t Written() const { return writeRequests - retried - extra; }
    std::optional<uint64_t> Compared() const;
    nlohmann::ordered_json Json() const;
};

class UpdateTally {
  public:
    // `flags` and `capsuleImage` (the 32 MiB image) select the parts the update writes.
    UpdateTally(uint32_t flags, const uint8_t* capsuleImage);

    // One progress record (17 bytes) with the block counter as the plug-in left it when it
    // reported.
    void OnRecord(const uint8_t* record, uint32_t blockCount);
    // Blocks found unchanged before the plug-in ran (the tool compared them itself).
    void UnchangedBefore(uint32_t blocks) { skipped_ += blocks; }
    // After the update, with the validation's count.
    void Finish(bool completed, uint32_t validatedBlocks);
    // The read-back's count of equal blocks for the part holding `address`.
    void SetVerified(uint32_t address, uint64_t equalBlocks);

    PartCounts Total() const;
    // Flash addresses of the 4 KiB blocks the update sent write requests for.
    const std::set<uint32_t>& WrittenBlocks() const { return writtenBlocks_; }

    nlohmann::ordered_json Json() const;
    // The table, one line per part and the total, for stderr.
    std::string Table() const;

  private:
    PartCounts* PartAt(uint32_t address, uint32_t length);

    std::vector<PartCounts> parts_;
    bool completed_ = false;
    uint32_t validated_ = 0;
    uint8_t last_[17] = {};  // the previous progress record
    bool haveLast_ = false;
    uint32_t lastCount_ = 0;
    uint32_t lastWrittenBlock_ = 0xFFFFFFFF;
    uint64_t skipped_ = 0;  // counter drops without a request: blocks found equal
    std::set<uint32_t> writtenBlocks_;
};

}  // namespace tools
