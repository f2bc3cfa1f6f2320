// Reading back what an update wrote: the parts of the flash a read can see, and the comparison
// of every part the update wrote with the image it meant to write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tools {

// A FlashLayout region as far as the image read fills it ("FV_MAIN_EXTENDED" only its
// extension), with the "SICF" area apart from the rest of "FV_BACKUP", which the update
// writes alone.
struct FlashPart {
    std::string name;
    uint32_t offset;
    uint32_t size;
};
const std::vector<FlashPart>& ReadableParts();

// One part as compared.
struct PartComparison {
    const FlashPart* part;
    size_t equalBlocks = 0;
    std::optional<uint32_t> firstDifference;  // flash address of the first differing byte
};

struct ReadBack {
    size_t parts = 0;   // parts compared: those holding a written block
    size_t blocks = 0;  // 4 KiB blocks compared
    // The first block that differs, and its part.
    std::optional<uint32_t> differingBlock;
    std::string differingPart;
    std::vector<PartComparison> compared;  // in address order
};

// The 4 KiB block of the flash as read after the update at a block's flash address.
using FlashBlockAt = std::function<const uint8_t*(uint32_t address)>;

// Compare `readBack` (the flash as read after the update) with `intended` (the image the
// plug-in wrote, both 32 MiB) in every part that holds one of `writtenBlocks`.
ReadBack CompareWrittenParts(const uint8_t* intended, const uint8_t* readBack,
                             const std::set<uint32_t>& writtenBlocks);
// The same with the flash's blocks from `readBack`: every part that holds a written block must
// lie where it reaches.
ReadBack CompareWrittenParts(const uint8_t* intended, const FlashBlockAt& readBack,
                             const std::set<uint32_t>& writtenBlocks);
// The same over every part the image read fills.
ReadBack CompareReadableParts(const uint8_t* intended, const uint8_t* readBack);

}  // namespace tools
