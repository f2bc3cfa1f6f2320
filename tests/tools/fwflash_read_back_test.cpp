// fwflash's read-back after an update: which parts it compares and the first block it names.
#include <gtest/gtest.h>

#include <vector>

#include "read_back.h"

namespace {

TEST(FwflashReadBack, PartsTheUpdateWroteAreComparedAndTheFirstDifferingBlockNamed) {
    const std::vector<uint8_t> intended(0x2000000, 0x5A);
    struct Case {
        const char* name;
        std::set<uint32_t> written;
        std::vector<uint32_t> changedInFlash;  // bytes that differ after the update
        size_t parts;
        std::optional<uint32_t> differing;
        const char* part;
    } cases[] = {
        {"nothing differs", {0x12D0000, 0x1064000}, {}, 2, std::nullopt, ""},
        // The "SICF" area is its own part: the rest of "FV_BACKUP" is not compared.
        {"outside the written part", {0x1064000}, {0x1060010, 0x1069000}, 1, std::nullopt, ""},
        {"in the SICF area", {0x1064000}, {0x1067FFF}, 1, 0x1067000, "SICF"},
        {"first of two",
         {0x1290000, 0x1CC0000},
         {0x1CC1234, 0x12A0000},
         2,
         0x12A0000,
         "FV_US_MAIN"},
        {"the extension", {0x710000}, {0x90FFFF, 0x920000}, 1, 0x90F000, "FV_MAIN_EXTENDED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> flash = intended;
        for (uint32_t at : c.changedInFlash) flash[at] ^= 0xFF;
        const tools::ReadBack result =
            tools::CompareWrittenParts(intended.data(), flash.data(), c.written);
        EXPECT_EQ(result.parts, c.parts);
        EXPECT_EQ(result.differingBlock, c.differing);
        EXPECT_EQ(result.differingPart, c.part);
    }
}

// Read back where the processor sees the flash: only the blocks of the parts that hold a
// written block are asked for, at their flash addresses, and a difference is named with its
// first byte.
TEST(FwflashReadBack, TheWindowIsAskedOnlyForThePartsWritten) {
    const std::vector<uint8_t> intended(0x2000000, 0x5A);
    std::vector<uint8_t> upper(0x1000000, 0x5A);
    upper[0x12A0123 - 0x1000000] ^= 0x01;  // in "FV_US_MAIN"
    std::set<uint32_t> asked;
    const tools::ReadBack result = tools::CompareWrittenParts(
        intended.data(),
        [&](uint32_t address) {
            asked.insert(address);
            return upper.data() + (address - 0x1000000);
        },
        {0x1290000, 0x1064000});
    EXPECT_EQ(result.parts, 2u);
    // "SICF" (0x1064000, 4 blocks) and "FV_US_MAIN" (0x1290000, 64 blocks).
    EXPECT_EQ(asked.size(), 4u + 64u);
    EXPECT_EQ(*asked.begin(), 0x1064000u);
    EXPECT_EQ(*asked.rbegin(), 0x12CF000u);
    EXPECT_EQ(result.differingBlock, 0x12A0000u);
    EXPECT_EQ(result.differingPart, "FV_US_MAIN");
    ASSERT_EQ(result.compared.size(), 2u);
    EXPECT_EQ(result.compared[1].firstDifference, 0x12A0123u);
    EXPECT_EQ(result.compared[1].equalBlocks, 63u);
}

TEST(FwflashReadBack, ReadablePartsTileWhatTheImageReadFills) {
    uint64_t bytes = 0;
    for (const auto& part : tools::ReadableParts()) {
        EXPECT_EQ(part.size % 0x1000, 0u) << part.name;
        bytes += part.size;
    }
    // The recovery path and the extension, and the upper half.
    EXPECT_EQ(bytes, 0x210000u + 0x1000000u);
}

}  // namespace
