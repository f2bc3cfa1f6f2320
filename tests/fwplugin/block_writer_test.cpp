// The block writer's numbers on the simulated flash: the counter, the reports and the flash
// requests of equal regions, one-block ranges and blocks that need retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "acpi.h"
#include "block_writer.h"
#include "board/flash_services.h"
#include "board/spi_flash.h"
#include "board_fixture.h"
#include "data_exports.h"
#include "driver_shell.h"
#include "flash_requests.h"

namespace {

using board::AccessKind;
using nlohmann::json;

// A global, because the callback is a plain function handed over as an address and has no object
// to count in.
int g_reports = 0;
void CountReport(const uint8_t*) {
    ++g_reports;
}

// Fixture that builds the driver stack in layers: secure flash service, shell, requests and
// finally the writer, each holding on to the one before. Tests call Start themselves, because the
// board profile has to be chosen before the stack is set up on it.
class BlockWriterTest : public testing_support::BoardTest {
  protected:
    void Start(const json& overlay = nullptr) {
        Reset(overlay);
        hal::ForgetAcpiDiscovery();
        secureFlash_ = std::make_unique<fwplugin::SecureFlashService>();
        shell_ = std::make_unique<fwplugin::DriverShell>(*secureFlash_);
        ASSERT_EQ(shell_->SetUp(), 0u);
        session_.flags = 0;
        session_.callback = reinterpret_cast<uintptr_t>(&CountReport);
        requests_ = std::make_unique<fwplugin::FlashRequests>(*shell_, session_);
        writer_ = std::make_unique<fwplugin::BlockWriter>(*requests_);
        // A copy of the current flash content, so writing from it means equal data unless a test
        // supplies its own block.
        image_ = Board().Find<board::SpiFlash>()->ReadAll();
        // The firmware takes erases and writes only inside a flash session.
        requests_->Begin();
        // Cleared last, so that neither the setup nor the opening of the session shows in the
        // reports and requests a test counts.
        g_reports = 0;
        Log().Clear();
    }
    void TearDown() override {
        // Taken down in the reverse order of construction, since the later objects use the earlier
        // ones.
        writer_.reset();
        requests_.reset();
        shell_.reset();
        secureFlash_.reset();
    }
    std::vector<uint8_t> SmiSequence() {
        std::vector<uint8_t> out;
        // The SMI value names the request: in these tests 0x21 reads, 0x22 erases and 0x23 writes.
        for (const auto& a : Log().Filter({AccessKind::Smi}))
            out.push_back(static_cast<uint8_t>(a.value));
        return out;
    }
    std::unique_ptr<fwplugin::SecureFlashService> secureFlash_;
    std::unique_ptr<fwplugin::DriverShell> shell_;
    fwplugin::UpdateSession session_;
    std::unique_ptr<fwplugin::FlashRequests> requests_;
    std::unique_ptr<fwplugin::BlockWriter> writer_;
    std::vector<uint8_t> image_;
};

TEST_F(BlockWriterTest, EqualRegionCountsOffItsBlocksWithOneMoreReport) {
    Start();
    KLFX_block_count = 1000;
    writer_->WriteRegion(image_.data(), "FV_US_MR_ROM");  // 16 blocks, equal to the flash
    EXPECT_EQ(KLFX_block_count, 1000u - 16u);
    // Sixteen blocks give one report each, and one more is made for the region, 17 in all.
    EXPECT_EQ(g_reports, 17);
    EXPECT_TRUE(SmiSequence().empty());
    // An unknown name does nothing at all.
    writer_->WriteRegion(image_.data(), "FV_BB_AFTER_MEMORY");
    EXPECT_EQ(KLFX_block_count, 1000u - 16u);
    EXPECT_EQ(g_reports, 17);
}

// Start state (the board's flash and its fault knobs), the range written and what the image
// holds there, and the operations the firmware sees: its requests in order, the block
// counter after them (from 100), whether the writer gives up, and the flash afterwards.
TEST_F(BlockWriterTest, RangesAreWrittenVerifiedAndRetriedAsTheFlashAnswers) {
    constexpr uint8_t kRead = board::kSmiFlashRead;
    constexpr uint8_t kErase = board::kSmiFlashErase;
    constexpr uint8_t kWrite = board::kSmiFlashWrite;
    enum class Image : uint8_t {
        Flash,        // the flash's own bytes
        Pattern,      // every byte 0x3C
        HeaderByte,   // the flash's bytes with the volume header's first byte set to 0xFF
    };
    struct Case {
        const char* what;
        json overlay;
        uint32_t address;
        uint32_t length;
        Image image;
        std::vector<uint8_t> smis;
        uint32_t blockCount;
        bool fails;
    };
    // erase + write, `n` times
    auto attempts = [&](int n) {
        std::vector<uint8_t> out;
        for (int i = 0; i < n; ++i) out.insert(out.end(), {kErase, kWrite});
        return out;
    };
    const json weak = {{"weak_blocks", json::array({json::array({"0x12D0000", 6})})}};
    const json dead = {{"weak_blocks", json::array({json::array({"0x12D0000", 1000})})}};
    const json eraseFails = {{"erase_fail_blocks", json::array({"0x12D0000"})}};
    const std::vector<uint8_t> writeOnce = attempts(1);
    const std::vector<uint8_t> sixTimes = attempts(6);
    // One attempt and the 20 retries the writer allows a block.
    const std::vector<uint8_t> twentyOneTimes = attempts(21);
    const Case cases[] = {
        // Below 16 MiB the flash is read back with the read request: a one-block range is
        // written without a pre-check.
        {"one block below 16 MiB", nullptr, 0x710000, 0x1000, Image::Flash,
         {kErase, kWrite, kRead}, 99, false},
        // Two equal blocks: the first is compared and skipped, the last is always written.
        {"two equal blocks", nullptr, 0x710000, 0x2000, Image::Flash,
         {kRead, kErase, kWrite, kRead}, 98, false},
        {"a new block above 16 MiB", nullptr, 0x12D0000, 0x1000, Image::Pattern, writeOnce, 99,
         false},
        // Retries leave the counter where an immediate success would.
        {"a weak block takes on the sixth write", {{"flash_services", weak}}, 0x12D0000, 0x1000,
         Image::Pattern, sixTimes, 99, false},
        {"a block that never takes", {{"flash_services", dead}}, 0x12D0000, 0x1000,
         Image::Pattern, twentyOneTimes, 99, true},
        // The erase fails, so programming keeps the old header byte: the verification skips
        // the volume header and finds the rest written.
        {"only the volume header differs", {{"flash_services", eraseFails}}, 0x12D0000, 0x1000,
         Image::HeaderByte, writeOnce, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.overlay);
        std::vector<uint8_t> data(image_.begin() + c.address,
                                  image_.begin() + c.address + c.length);
        if (c.image == Image::Pattern)
            std::fill(data.begin(), data.end(), 0x3C);
        if (c.image == Image::HeaderByte) {
            ASSERT_NE(data[0], 0xFF);
            data[0] = 0xFF;
        }
        KLFX_block_count = 100;
        const fwplugin::FlashOutcome outcome = writer_->WriteRange(c.address, data.data(), c.length);
        EXPECT_EQ(SmiSequence(), c.smis);
        EXPECT_EQ(KLFX_block_count, c.blockCount);
        ASSERT_EQ(outcome.has_value(), c.fails);
        const auto flash = Board().Find<board::SpiFlash>()->Read(c.address, c.length);
        if (c.fails) {
            EXPECT_EQ(outcome->kind, fwplugin::FlashFault::Kind::BlockNotWritten);
            EXPECT_EQ(outcome->address, c.address);
        } else if (c.image == Image::HeaderByte) {
            EXPECT_EQ(flash[0], image_[c.address]) << "the old header byte stays";
            EXPECT_TRUE(std::equal(flash.begin() + 1, flash.end(), data.begin() + 1));
        } else {
            EXPECT_EQ(flash, data);
        }
    }
}

TEST_F(BlockWriterTest, ValidateOnlyCountsBlocksAndSendsNothing) {
    Start();
    // Set after the requests object was built from this session, which has to honour the change
    // from here on.
    session_.flags = fwplugin::UpdateFlags::kValidateOnly;
    KLFX_block_count = 0;
    writer_->WriteRange(0x1064000, image_.data() + 0x1064000, 0x4000);
    writer_->WriteRegion(image_.data(), "FV_MAIN");
    requests_->Write(0x1290028, 4, image_.data() + 0x1290028, 0);
    // In this mode the counter runs upward from 0: 0x4000 bytes are 4 blocks, FV_MAIN has 2544,
    // and a write of 4 bytes still counts as 1, so 2549.
    EXPECT_EQ(KLFX_block_count, 4u + 2544u + 1u);
    // Opening, erasing and closing are silent in this mode as well, so the log must still be empty
    // afterwards.
    requests_->Begin();
    requests_->Erase(0x1000000, 0x1000);
    requests_->End();
    EXPECT_TRUE(SmiSequence().empty());
    EXPECT_EQ(g_reports, 0);
}

}  // namespace
