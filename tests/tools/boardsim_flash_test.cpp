// boardsim make-capsule and boardsim flash, each command a new process over one state folder.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/capsule_builder.h"
#include "board/device.h"
#include "board/spi_flash.h"
#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

class BoardsimFlash : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing_support::MakeTempDir("tl_flash_");
        ASSERT_EQ(Boardsim("init").exitCode, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    ToolRun Boardsim(const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    std::vector<uint8_t> File(const std::string& name) {
        return board::ReadWholeFile(dir_ + "/" + name);
    }
    std::string dir_;
};

TEST_F(BoardsimFlash, ValidCapsuleIsTheRunningImageWithTheChosenRegionsRebuilt) {
    auto run = Boardsim("make-capsule '" + dir_ + "/new.cap' --change FV_MAIN FV_DATA");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(Boardsim("flash dump '" + dir_ + "/flash.img'").exitCode, 0);
    auto capsule = File("new.cap");
    auto flash = File("flash.img");
    ASSERT_EQ(capsule.size(), board::kCapsuleImageSize);
    ASSERT_EQ(flash.size(), board::kFlashSize);
    EXPECT_EQ(board::CheckCapsule(capsule, board::BuiltInCapsuleKey()),
              board::CapsuleVerdict::Accepted);
    // The running firmware of the default board: its image settings and its variables.
    EXPECT_TRUE(flash ==
                *board::RunningFirmwareImage(
                    board::Board::MakeDefault()->Find<board::SpiFlash>()->ImageSettings()));
    for (const auto& region : board::kFlashLayout) {
        bool changed = region.name == "FV_MAIN" || region.name == "FV_DATA";
        bool same =
            std::equal(flash.begin() + region.offset, flash.begin() + region.offset + region.size,
                       capsule.begin() + board::kCapsuleHeaderSize + region.offset);
        EXPECT_EQ(same, !changed) << region.name;
    }
}

TEST_F(BoardsimFlash, EachBrokenKindIsWrittenAndRefusedByTheFirmwareCheck) {
    // The number is the header offset to compare with a valid capsule. Zero switches that
    // comparison off, so "guid" and "integrity" rest on the verdict alone.
    const std::pair<const char*, uint32_t> kinds[] = {{"guid", 0},        {"header-size", 16},
                                                      {"image-size", 24}, {"image-offset", 28},
                                                      {"integrity", 0},   {"unsigned", 0x24}};
    for (const auto& [kind, field] : kinds) {
        SCOPED_TRACE(kind);
        auto run = Boardsim(std::string("make-capsule '") + dir_ + "/broken.cap' --broken " + kind);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto capsule = File("broken.cap");
        EXPECT_NE(board::CheckCapsule(capsule, board::BuiltInCapsuleKey()),
                  board::CapsuleVerdict::Accepted);
        if (field) {
            auto valid =
                board::WrapFlashImage(*board::RunningFirmwareImage({}), board::BuiltInCapsuleKey());
            // At least one of the two bytes at the offset must differ, for example bytes 24 and 25
            // for "image-size".
            EXPECT_NE(std::memcmp(valid.data() + field, capsule.data() + field, 2), 0);
        }
    }
    auto run = Boardsim("make-capsule '" + dir_ + "/x.cap' --broken nonsense");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--broken nonsense"), std::string::npos);
    EXPECT_EQ(Boardsim("make-capsule '" + dir_ + "/x.cap' --change FV_BB_AFTER_MEMORY").exitCode,
              2);
}

TEST_F(BoardsimFlash, DumpOfARegionAndTheLayoutListing) {
    ASSERT_EQ(Boardsim("flash dump '" + dir_ + "/bb.img' --region FV_BB").exitCode, 0);
    auto bb = File("bb.img");
    const auto& running = *board::RunningFirmwareImage({});
    ASSERT_EQ(bb.size(), 0x100000u);
    // The region starts at 0x1F00000 and is 0x100000 long, so it ends exactly at 0x2000000.
    EXPECT_TRUE(std::equal(bb.begin(), bb.end(), running.begin() + 0x1F00000));
    // The profile has not been written yet, so this run covers a missing file; the same command
    // succeeds once it exists.
    auto run = RunTool(BOARDSIM_TOOL, "--board '" + dir_ + "/p.json' flash regions");
    EXPECT_EQ(run.exitCode, 2) << "an unreadable profile";
    std::FILE* profile = std::fopen((dir_ + "/p.json").c_str(), "w");
    std::fputs(R"({"flash": {"image": {"broken_volumes": ["FV_MAIN"]}}})", profile);
    // Closing flushes the buffered text, which the tool's process could otherwise find incomplete.
    std::fclose(profile);
    run = RunTool(BOARDSIM_TOOL, "--board '" + dir_ + "/p.json' flash regions");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The padding is part of the searched text, so a changed column width fails here too.
    EXPECT_NE(run.out.find("FV_MAIN                       0x12D0000  0x09F0000  broken"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("FV_BB                         0x1F00000  0x0100000  intact"),
              std::string::npos);
}

}  // namespace
