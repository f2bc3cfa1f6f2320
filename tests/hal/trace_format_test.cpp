// The trace formatter, byte for byte.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "trace.h"

namespace {

using hal::TraceWord;

struct FormatCase {
    const char* label;
    const char* format;
    std::vector<TraceWord> args;
    std::string expected;
};

// Some results differ from printf. In "%05d" the width counts digits only, so -42 gives the sign
// and five digits, -00042. In "%10d" the 1 is the width and the 0 is taken as an unknown
// conversion that prints nothing, which leaves the d as plain text. "%c" uses only the low byte,
// so 0x141 prints as 0x41, the letter A.
const FormatCase kCases[] = {
    {"identifier padded to eight",
     "to initialize item %08X\n",
     {0x600A0},
     "to initialize item 000600A0\r\n"},
    {"hex lower-case conversion prints upper-case digits", "%x", {0xABC}, "ABC"},
    {"hex zero is one digit", "%X", {0}, "0"},
    {"hex full width", "%X", {0xFFFFFFFF}, "FFFFFFFF"},
    {"negative decimal", "%d", {static_cast<TraceWord>(static_cast<uint32_t>(-5))}, "-5"},
    {"minimum negative number", "%d", {0x80000000}, "-2147483648"},
    {"unsigned all ones", "%u", {0xFFFFFFFF}, "4294967295"},
    {"width pads with spaces", "%5d", {42}, "   42"},
    {"zero pad after the sign",
     "%05d",
     {static_cast<TraceWord>(static_cast<uint32_t>(-42))},
     "-00042"},
    {"width never cuts digits", "%2X", {0x12345}, "12345"},
    {"two-digit width", "%12u", {7}, "           7"},
    {"zero after first width digit is the conversion", "%10d", {5}, "d"},
    {"percent percent", "100%%", {}, "100%"},
    {"trailing percent ends the text", "abc%", {}, "abc"},
    {"trailing zero flag ends the text", "abc%0", {}, "abc"},
    {"unknown conversion takes no argument", "%q%d", {7}, "7"},
    {"character", "[%c]", {0x141}, "[A]"},
    {"CR dropped, LF doubled", "a\r\nb", {}, "a\r\nb"},
    {"lone CR dropped", "x\ry", {}, "xy"},
    {"null string argument", "%s=%X/%u", {0, 0x1F, 31}, "Null=1F/31"},
    {"missing arguments read as zero", "%d %d", {1}, "1 0"},
};

class TraceFormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TraceFormatTable, ExpandsToExactBytes) {
    const FormatCase& c = GetParam();
    // The argument count is passed along with the words, which lets the formatter supply 0 for a
    // conversion beyond the end instead of reading past the vector.
    const char* text = hal::TraceFormatWords(c.format, c.args.data(), c.args.size());
    EXPECT_EQ(std::string(text), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Formats, TraceFormatTable, ::testing::ValuesIn(kCases));

TEST(TraceFormat, StringArgumentIsCopied) {
    static const char kName[] = "C_TURBO_RATIO_ITEM";
    EXPECT_STREQ(hal::TraceFormat("[%s::GetItem]", kName), "[C_TURBO_RATIO_ITEM::GetItem]");
}

TEST(TraceFormat, NullFormatGivesNullAndLeavesBuffer) {
    const char* before = hal::TraceFormat("keep");
    const char* text = hal::TraceFormatWords(nullptr, nullptr, 0);
    EXPECT_STREQ(text, "Null");
    // The text for a null format lives outside the shared buffer, so a result returned earlier
    // remains readable.
    EXPECT_NE(text, before);
    EXPECT_STREQ(before, "keep");
}

TEST(TraceFormat, LongestSystemLineFits) {
    const char* text = hal::TraceFormat(
        "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
        "error code:0x%x \n",
        0x80000012u);
    // The count includes eight hex digits for the value and two bytes for the final newline, which
    // becomes CR LF.
    EXPECT_EQ(std::strlen(text), 112u);
}

TEST(TraceFormat, OverlongOutputIsCutAtTheBuffer) {
    // The 300 characters alone overfill the buffer, so the cut falls before the conversion is
    // reached. The last byte is kept for the terminator, hence a length of kTraceBufferSize - 1.
    std::string longFormat(300, 'z');
    longFormat += "%X";
    const char* text = hal::TraceFormat(longFormat.c_str(), 0xABCDu);
    EXPECT_EQ(std::strlen(text), hal::kTraceBufferSize - 1);
    EXPECT_EQ(std::string(text), std::string(hal::kTraceBufferSize - 1, 'z'));
    // A following short line starts from an empty buffer again.
    EXPECT_STREQ(hal::TraceFormat("%u", 3u), "3");
}

class TraceOutput : public testing_support::BoardTest {};

TEST_F(TraceOutput, TraceSendsOneMessageToTheDebugChannel) {
    hal::Trace("register item %08X\n", 0x10080003u);
    ASSERT_EQ(Board().DebugLines().size(), 1u);
    EXPECT_EQ(Board().DebugLines()[0], "register item 10080003\r\n");
    // The line must arrive as a single debug message, CR LF included, rather than in pieces.
    EXPECT_EQ(Log().Count(board::AccessKind::Debug), 1u);
}

}  // namespace
