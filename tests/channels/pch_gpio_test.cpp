// Chipset GPIO pads: address translation and the input state read through one page.
#include <gtest/gtest.h>

#include "board/access_log.h"
#include "board/pch_gpio.h"
#include "board_fixture.h"
#include "pch_gpio.h"

namespace {

using board::AccessKind;
using nlohmann::json;

// The fixture adds nothing to BoardTest. It gives these tests their own suite name while the
// board, its access log and its debug lines come from the base.
class PchGpioTest : public testing_support::BoardTest {};

TEST_F(PchGpioTest, PadAddressesFollowTheGroupTable) {
    struct Case {
        uint32_t pad, address;
    } cases[] = {
        {0x00010005, 0xE06E08E0}, {0x00000000, 0xE06E0700},
        {0x080B000D, 0xE06B0960}, {0x000C0053, 0xE06B0F40},  // the last pad of the largest group
        {0x00130000, 0xE0690920},
    };
    // An address carries Pid in bits 16 to 23 and Offset below it: Pid 0x6E with Offset 0x8E0
    // gives 0xE06E08E0.
    for (const Case& c : cases) EXPECT_EQ(channels::PchGpioPadToMmioAddress(c.pad), c.address);
    // This line belongs to the first table entry, so 0x00010005 has to stay first.
    EXPECT_EQ(Board().DebugLines().front(),
              "PchGpioPadToMmioAddress, GpioPad = 0x10005, Pid = 0x6E, Offset = 0x8E0.\r\n");
    // The board decodes the same registers.
    EXPECT_EQ(board::PchGpioPads::PadAddress(0x00010005), 0xE06E08E0u);
}

TEST_F(PchGpioTest, PadsOutsideTheTableAreRefusedWithoutAccess) {
    // The last value, 0x000C0054, is one past 0x000C0053, which the translation test accepts, so
    // it pins the exact end of that group.
    for (uint32_t pad : {0x00140000u, 0x00FF0001u, 0x00040008u, 0x000C0054u}) {
        Board().ClearDebugLines();
        Log().Clear();
        EXPECT_EQ(channels::PchGpioPadToMmioAddress(pad), channels::kPchGpioNoPad) << pad;
        EXPECT_EQ(channels::PchGpioReadRxState(pad), 0) << pad;
        EXPECT_TRUE(Log().Entries().empty()) << pad;
        EXPECT_TRUE(Board().DebugLines().empty()) << pad;
    }
}

TEST_F(PchGpioTest, InputStateFollowsThePadLevelThroughOnePage) {
    Reset({{"pch_gpio", {{"pad_levels", {{"0x080B000D", 1}, {"0x08070011", 0}}}}}});
    Log().Clear();
    EXPECT_EQ(channels::PchGpioReadRxState(0x080B000D), 1);
    // One read has to make exactly one mapping and release it again, hence two entries.
    auto maps = Log().Filter({AccessKind::Map, AccessKind::Unmap});
    ASSERT_EQ(maps.size(), 2u);
    // The pad register is at 0xE06B0960, and the mapping starts at the page boundary below it.
    EXPECT_EQ(maps[0].address, 0xE06B0000u);
    EXPECT_EQ(maps[0].width, 4096u);
    EXPECT_EQ(channels::PchGpioReadRxState(0x08070011), 0);
    // The level changes after a first read, so a remembered state would fail the next check.
    Board().Find<board::PchGpioPads>()->SetPadLevel(0x08070011, true);
    EXPECT_EQ(channels::PchGpioReadRxState(0x08070011), 1);
}

TEST_F(PchGpioTest, FailedMappingReadsLow) {
    json overlay = testing_support::MapFailureProfile(0xE06B0000, 0x1000);
    // The pad is high on the board, so a 0 can come only from the failed mapping.
    overlay["pch_gpio"] = {{"pad_levels", {{"0x080B000D", 1}}}};
    Reset(overlay);
    EXPECT_EQ(channels::PchGpioReadRxState(0x080B000D), 0);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

}  // namespace
