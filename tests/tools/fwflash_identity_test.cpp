// fwflash's reading of the board identity record and its order of versions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/spi_flash.h"
#include "firmware_identity.h"

namespace {

tools::FirmwareIdentity Version(const char* major, const char* minor) {
    tools::FirmwareIdentity id;
    id.major = major;
    id.minor = minor;
    return id;
}

TEST(FwflashIdentity, VersionsCompareAsNumbersMajorFirst) {
    struct Case {
        tools::FirmwareIdentity a, b;
        int order;
    } cases[] = {
        {Version("99", "10"), Version("99", "10"), 0},
        {Version("99", "9"), Version("99", "10"), -1},  // not as text: "9" > "10"
        {Version("99", "11"), Version("99", "10"), 1},
        {Version("100", "0"), Version("99", "99"), 1},
        {Version("99", "010"), Version("99", "10"), 0},
        {Version("99", "10a"), Version("99", "10"), 1},  // not a number: as text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.Version() + " vs " + c.b.Version());
        EXPECT_EQ(tools::CompareVersions(c.a, c.b), c.order);
        EXPECT_EQ(tools::CompareVersions(c.b, c.a), -c.order);
    }
}

TEST(FwflashIdentity, TheRecordIsFoundBehindTheHighestAnchorAsThePlugInFindsIt) {
    std::vector<uint8_t> image = board::Board::MakeDefault()->Find<board::SpiFlash>()->ReadAll();
    const auto id = tools::FindIdentity(image.data(), image.size());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->Version(), "99.10");
    EXPECT_EQ(id->model, "Norvik-Q880-BUILDER-NETX");
    EXPECT_EQ(id->displayModel, "Norvik Q880-BUILDER NETX");
    EXPECT_EQ(id->maker, "KELT");
    EXPECT_EQ(id->boardCode, "Q2718");
    EXPECT_EQ(id->date, "04/23/2026");

    // A "$BOOTEFI$" below the anchor is not the record; without the anchor there is none.
    const uint8_t anchor[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};
    std::vector<uint8_t> blank(0x2000000, 0xFF);
    std::memcpy(blank.data() + 0x1800000, "$BOOTEFI$", 9);
    EXPECT_FALSE(tools::FindIdentity(blank.data(), blank.size()).has_value());
    // At offset 0 of the upper half an anchor counts as none, as for the plug-in.
    std::memcpy(blank.data() + 0x1000000, anchor, 16);
    EXPECT_FALSE(tools::FindIdentity(blank.data(), blank.size()).has_value());
    std::memcpy(blank.data() + 0x17FFFF0, anchor, 16);
    std::memcpy(blank.data() + 0x1800000 + 14, "Other-Board", 12);
    const auto found = tools::FindIdentity(blank.data(), blank.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->model, "Other-Board");
}

}  // namespace
