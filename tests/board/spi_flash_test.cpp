// The flash chip: NOR rules, the chipset's views of it, and its state across runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board/spi_flash.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "byte_order/little_endian.h"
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

// "Setup" in a variable store of the chip: the first byte of its data (authenticated variable
// records from 0x48 + 28: header of 60 bytes, name size at 36, data size at 40).
uint32_t SetupData(const std::vector<uint8_t>& chip, uint32_t volume) {
    for (uint32_t at = volume + 0x48 + 28; chip[at] == 0xAA && chip[at + 1] == 0x55;) {
        const uint32_t nameSize = le::Get32(chip, at + 36), dataSize = le::Get32(chip, at + 40);
        if (nameSize == 12 && chip[at + 60] == 'S' && chip[at + 62] == 'e' && chip[at + 64] == 't')
            return at + 60 + nameSize;
        at = (at + 60 + nameSize + dataSize + 3) & ~3u;
    }
    return 0;
}

// The firmware writes a changed variable into both stores of the chip at once, and nothing
// else; a board that starts from a chip holding another store (a state folder's flash.bin)
// rewrites it from its variables on first use.
TEST_F(SpiFlashTest, VariableChangesReachBothStoresOfTheChip) {
    const auto guid = board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    auto& store = *Board().Find<board::VariableStore>();
    const std::vector<uint8_t> before = Flash().ReadAll();
    ASSERT_NE(SetupData(before, 0x1000000), 0u);
    EXPECT_EQ(before[SetupData(before, 0x1000000) + 2], 0x00);

    ASSERT_EQ(store.WriteField(u"Setup", guid, 2, 1, 0x5A),
              board::VariableStore::FieldResult::Done);
    const std::vector<uint8_t> after = Flash().ReadAll();
    for (uint32_t volume : {0x1000000u, 0x1030000u})
        EXPECT_EQ(after[SetupData(after, volume) + 2], 0x5A) << std::hex << volume;
    EXPECT_TRUE(Flash().Changed());
    std::vector<uint32_t> changedBlocks;
    for (uint32_t at = 0; at < board::kFlashSize; at += 0x1000) {
        if (!std::equal(before.begin() + at, before.begin() + at + 0x1000, after.begin() + at))
            changedBlocks.push_back(at);
    }
    const uint32_t setupBlock = SetupData(after, 0x1000000) & ~0xFFFu;
    EXPECT_EQ(changedBlocks, (std::vector<uint32_t>{setupBlock, setupBlock + 0x30000}));

    // A chip from a state folder with the old store, on a board whose variables have the
    // change: the store is written again when the chip is first used.
    auto dir = std::filesystem::temp_directory_path() /
               ("flash-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + std::to_string(sizeof(void*)));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        std::ofstream chip(dir / board::SpiFlash::kStateFile, std::ios::binary);
        chip.write(reinterpret_cast<const char*>(before.data()), static_cast<long>(before.size()));
    }
    Board().SaveState(dir);  // variables.json with the change; flash.bin stays the old chip
    Reset();
    Board().LoadState(dir);
    const std::vector<uint8_t> started = Flash().ReadAll();
    EXPECT_EQ(started[SetupData(started, 0x1000000) + 2], 0x5A);
    EXPECT_EQ(started[SetupData(started, 0x1030000) + 2], 0x5A);
    std::filesystem::remove_all(dir);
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
