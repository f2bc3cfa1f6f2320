// The seeded fault soak: updates on boards whose flash fails at random (1 %, 5 %, 20 % of
// the requests), has weak blocks (some within the retries, some past them) and blocks whose
// writes are lost. Every run must end either in success with the flash holding the image, or
// in a failure the plug-in reports; either way the variable store and the board's records are
// intact and nothing outside the parts the sequence may write has changed. The one figure
// that must stay 0 is a success over a wrong image.
//
// SOAK_SEEDS (default 60) and SOAK_FIRST_SEED (default 1) choose the seeds; scripts/soak runs
// thousands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "board/spi_flash.h"
#include "plugin_fixture.h"

namespace {

using nlohmann::json;
using testing_support::PluginTest;

constexpr uint32_t kImage = 0x1000;
constexpr uint32_t kBlock = 0x1000;
constexpr uint32_t kSicfArea = 0x1064000, kSicfAreaSize = 0x4000, kStaging = 0x3000;
constexpr uint32_t kBackup = 0x1060000, kBackupSize = 0x10000;
constexpr uint32_t kNvram = 0x1000000, kNvramBoth = 0x60000;
constexpr uint32_t kWritableStart = 0x1000000;  // with the extension never written
constexpr uint32_t kNeverExtension = 0x4000;

struct Region {
    const char* name;
    uint32_t offset;
    uint32_t size;
};
// Small regions the soak's capsules change, so that a run costs a fraction of a second.
constexpr Region kChanged[] = {{"FV_US_MR_ROM", 0x1CC0000, 0x10000},
                               {"FV_FSP_T", 0x1EF0000, 0x10000},
                               {"FV_BACKUP", 0x1060000, 0x10000},
                               {"FV_US_MAIN", 0x1290000, 0x40000}};
constexpr double kProbabilities[] = {0.01, 0.05, 0.2};

uint64_t Draw(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 0)) : fallback;
}

// The board's own records of the "SICF" area (every record but "SICF"), from the area, or
// from the staged block when the area holds none.
std::vector<std::string> BoardRecords(const std::vector<uint8_t>& flash) {
    auto walk = [&](uint32_t base, uint32_t size) {
        std::vector<std::string> records;
        const uint8_t* area = flash.data() + base;
        for (uint32_t at = 8; at + 8 <= size;) {
            const std::string tag(reinterpret_cast<const char*>(area + at), 4);
            if (tag == std::string(4, '\xFF'))
                break;
            const uint32_t length = le::Get24(area + at + 4);
            if (at + 8 + length > size)
                break;
            if (tag != "SICF")
                records.push_back(
                    tag + std::string(reinterpret_cast<const char*>(area + at + 8), length));
            at += 8 + ((length + 3) & ~3u);
        }
        return records;
    };
    auto records = walk(kSicfArea, kSicfAreaSize);
    return records.empty() ? walk(kSicfArea + kStaging, kBlock) : records;
}

bool Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t at,
          uint32_t length, uint32_t bAt) {
    return std::memcmp(a.data() + at, b.data() + bAt, length) == 0;
}

class Soak : public PluginTest {};

TEST_F(Soak, EveryRunEndsInTheImageOrAReportedFailureWithStoreAndRecordsKept) {
    const unsigned seeds = EnvNumber("SOAK_SEEDS", 60);
    const unsigned first = EnvNumber("SOAK_FIRST_SEED", 1);
    std::vector<std::vector<uint8_t>> capsules;
    for (const Region& region : kChanged) {
        board::CapsuleRequest request;
        request.changedRegions = {region.name};
        capsules.push_back(MakeCapsule(request));
    }
    unsigned successes = 0, failures = 0, wrongImages = 0;
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        uint64_t state = seed;
        const size_t which = Draw(state) % std::size(kChanged);
        const Region& changed = kChanged[which];
        const double probability = kProbabilities[Draw(state) % std::size(kProbabilities)];
        // A weak block among the first (used) blocks of the changed region, or the "SICF"
        // area's first block, within the retries (up to 21 writes) or past them; now and then
        // a block whose writes are all lost.
        const uint32_t firstWritten =
            std::string(changed.name) == "FV_BACKUP" ? kSicfArea : changed.offset;
        const uint32_t blocks = 4;
        const uint32_t weakBlock = firstWritten + (Draw(state) % blocks) * kBlock;
        const uint64_t weakWrites = 2 + Draw(state) % 28;
        json faults = {
            {"weak_blocks",
             json::array({json::array({fmt::format("0x{:X}", weakBlock), weakWrites})})}};
        if (Draw(state) % 4 == 0) {
            const uint32_t lost = firstWritten + (Draw(state) % blocks) * kBlock;
            faults["lost_write_blocks"] = {fmt::format("0x{:X}", lost)};
        }
        SCOPED_TRACE(fmt::format("seed {} region {} p {} weak 0x{:X} x{}", seed, changed.name,
                                 probability, weakBlock, weakWrites));
        Restart(json{
            {"flash_services", faults},
            {"faults",
             {{"devices", {{"flash_services", {{"probability", probability}, {"seed", seed}}}}}}}});
        CallerId() = 0x0102;
        CollectProgress();
        const std::vector<uint8_t> before = FlashContents();
        std::vector<uint8_t> capsule = capsules[which];
        const uint32_t result = ValidateAndUpdate(capsule, kNeverExtension);
        const std::vector<uint8_t> after = FlashContents();

        // Nothing below the upper half, nor outside the "SICF" area of "FV_BACKUP", changed.
        EXPECT_TRUE(Same(after, before, 0, kWritableStart, 0));
        EXPECT_TRUE(Same(after, before, kBackup, kSicfArea - kBackup, kBackup));
        const uint32_t sicfEnd = kSicfArea + kSicfAreaSize;
        EXPECT_TRUE(Same(after, before, sicfEnd, kBackup + kBackupSize - sicfEnd, sicfEnd));
        // The variable store and the board's records are the running firmware's.
        EXPECT_TRUE(Same(after, before, kNvram, kNvramBoth, kNvram));
        EXPECT_EQ(BoardRecords(after), BoardRecords(before));
        if (result == 0) {
            ++successes;
            // The flash holds what the plug-in wrote (the capsule's image with the board's
            // records merged in) wherever the sequence writes.
            bool holds = true;
            for (uint32_t at = kWritableStart; at < 0x2000000; at += kBlock) {
                const bool backupOutsideSicf = at >= kBackup && at < kBackup + kBackupSize &&
                                               !(at >= kSicfArea && at < sicfEnd);
                if (!backupOutsideSicf)
                    holds = holds && Same(after, capsule, at, kBlock, kImage + at);
            }
            if (!holds)
                ++wrongImages;
            EXPECT_TRUE(holds) << "success over a wrong image";
        } else {
            ++failures;
            EXPECT_EQ(result, 0x80001001u);
            EXPECT_NE(Message().find("Flash write failed: block 0x"), std::string::npos)
                << Message();
        }
    }
    std::printf(
        "soak: %u runs from seed %u: %u succeeded, %u failed visibly, %u successes over "
        "a wrong image\n",
        seeds, first, successes, failures, wrongImages);
    EXPECT_EQ(wrongImages, 0u);
}

}  // namespace
