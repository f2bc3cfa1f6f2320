// CMOS RAM and the latch ports 0x80 and 0xE0, through the driver-access exports.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/cmos.h"
#include "board/flash_command_port.h"
#include "board/post_code_port.h"
#include "board_fixture.h"
#include "hwax.h"

namespace {

using board::AccessKind;
using testing_support::BoardTest;

// Port pair 0x70/0x71 and the latches at 0x80 and 0xE0 are driven through the exported calls, and
// the outcome is checked by reading back, in the access log and in the device objects. `ReadCmos`
// must write the index first, because the data port acts on the index written last; each call
// therefore leaves the index changed and adds a port write to the log.
uint8_t ReadCmos(uint8_t index) {
    SetPortVal(0x70, index, 1);
    uint32_t value = 0;
    GetPortVal(0x71, &value, 1);
    return static_cast<uint8_t>(value);
}

class CmosPostTest : public BoardTest {};

TEST_F(CmosPostTest, CmosKeepsItsBytesAndIgnoresTheNmiBit) {
    SetPortVal(0x70, 0x6E, 1);
    SetPortVal(0x71, 0x5A, 1);
    // Bit 7 of the index port is the NMI mask, so 0xF8 still selects byte 0x78.
    SetPortVal(0x70, 0x80 | 0x78, 1);
    SetPortVal(0x71, 0x11, 1);
    EXPECT_EQ(ReadCmos(0x6E), 0x5A);
    EXPECT_EQ(ReadCmos(0x78), 0x11);
    EXPECT_EQ(ReadCmos(0x0D), 0x80) << "RTC status D: battery good";
    // The three reads above logged index writes as well, so only the first four entries are pinned
    // down.
    auto writes = Log().Filter({AccessKind::PortWrite});
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0].address, 0x70u);
    EXPECT_EQ(writes[0].value, 0x6Eu);
    EXPECT_EQ(writes[1].address, 0x71u);
    EXPECT_EQ(writes[1].value, 0x5Au);
}

TEST_F(CmosPostTest, CmosBytesPersistInTheStateFolder) {
    // The pointer size in the name keeps 32-bit and 64-bit test runs out of each other's folder.
    auto dir =
        std::filesystem::temp_directory_path() / ("cmos-state-" + std::to_string(sizeof(void*)));
    std::filesystem::remove_all(dir);
    SetPortVal(0x70, 0x6E, 1);
    SetPortVal(0x71, 0x5A, 1);
    Board().SaveState(dir);
    // Gives the byte another value, so a later 0x5A can only come from the saved state.
    Reset({{"cmos", {{"bytes", {{"0x6E", "0x01"}}}}}});
    EXPECT_EQ(ReadCmos(0x6E), 0x01) << "profile value before the state is loaded";
    Board().LoadState(dir);
    EXPECT_EQ(ReadCmos(0x6E), 0x5A);
    std::filesystem::remove_all(dir);
}

TEST_F(CmosPostTest, LatchPortsKeepTheLastByteAndTheirHistory) {
    for (uint8_t code : {0xF0, 0xF6, 0xFF}) SetPortVal(0x80, code, 1);
    SetPortVal(0xE0, 0x21, 1);
    SetPortVal(0xE0, 0x22, 1);
    auto* post = Board().Find<board::PostCodePort>();
    auto* command = Board().Find<board::FlashCommandPort>();
    EXPECT_EQ(post->History(), (std::vector<uint8_t>{0xF0, 0xF6, 0xFF}));
    EXPECT_EQ(command->Last(), 0x22);
    uint32_t value = 0;
    GetPortVal(0x80, &value, 1);
    EXPECT_EQ(value, 0xFFu);
    EXPECT_EQ(Log().Count(AccessKind::PortWrite, 0x80), 3u);
    EXPECT_EQ(Log().Count(AccessKind::PortWrite, 0xE0), 2u);
}

}  // namespace
