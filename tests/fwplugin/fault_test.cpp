// Flash that does not take an update, as the board shows it: every fault the chip can have
// ends in a failure naming the block and its region, with the variable store written back
// and the board's own "SICF" records kept, and a read cycle that never ends fails the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "board/spi_flash.h"
#include "plugin_fixture.h"

namespace {

using nlohmann::json;
using testing_support::PluginTest;

constexpr uint32_t kImage = 0x1000;  // image offset inside a capsule
constexpr uint32_t kNeverExtension = 0x4000;
constexpr uint32_t kFlashFailed = 0x80001001;
constexpr uint32_t kNvram = 0x1000000, kNvramBoth = 0x60000;
constexpr uint32_t kSicfArea = 0x1064000, kSicfAreaSize = 0x4000;
constexpr uint32_t kMrRom = 0x1CC0000;

bool SameBytes(const std::vector<uint8_t>& a, uint32_t aAt, const std::vector<uint8_t>& b,
               uint32_t bAt, uint32_t length) {
    return std::memcmp(a.data() + aAt, b.data() + bAt, length) == 0;
}

std::string NotHeld(uint32_t block, const char* region) {
    return fmt::format("Flash write failed: block 0x{:08X} of {} does not hold the new image.",
                       block, region);
}

// The records of a "SICF" area: tag and bytes of each, in order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SicfRecords(
    const std::vector<uint8_t>& flash) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    const uint8_t* area = flash.data() + kSicfArea;
    for (uint32_t at = 8; at + 8 <= kSicfAreaSize;) {
        std::string tag(reinterpret_cast<const char*>(area + at), 4);
        if (tag == std::string(4, '\xFF'))
            break;
        const uint32_t length = le::Get24(area + at + 4);
        if (at + 8 + length > kSicfAreaSize)
            break;
        out.emplace_back(tag, std::vector<uint8_t>(area + at + 8, area + at + 8 + length));
        at += 8 + ((length + 3) & ~3u);
    }
    return out;
}

class Faults : public PluginTest {
  protected:
    void Begin(const json& overlay) {
        Restart(overlay);
        CallerId() = 0x0102;
        CollectProgress();
    }
    // A capsule that changes `region` only.
    std::vector<uint8_t> CapsuleChanging(const char* region) {
        board::CapsuleRequest request;
        request.changedRegions = {region};
        return MakeCapsule(request);
    }
    // The counter the tool saw with the last write request to `address` (a region counted
    // off as already equal repeats the previous record with the counter going down).
    uint32_t CountAtLastWriteTo(uint32_t address) {
        const auto& reports = testing_support::ProgressReports();
        uint32_t count = 0;
        for (size_t i = 0; i < reports.size(); ++i) {
            const bool repeat = i > 0 && reports[i].record == reports[i - 1].record &&
                                reports[i].blockCount <= reports[i - 1].blockCount;
            if (!repeat && reports[i].Command() == 0x23 && reports[i].Address() == address)
                count = reports[i].blockCount;
        }
        return count;
    }
};

TEST_F(Faults, EveryKindOfBlockFaultFailsTheUpdateAndKeepsStoreAndRecords) {
    const std::string block = fmt::format("0x{:X}", kMrRom);
    struct Case {
        const char* name;
        json flashServices;
        uint32_t failedBlock;
        const char* region;
    } cases[] = {
        {"write fails", {{"write_fail_blocks", {block}}}, kMrRom, "FV_US_MR_ROM"},
        {"write lost", {{"lost_write_blocks", {block}}}, kMrRom, "FV_US_MR_ROM"},
        {"weak past the retries",
         {{"weak_blocks", json::array({json::array({block, 30})})}},
         kMrRom,
         "FV_US_MR_ROM"},
        {"erase fails", {{"erase_fail_blocks", {block}}}, kMrRom, "FV_US_MR_ROM"},
        {"protected",
         {{"protected_ranges", json::array({json::array({block, "0x10000"})})}},
         kMrRom,
         "FV_US_MR_ROM"},
        // Every request fails: the store is never erased, and "FV_US_MAIN" (written with its
        // signature blanked) is the first block that differs.
        {"every request fails", nullptr, 0x1290000, "FV_US_MAIN"},
    };
    const json everyRequestFails = {
        {"devices", {{"flash_services", {{"probability", 1.0}, {"seed", 3}}}}}};
    const std::vector<uint8_t> capsuleOfMrRom = CapsuleChanging("FV_US_MR_ROM");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(c.flashServices.is_null() ? json{{"faults", everyRequestFails}}
                                        : json{{"flash_services", c.flashServices}});
        const std::vector<uint8_t> before = FlashContents();
        std::vector<uint8_t> capsule = capsuleOfMrRom;
        EXPECT_EQ(ValidateAndUpdate(capsule, kNeverExtension), kFlashFailed);
        EXPECT_EQ(Message(), NotHeld(c.failedBlock, c.region));
        // The counter stays where the failing block left it.
        EXPECT_GT(BlockCount(), 0u);
        EXPECT_EQ(BlockCount(), CountAtLastWriteTo(c.failedBlock));
        const std::vector<uint8_t> after = FlashContents();
        EXPECT_TRUE(SameBytes(after, kNvram, before, kNvram, kNvramBoth)) << "variable store";
        EXPECT_TRUE(SameBytes(after, kSicfArea, before, kSicfArea, kSicfAreaSize)) << "SICF";
        // The store was written back and the session closed; no signature, no success POST
        // code, and CMOS keeps the in-progress mark for the firmware.
        const auto post = PortWrites(0x80);
        EXPECT_NE(std::find(post.begin(), post.end(), 0xFB), post.end());
        EXPECT_EQ(std::find(post.begin(), post.end(), 0xFC), post.end());
        EXPECT_EQ(std::find(post.begin(), post.end(), 0xFF), post.end());
        EXPECT_EQ(Cmos(0x6E), 0x5A);
        const auto smis = Log().Filter({board::AccessKind::Smi});
        ASSERT_FALSE(smis.empty());
        EXPECT_EQ(smis.back().value, 0x24u);
    }
}

TEST_F(Faults, BoardRecordsSurviveAFailedSicfWriteAndAHealthyRerun) {
    // The "SICF" area's first block erases but never takes a write: the update fails with
    // the area erased, and the board's records are only in the staged copy.
    Begin(json{{"flash_services", {{"write_fail_blocks", {"0x1064000"}}}}});
    const auto running = SicfRecords(FlashContents());
    ASSERT_EQ(running.size(), 4u);
    const std::vector<uint8_t> newBackup = CapsuleChanging("FV_BACKUP");
    std::vector<uint8_t> capsule = newBackup;
    EXPECT_EQ(ValidateAndUpdate(capsule, kNeverExtension), kFlashFailed);
    EXPECT_EQ(Message(), NotHeld(kSicfArea, "SICF"));
    const std::vector<uint8_t> failed = FlashContents();
    EXPECT_TRUE(SicfRecords(failed).empty());

    // The same board, healthy again, with what the failed run left in its flash.
    Begin(json());
    Board().Find<board::SpiFlash>()->Replace(failed);
    capsule = newBackup;
    ASSERT_EQ(ValidateAndUpdate(capsule, kNeverExtension), 0u);
    const auto merged = SicfRecords(FlashContents());
    ASSERT_EQ(merged.size(), 4u);
    // Product key, MAC address and SSID as the running firmware had them, then the new
    // build's own "SICF" record.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> expected;
    for (const auto& record : running)
        if (record.first != "SICF")
            expected.push_back(record);
    expected.push_back(
        SicfRecords(std::vector<uint8_t>(newBackup.begin() + kImage, newBackup.end()))[1]);
    EXPECT_EQ(merged, expected);
    // The staging block is erased again.
    const std::vector<uint8_t> flash = FlashContents();
    EXPECT_TRUE(std::all_of(flash.begin() + kSicfArea + 0x3000, flash.begin() + kSicfArea + 0x4000,
                            [](uint8_t b) { return b == 0xFF; }));
}

// Any single failed request of an update that touches the "SICF" area, erase or write, once
// or for good, followed by a healthy update: the board's records are all there.
TEST_F(Faults, BoardRecordsSurviveAnySingleFailedSicfRequestAndAHealthyRerun) {
    struct Case {
        const char* knob;
        json value;
    };
    std::vector<Case> cases;
    for (const char* block : {"0x1064000", "0x1065000", "0x1066000", "0x1067000"}) {
        cases.push_back({"erase_fail_blocks", json::array({block})});
        cases.push_back({"write_fail_blocks", json::array({block})});
    }
    // The first block is written once; the last one twice (the staged records, then the area).
    for (const char* knob : {"erase_fail_once", "write_fail_once"}) {
        cases.push_back({knob, json::array({json::array({"0x1064000", 1})})});
        cases.push_back({knob, json::array({json::array({"0x1067000", 1})})});
        cases.push_back({knob, json::array({json::array({"0x1067000", 2})})});
    }
    const std::vector<uint8_t> newBackup = CapsuleChanging("FV_BACKUP");
    const auto newRecord =
        SicfRecords(std::vector<uint8_t>(newBackup.begin() + kImage, newBackup.end()))[1];
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.knob, c.value.dump()));
        Begin(json{{"flash_services", {{c.knob, c.value}}}});
        const auto running = SicfRecords(FlashContents());
        ASSERT_EQ(running.size(), 4u);
        std::vector<uint8_t> capsule = newBackup;
        ValidateAndUpdate(capsule, kNeverExtension);  // fails, or succeeds on a retry
        const std::vector<uint8_t> failed = FlashContents();

        Begin(json());
        Board().Find<board::SpiFlash>()->Replace(failed);
        capsule = newBackup;
        ASSERT_EQ(ValidateAndUpdate(capsule, kNeverExtension), 0u);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> expected;
        for (const auto& record : running)
            if (record.first != "SICF")
                expected.push_back(record);
        expected.push_back(newRecord);
        EXPECT_EQ(SicfRecords(FlashContents()), expected);
    }
}

TEST_F(Faults, FailedSicfWritePutsTheRunningAreaBack) {
    // The first write of the area's first block is lost, the later ones hold: the update
    // fails only if every attempt is lost, so make the block weak past the retries for the new
    // data but not for the put-back.
    Begin(
        json{{"flash_services", {{"weak_blocks", json::array({json::array({"0x1064000", 22})})}}}});
    const std::vector<uint8_t> before = FlashContents();
    std::vector<uint8_t> capsule = CapsuleChanging("FV_BACKUP");
    EXPECT_EQ(ValidateAndUpdate(capsule, kNeverExtension), kFlashFailed);
    EXPECT_EQ(Message(), NotHeld(kSicfArea, "SICF"));
    EXPECT_TRUE(SameBytes(FlashContents(), kSicfArea, before, kSicfArea, kSicfAreaSize));
}

TEST_F(Faults, ReadCycleThatNeverEndsFailsTheReadWithItsAddress) {
    // Five 64-byte cycles complete, the sixth never does.
    Begin(json{{"spi_controller", {{"hang_after_cycles", 5}}}});
    std::vector<uint8_t> buffer(0x2000000, 0xA5);
    uint32_t size = 0x2000000;
    EXPECT_EQ(GetImage(buffer.data(), &size), 0x80000020u);
    EXPECT_EQ(Message(),
              "Flash read failed: the SPI controller did not finish the read at 0x00700140 "
              "(FV_BIOS_RECOVERY_PATH).");
    EXPECT_EQ(size, 0x2000000u);
    // The upper half was never copied, and the shell was released: what stays is what the
    // kept secure-flash lookup holds after a healthy read too (the FADT copy).
    EXPECT_EQ(buffer[0x1000000], 0xA5);
    EXPECT_EQ(Board().Memory().LiveAllocations(), 1u);
}

TEST_F(Faults, ReadCycleThatNeverEndsFailsTheUpdateAndTheStoreIsWrittenBack) {
    // The extension compare is the update's first controller read.
    Begin(json{{"spi_controller", {{"hang_after_cycles", 0}}}});
    const std::vector<uint8_t> before = FlashContents();
    std::vector<uint8_t> capsule = CapsuleChanging("FV_US_MR_ROM");
    EXPECT_EQ(ValidateAndUpdate(capsule, 0), kFlashFailed);
    EXPECT_EQ(Message(),
              "Flash read failed: the SPI controller did not finish the read at 0x00710000 "
              "(FV_MAIN_EXTENDED).");
    const std::vector<uint8_t> after = FlashContents();
    EXPECT_TRUE(SameBytes(after, kNvram, before, kNvram, kNvramBoth));
    // Step 4 erased the store; it was written back.
    EXPECT_EQ(Smis(0x22).size(), 96u + 18u);
    EXPECT_TRUE(after == before);
}

}  // namespace
