// The block writer's numbers on the simulated flash: the counter, the reports and the flash
// requests of equal regions, one-block ranges and blocks that need retries.
#include <gtest/gtest.h>

#include <vector>

#include "acpi.h"
#include "block_writer.h"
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

TEST_F(BlockWriterTest, OneBlockRangeIsWrittenWithoutPreCheck) {
    Start();
    KLFX_block_count = 10;
    // Below 16 MiB the flash is read with the read request, which shows in the log.
    writer_->WriteRange(0x710000, image_.data() + 0x710000, 0x1000);
    // The data equals the flash, yet the block is erased, written and read back: a range of one
    // block consists of its last block, and that one is not compared first.
    EXPECT_EQ(SmiSequence(), (std::vector<uint8_t>{0x22, 0x23, 0x21}));
    EXPECT_EQ(KLFX_block_count, 9u);

    // Two equal blocks: the first is compared and skipped, the last is always written.
    Log().Clear();
    writer_->WriteRange(0x710000, image_.data() + 0x710000, 0x2000);
    // The leading read is the comparison that lets the first block be skipped; the other three
    // requests belong to the second block.
    EXPECT_EQ(SmiSequence(), (std::vector<uint8_t>{0x21, 0x22, 0x23, 0x21}));
    // The skipped block counts as well: 9 less 2.
    EXPECT_EQ(KLFX_block_count, 7u);
}

TEST_F(BlockWriterTest, RetriesLeaveTheCounterWhereAnImmediateSuccessWould) {
    struct Case {
        json overlay;
        // Number of write requests expected until the block holds its data. The weak block needs
        // six.
        size_t writes;
    } cases[] = {
        {nullptr, 1},
        {json{{"flash_services", {{"weak_blocks", json::array({json::array({"0x12D0000", 6})})}}}},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes);
        Start(c.overlay);
        std::vector<uint8_t> block(0x1000, 0x3C);
        KLFX_block_count = 100;
        writer_->WriteRange(0x12D0000, block.data(), 0x1000);
        // The counter drops by one for the block, not by one for each attempt.
        EXPECT_EQ(KLFX_block_count, 99u);
        const auto smis = SmiSequence();
        EXPECT_EQ(static_cast<size_t>(std::count(smis.begin(), smis.end(), 0x23)), c.writes);
        // The final content is checked too, since the right number of attempts alone would not
        // prove that the last one took.
        EXPECT_EQ(Board().Find<board::SpiFlash>()->Read(0x12D0000, 0x1000), block);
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
