// Little-endian fields: the values of known bytes at even and odd offsets, the bytes a store
// leaves and the ones it leaves alone, and the four-character signatures.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "byte_order/little_endian.h"

namespace {

// Bytes 0x11, 0x22, ... 0xAA from offset 1, so every field starts at an odd address.
constexpr std::array<uint8_t, 12> kBytes = {0xEE, 0x11, 0x22, 0x33, 0x44, 0x55,
                                            0x66, 0x77, 0x88, 0x99, 0xAA, 0xEE};

TEST(LittleEndian, LoadsTheLowestByteFirst) {
    struct Case {
        size_t width;
        uint64_t value;
    };
    constexpr Case kCases[] = {
        {1, 0x11},       {2, 0x2211},       {3, 0x332211},
        {4, 0x44332211}, {5, 0x5544332211}, {8, 0x8877665544332211},
    };
    for (const auto& c : kCases) EXPECT_EQ(le::Get(kBytes.data() + 1, c.width), c.value) << c.width;
    EXPECT_EQ(le::Get16(kBytes.data() + 1), 0x2211u);
    EXPECT_EQ(le::Get24(kBytes.data() + 1), 0x332211u);
    EXPECT_EQ(le::Get32(kBytes.data() + 1), 0x44332211u);
    EXPECT_EQ(le::Get64(kBytes.data() + 1), 0x8877665544332211u);
    EXPECT_EQ(le::Get16(kBytes, 9), 0xAA99u);
    EXPECT_EQ(le::Get24(kBytes, 8), 0xAA9988u);
    EXPECT_EQ(le::Get32(kBytes, 7), 0xAA998877u);
    EXPECT_EQ(le::Get64(kBytes, 3), 0xAA99887766554433u);
    // The top byte counts in full: no sign extension, no truncation.
    constexpr std::array<uint8_t, 8> kHigh = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
    EXPECT_EQ(le::Get16(kHigh.data()), 0xFEFFu);
    EXPECT_EQ(le::Get32(kHigh.data()), 0xFCFDFEFFu);
    EXPECT_EQ(le::Get64(kHigh.data()), 0xF8F9FAFBFCFDFEFFu);
}

TEST(LittleEndian, StoresTheLowestByteFirstAndNothingBeyondTheField) {
    struct Case {
        size_t width;
        std::vector<uint8_t> after;
    };
    const Case kCases[] = {
        {1, {0xEE, 0x08, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {2, {0xEE, 0x08, 0x07, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {3, {0xEE, 0x08, 0x07, 0x06, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {4, {0xEE, 0x08, 0x07, 0x06, 0x05, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {8, {0xEE, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xEE}},
    };
    for (const auto& c : kCases) {
        std::vector<uint8_t> b(10, 0xEE);
        le::Put(b.data() + 1, c.width, 0x0102030405060708);
        EXPECT_EQ(b, c.after) << c.width;
    }
    std::vector<uint8_t> b(10, 0xEE);
    le::Put16(b.data() + 1, 0xBEEF);
    le::Put24(b, 3, 0xC0FFEE);
    le::Put32(b.data() + 6, 0xDEADBEEF);
    EXPECT_EQ(b,
              (std::vector<uint8_t>{0xEE, 0xEF, 0xBE, 0xEE, 0xFF, 0xC0, 0xEF, 0xBE, 0xAD, 0xDE}));
    std::vector<uint8_t> wide(10, 0);
    le::Put64(wide, 1, 0xF8F9FAFBFCFDFEFF);
    le::Put16(wide, 0, 0x1234);
    le::Put32(wide, 6, 0x55667788);
    EXPECT_EQ(wide,
              (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFD, 0xFC, 0xFB, 0x88, 0x77, 0x66, 0x55}));
    uint8_t field[8] = {};
    le::Put64(field, 0x8877665544332211);
    EXPECT_EQ(le::Get64(field), 0x8877665544332211u);
}

TEST(LittleEndian, FourCharactersFormTheValueTheyHoldInMemory) {
    static_assert(le::FourCc("_FVH") == 0x4856465F);
    EXPECT_EQ(le::FourCc("FACP"), 0x50434146u);
    EXPECT_EQ(le::FourCc("RAMB"), 0x424D4152u);
    EXPECT_EQ(le::FourCc("$MN2"), 0x324E4D24u);
    // A character above 0x7F is a byte, not a negative char.
    EXPECT_EQ(le::FourCc("\xFF\x80\x01\x7F"), 0x7F0180FFu);
}

}  // namespace
