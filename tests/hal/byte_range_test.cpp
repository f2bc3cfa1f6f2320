// The byte-range utilities.
#include <gtest/gtest.h>

#include "byte_range.h"

namespace {

TEST(ByteRange, SearchComparesOnePatternCharacterPerByte) {
    // The array has 12 bytes and no terminator. RAMB starts at index 8 and ends at 12, so a length
    // of 11 must give -1. The low byte of U+0152 is 0x52, the letter R, so a comparison that cut
    // characters to 8 bits would wrongly match at 8.
    const uint8_t data[] = {'x', 'R', 'S', 'D', ' ', 'P', 'T', 'R', 'R', 'A', 'M', 'B'};
    struct Case {
        const char16_t* pattern;
        uint32_t length;
        int32_t at;
    } cases[] = {
        {u"RAMB", sizeof data, 8},
        {u"RAMB", sizeof data - 1, -1},  // the match must fit the range
        {u"x", sizeof data, 0},
        {u"D PTR", sizeof data, 3},
        {u"\u0152AMB", sizeof data, -1},  // a character above 0xFF never equals a byte
        {u"", sizeof data, -1},
        {u"xRSD PTRRAMBx", sizeof data, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hal::SearchBytes(data, c.length, c.pattern), c.at);
    }
}

TEST(ByteRange, CompareCopyFillAndLength) {
    uint8_t a[] = {1, 2, 3, 4};
    uint8_t b[] = {1, 2, 9, 4};
    EXPECT_EQ(hal::CompareBytes(a, a, 4), 0u);
    // The result is the one-based position of the first difference, here index 2 plus 1, which
    // leaves 0 free to mean equal.
    EXPECT_EQ(hal::CompareBytes(a, b, 4), 3u);
    EXPECT_EQ(hal::CompareBytes(a, b, 2), 0u);
    hal::CopyBytes(b, a, 4);
    EXPECT_EQ(hal::CompareBytes(a, b, 4), 0u);
    hal::FillBytes(b + 1, 0xAA, 2);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0xAA);
    EXPECT_EQ(b[2], 0xAA);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(hal::Utf16Length(u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME"), 35u);
    EXPECT_EQ(hal::Utf16Length(u""), 0u);
}

}  // namespace
