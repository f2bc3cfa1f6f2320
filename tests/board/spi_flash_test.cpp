// The flash chip: NOR rules, the chipset's views of it, and its state across runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/spi_flash.h"
#include "board_fixture.h"
#include "flash_requests.h"
#include "physical_memory.h"

namespace {

using testing_support::BoardTest;

class SpiFlashTest : public BoardTest {
  protected:
    board::SpiFlash& Flash() { return *Board().Find<board::SpiFlash>(); }
};

TEST_F(SpiFlashTest, EraseSetsTheBlockToOnesAndProgrammingOnlyClearsBits) {
    constexpr uint32_t kBlock = 0x1400000;
    auto running = *board::RunningFirmwareImage(board::FlashImageSettings{});
    Flash().EraseBlock(kBlock + 0x123);
    EXPECT_EQ(Flash().Read(kBlock, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(Flash().Read(kBlock - 0x1000, 0x1000),
              std::vector<uint8_t>(running.begin() + kBlock - 0x1000, running.begin() + kBlock))
        << "the block below is untouched";
    EXPECT_EQ(Flash().Read(kBlock + 0x1000, 1)[0], running[kBlock + 0x1000]);

    Flash().Program(kBlock + 4, std::vector<uint8_t>{0xF0, 0x0F, 0xAA});
    Flash().Program(kBlock + 4, std::vector<uint8_t>{0x3C, 0xFF, 0x55});
    EXPECT_EQ(Flash().Read(kBlock + 4, 3), (std::vector<uint8_t>{0x30, 0x0F, 0x00}));
    EXPECT_EQ(Flash().Read(kBlock + 7, 1)[0], 0xFF);
}

TEST_F(SpiFlashTest, DefaultContentIsTheRunningFirmware) {
    // The running firmware of the profile, its variable store holding the board's variables.
    EXPECT_TRUE(Flash().ReadAll() == *board::RunningFirmwareImage(Flash().ImageSettings()));
    EXPECT_FALSE(Flash().Changed());
}

TEST_F(SpiFlashTest, WriteThroughTheServicesShowsInBothWindowsAndTheImage) {
    auto requester = flash_test::PublishedRequester(Board());
    constexpr uint32_t kBlock = 0x1CC1000;  // inside "FV_US_MR_ROM"
    std::vector<uint8_t> data(0x1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);

    // Map both views before the write: a mapping stays coherent with later writes.
    HwaxHandle upperHandle = 0, windowHandle = 0;
    uint8_t* upper = MapPhysToLin(board::kFlashUpperWindowBase, 0x1000000, &upperHandle);
    uint8_t* window = MapPhysToLin(board::kFlashWindowBase, 0x2000000, &windowHandle);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(requester.Send(board::kSmiFlashBegin), 0xEE) << "begin has no status";
    EXPECT_EQ(requester.Send(board::kSmiFlashErase, kBlock, 0x1000), 0);
    EXPECT_EQ(requester.Write(kBlock, data), 0);
    requester.Send(board::kSmiFlashEnd);

    std::vector<uint8_t> viaUpper(0x1000), viaWindow(0x1000);
    hal::CopyFromMapped(viaUpper.data(), upper + (kBlock - board::kFlashUpperHalf), 0x1000);
    hal::CopyFromMapped(viaWindow.data(), window + kBlock, 0x1000);
    EXPECT_EQ(viaUpper, data);
    EXPECT_EQ(viaWindow, data);
    EXPECT_EQ(Flash().Read(kBlock, 0x1000), data);
    EXPECT_EQ(requester.Read(kBlock, 0x1000), data);
    EXPECT_TRUE(Flash().Changed());

    // Below the flash the window shows the chipset's undecoded register space.
    EXPECT_EQ(hal::Load32(window + 0x100000), 0xFFFFFFFFu);
    UnmapPhysicalMemory(upperHandle, upper);
    UnmapPhysicalMemory(windowHandle, window);
}

TEST_F(SpiFlashTest, StateKeepsAFlashedImageAndSkipsAnUnchangedOne) {
    auto dir = std::filesystem::temp_directory_path() /
               ("flash-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + std::to_string(sizeof(void*)));
    std::filesystem::remove_all(dir);

    Board().SaveState(dir);
    EXPECT_FALSE(std::filesystem::exists(dir / board::SpiFlash::kStateFile))
        << "an untouched flash is not written";

    Flash().EraseBlock(0x1290000);
    Board().SaveState(dir);
    ASSERT_TRUE(std::filesystem::exists(dir / board::SpiFlash::kStateFile));
    EXPECT_FALSE(std::filesystem::exists(dir / "flash.bin.tmp"));

    Reset();
    Board().LoadState(dir);
    EXPECT_EQ(Flash().Read(0x1290000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(Board().Memory().Read32(board::kFlashUpperWindowBase + 0x290000 + 40), 0xFFFFFFFFu)
        << "the memory view shows the loaded image";
    auto before = std::filesystem::last_write_time(dir / board::SpiFlash::kStateFile);
    Board().SaveState(dir);
    EXPECT_EQ(std::filesystem::last_write_time(dir / board::SpiFlash::kStateFile), before);

    std::filesystem::resize_file(dir / board::SpiFlash::kStateFile, 100);
    Reset();
    EXPECT_THROW(Board().LoadState(dir), std::runtime_error);
    std::filesystem::remove_all(dir);
}

}  // namespace
