// Updates as the board sees them: the write sequence with its POST codes and CMOS bytes, the
// flags, what ends up in the flash, the progress reports, the image read and the pre-checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "board/cmos.h"
#include "board/flash_layout.h"
#include "board/flash_services.h"
#include "board/guid.h"
#include "board/spi_flash.h"
#include "board/variable_store.h"
#include "plugin_fixture.h"

namespace {

using board::AccessKind;
using nlohmann::json;
using testing_support::PluginTest;
using testing_support::ProgressCollector;
using testing_support::ProgressReports;

constexpr uint32_t kImage = 0x1000;  // image offset inside a capsule

// The board's flash layout names the region of an address; the "SICF" area and the part of
// "FV_MAIN_EXTENDED" the firmware uses are counted apart.
std::string RegionOf(uint32_t address) {
    if (address >= board::kSicfAreaOffset &&
        address < board::kSicfAreaOffset + board::kSicfAreaSize)
        return "SICF";
    if (address >= board::kMainExtensionOffset &&
        address < board::kMainExtensionOffset + board::kMainExtensionSize)
        return "extension";
    for (const auto& r : board::kFlashLayout) {
        if (address >= r.offset && address < r.offset + r.size)
            return std::string(r.name);
    }
    return "?";
}

// The reports of new requests: a block or region found already holding the new data repeats
// the previous record instead.
std::vector<testing_support::ProgressReport> Requests() {
    std::vector<testing_support::ProgressReport> out;
    for (size_t i = 0; i < ProgressReports().size(); ++i) {
        if (i > 0 && ProgressReports()[i].record == ProgressReports()[i - 1].record &&
            ProgressReports()[i].blockCount <= ProgressReports()[i - 1].blockCount)
            continue;
        out.push_back(ProgressReports()[i]);
    }
    return out;
}
size_t CountRequests(uint8_t command, const std::string& region = "") {
    size_t n = 0;
    for (const auto& r : Requests())
        if (r.Command() == command && (region.empty() || RegionOf(r.Address()) == region))
            ++n;
    return n;
}

bool SameBytes(const std::vector<uint8_t>& a, uint32_t aAt, const std::vector<uint8_t>& b,
               uint32_t bAt, uint32_t length) {
    return std::memcmp(a.data() + aAt, b.data() + bAt, length) == 0;
}

class Update : public PluginTest {
  protected:
    static const std::vector<uint8_t>& TwoRegionCapsule() {
        static std::vector<uint8_t> capsule;
        return capsule;
    }
    void SetUp() override {
        PluginTest::SetUp();
        if (TwoRegionCapsule().empty()) {
            board::CapsuleRequest request;
            request.changedRegions = {"FV_MAIN", "FV_DATA"};
            const_cast<std::vector<uint8_t>&>(TwoRegionCapsule()) = MakeCapsule(request);
        }
        Begin(json());
    }
    void TearDown() override {
        ProgressReports().clear();
        PluginTest::TearDown();
    }
    // A fresh process on a board from `overlay`, with the caller the tool uses by default.
    void Begin(const json& overlay, uint32_t caller = 0x0102) {
        Restart(overlay);
        CallerId() = caller;
        CollectProgress();
    }
    std::set<std::string> RegionsWritten() const {
        std::set<std::string> out;
        for (const auto& r : Requests())
            if (r.Command() == 0x23)
                out.insert(RegionOf(r.Address()));
        return out;
    }
};

TEST_F(Update, ValidationIsADryRunWithPostCodesAndCmos) {
    const std::vector<uint8_t> before = FlashContents();
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(CheckImage(capsule, 0), 0u);
    EXPECT_EQ(PortWrites(0x80), (std::vector<uint8_t>{0xF0, 0xF6, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4,
                                                      0xF5, 0xF8, 0xE1, 0xFA, 0xFB, 0xFC, 0xFF}));
    // CMOS 0x6E marks the update, 0x78 is cleared by the end, 0x6E cleared at the close.
    EXPECT_EQ(PortWrites(0x70), (std::vector<uint8_t>{0x6E, 0x78, 0x6E}));
    EXPECT_EQ(PortWrites(0x71), (std::vector<uint8_t>{0x5A, 0x00, 0x00}));
    for (uint8_t c : {0x20, 0x21, 0x22, 0x23, 0x24}) EXPECT_TRUE(Smis(c).empty()) << int(c);
    EXPECT_TRUE(PortWrites(0xE0).empty());
    EXPECT_EQ(Message(), "Image validation sucessfully completed. ");
    EXPECT_TRUE(FlashContents() == before);
    EXPECT_EQ(Cmos(0x6E), 0u);
}

TEST_F(Update, FullUpdateWritesTheChangedRegionsAndKeepsEverythingElse) {
    const std::vector<uint8_t> before = FlashContents();
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(ValidateAndUpdate(capsule, 0), 0u);
    EXPECT_EQ(validatedCount_, 4565u);
    EXPECT_EQ(Message(), "BIOS update successfully completed. ");
    EXPECT_EQ(BlockCount(), 0u);
    EXPECT_EQ(Cmos(0x6E), 0u);
    EXPECT_EQ(Cmos(0x78), 0u);
    const std::vector<uint8_t> after = FlashContents();

    // Regions the sequence writes hold the image the plug-in handed to the firmware: the
    // capsule's image with the running "BSA_" data and "SICF" records merged in.
    for (const char* name :
         {"FV_MAIN", "FV_DATA", "FV_US_MAIN", "FV_BB", "FV_FSP_S", "FV_FSP_M", "FV_FSP_T",
          "FV_BB_AFTER_MEMORY_WRAPPER", "FV_US_MR_ROM", "NVRAM", "NVRAM_BACKUP"}) {
        const auto r = board::FindFlashRegion(name);
        ASSERT_TRUE(r) << name;
        EXPECT_TRUE(SameBytes(after, r->offset, capsule, kImage + r->offset, r->size)) << name;
    }
    EXPECT_TRUE(SameBytes(after, 0x1064000, capsule, kImage + 0x1064000, 0x4000));
    EXPECT_TRUE(SameBytes(after, 0x710000, capsule, kImage + 0x710000, 0x200000));
    // The new "FV_MAIN" is really new, and the "FV_US_MAIN" signature was restored.
    EXPECT_FALSE(SameBytes(after, 0x12D0000, before, 0x12D0000, 0x9F0000));
    EXPECT_EQ(std::memcmp(after.data() + 0x1290000 + 40, "_FVH", 4), 0);
    // No byte outside the written regions changed; the ME region never does.
    EXPECT_TRUE(SameBytes(after, 0, before, 0, 0x710000));
    EXPECT_TRUE(SameBytes(after, 0x910000, before, 0x910000, 0x6F0000));
    EXPECT_TRUE(SameBytes(after, 0x1060000, before, 0x1060000, 0x4000));
    EXPECT_TRUE(SameBytes(after, 0x1068000, before, 0x1068000, 0x28000));
    // The running firmware's "BSA_" data was carried: the flash keeps it.
    EXPECT_TRUE(SameBytes(after, 0x1291000, before, 0x1291000, 8 + 0x200));

    // Only differing blocks were erased and written, and every request was reported.
    EXPECT_EQ(RegionsWritten(), (std::set<std::string>{"FV_MAIN", "FV_DATA", "SICF", "NVRAM",
                                                       "NVRAM_BACKUP", "FV_US_MAIN"}));
    EXPECT_EQ(Smis(0x20).size(), 1u);
    EXPECT_EQ(Smis(0x24).size(), 1u);
    EXPECT_EQ(Smis(0x23).size(), CountRequests(0x23));
    EXPECT_EQ(Smis(0x22).size(), CountRequests(0x22));
    // Blocks written: the changed regions' differing blocks, the variable store's used
    // blocks, the "SICF" area's last block and the signature.
    EXPECT_EQ(CountRequests(0x23, "FV_MAIN"), CountRequests(0x22, "FV_MAIN"));
    EXPECT_EQ(PortWrites(0xE0).size(), Smis(0x21).size() + Smis(0x22).size() + Smis(0x23).size());
    // Every write request carries the record address in word 1 only.
    for (const auto& a : Smis(0x23)) {
        for (int w : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(a.regs[w], 0u);
    }
}

TEST_F(Update, SecondUpdateOfTheSameCapsuleRewritesOnlyWhatTheSequenceAlwaysWrites) {
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(ValidateAndUpdate(capsule, 0), 0u);
    const std::vector<uint8_t> first = FlashContents();
    capsule = TwoRegionCapsule();
    ASSERT_EQ(ValidateAndUpdate(capsule, 0), 0u);
    EXPECT_TRUE(FlashContents() == first);
    // A full update always erases the variable store (96 blocks) and writes back its used
    // blocks, always writes the last block of a range (the "SICF" area's) and the signature;
    // nothing else is erased or written.
    // Step 4 erases the 96 blocks of the store; its 8 used blocks and its last block are
    // written back in each half; "FV_US_MAIN" is written without its signature (its first
    // block then differs) and its last block always; the signature follows.
    EXPECT_EQ(CountRequests(0x22, "NVRAM") + CountRequests(0x22, "NVRAM_BACKUP"), 96u + 18u);
    EXPECT_EQ(CountRequests(0x22, "SICF"), 1u);
    EXPECT_EQ(CountRequests(0x22, "FV_US_MAIN"), 2u);
    EXPECT_EQ(CountRequests(0x22), 96u + 18u + 1u + 2u);
    EXPECT_EQ(RegionsWritten(),
              (std::set<std::string>{"SICF", "NVRAM", "NVRAM_BACKUP", "FV_US_MAIN"}));
    EXPECT_EQ(CountRequests(0x23, "SICF"), 1u);
    EXPECT_EQ(CountRequests(0x23, "FV_US_MAIN"), 3u);
    EXPECT_EQ(CountRequests(0x23), Smis(0x23).size());
}

TEST_F(Update, FlagsDecideWhatIsWritten) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::set<std::string> written;
        std::vector<uint8_t> post;
    } cases[] = {
        {"partial", 0x100, {"SICF"}, {0xF0, 0xE1, 0xFF}},
        // The store is not erased in a partial update, and already holds the image.
        {"partial with ClearNV", 0x900, {"SICF"}, {0xF0, 0xE1, 0xFA, 0xFB, 0xFF}},
        {"partial with FV_US_MAIN", 0x1100, {"SICF", "FV_US_MAIN"}, {0xF0, 0xFE, 0xE1, 0xFC, 0xFF}},
        {"partial without volume check", 0x2100, {"SICF"}, {0xF0, 0xE1, 0xFF}},
        {"whole FV_BACKUP, partial", 0x500, {}, {0xF0, 0xE2, 0xFF}},
        {"extension never",
         0x4000,
         {"FV_MAIN", "FV_DATA", "SICF", "NVRAM", "NVRAM_BACKUP", "FV_US_MAIN"},
         {0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xE1, 0xFA, 0xFB, 0xFC, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(json());
        std::vector<uint8_t> capsule = TwoRegionCapsule();
        ASSERT_EQ(ValidateAndUpdate(capsule, c.flags), 0u);
        EXPECT_EQ(RegionsWritten(), c.written);
        EXPECT_EQ(PortWrites(0x80), c.post);
        EXPECT_EQ(BlockCount(), 0u);
    }
}

TEST_F(Update, WholeBackupRegionReplacesTheSicfMerge) {
    board::CapsuleRequest request;
    request.changedRegions = {"FV_BACKUP"};
    const std::vector<uint8_t> newBackup = MakeCapsule(request);
    for (uint32_t flags : {0x0u, 0x400u}) {
        SCOPED_TRACE(flags);
        Begin(json());
        const std::vector<uint8_t> before = FlashContents();
        std::vector<uint8_t> capsule = newBackup;
        ASSERT_EQ(ValidateAndUpdate(capsule, flags), 0u);
        const auto post = PortWrites(0x80);
        const auto after = FlashContents();
        EXPECT_EQ(std::count(post.begin(), post.end(), 0xE1), flags ? 0 : 1);
        EXPECT_EQ(std::count(post.begin(), post.end(), 0xE2), flags ? 1 : 0);
        if (flags) {
            // The whole region, as the capsule has it.
            EXPECT_TRUE(SameBytes(after, 0x1060000, newBackup, kImage + 0x1060000, 0x10000));
        } else {
            // Only the "SICF" area, merged; the rest of the region stays as it was.
            EXPECT_TRUE(SameBytes(after, 0x1060000, before, 0x1060000, 0x4000));
            EXPECT_TRUE(SameBytes(after, 0x1068000, before, 0x1068000, 0x8000));
            EXPECT_TRUE(SameBytes(after, 0x1064000, capsule, kImage + 0x1064000, 0x4000));
        }
    }
}

TEST_F(Update, ExtensionGoesBeforeFvMainUnlessAskedAfter) {
    board::CapsuleRequest request;
    request.changedRegions = {"FV_MAIN_EXTENDED"};
    const std::vector<uint8_t> withExtension = MakeCapsule(request);
    for (uint32_t flags : {0x0u, 0x20u}) {
        SCOPED_TRACE(flags);
        Begin(json());
        std::vector<uint8_t> capsule = withExtension;
        ASSERT_EQ(ValidateAndUpdate(capsule, flags), 0u);
        const auto post = PortWrites(0x80);
        const bool before = std::find(post.begin(), post.end(), 0xF6) != post.end();
        const bool after = std::find(post.begin(), post.end(), 0xF7) != post.end();
        EXPECT_EQ(before, flags == 0);
        EXPECT_EQ(after, flags == 0x20);
        EXPECT_TRUE(SameBytes(FlashContents(), 0x710000, capsule, kImage + 0x710000, 0x200000));
    }
}

TEST_F(Update, ClearNvIsSentAlsoDuringValidation) {
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(CheckImage(capsule, 0x800), 0u);
    EXPECT_EQ(Board().Find<board::FlashServices>()->Counts().clearNvRequests, 1u);
    const auto reads = Smis(0x21);
    ASSERT_EQ(reads.size(), 1u);
    // No progress report and no port 0xE0 write for the marker.
    EXPECT_TRUE(PortWrites(0xE0).empty());
}

TEST_F(Update, PartialUpdateRefusesBrokenRunningVolumes) {
    Begin(json{{"flash", {{"image", {{"broken_volumes", {"FV_MAIN"}}}}}}});
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    EXPECT_EQ(CheckImage(capsule, 0x100), 0x80000009u);
    EXPECT_EQ(PluginTest::Update(capsule, 0x100), 0x80000009u);
}

TEST_F(Update, BrokenRunningFvMainTakesTheExtensionAfterIt) {
    Begin(json{{"flash", {{"image", {{"broken_volumes", {"FV_MAIN"}}}}}}});
    board::CapsuleRequest request;
    request.changedRegions = {"FV_MAIN_EXTENDED", "FV_MAIN"};
    std::vector<uint8_t> capsule = MakeCapsule(request);
    ASSERT_EQ(ValidateAndUpdate(capsule, 0), 0u);
    // The validation counts the extension once, after "FV_MAIN".
    EXPECT_EQ(validatedCount_, 4565u);
    const auto post = PortWrites(0x80);
    EXPECT_EQ(std::count(post.begin(), post.end(), 0xF6), 0);
    ASSERT_EQ(std::count(post.begin(), post.end(), 0xF7), 1);
    EXPECT_GT(std::find(post.begin(), post.end(), 0xF7), std::find(post.begin(), post.end(), 0xF8));
    // The new "FV_MAIN" and the new extension are both in the flash.
    const auto after = FlashContents();
    EXPECT_TRUE(SameBytes(after, 0x12D0000, capsule, kImage + 0x12D0000, 0x9F0000));
    EXPECT_TRUE(SameBytes(after, 0x710000, capsule, kImage + 0x710000, 0x200000));
}

TEST_F(Update, RetriedBlocksLeaveTheCounterWhereAnImmediateSuccessWould) {
    // The first block of FV_DATA needs six writes before it holds.
    Begin(
        json{{"flash_services", {{"weak_blocks", json::array({json::array({"0x1090000", 6})})}}}});
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(ValidateAndUpdate(capsule, 0), 0u);
    size_t writes = 0;
    for (const auto& r : Requests())
        if (r.Command() == 0x23 && r.Address() == 0x1090000)
            ++writes;
    EXPECT_EQ(writes, 6u);
    EXPECT_TRUE(SameBytes(FlashContents(), 0x1090000, capsule, kImage + 0x1090000, 0x200000));
    // Counter before each report: the sequence ends at 0 and never wrapped on the way.
    for (const auto& r : ProgressReports()) EXPECT_LE(r.blockCount, validatedCount_);
}

TEST_F(Update, BlockThatNeverHoldsFailsTheUpdateAfterTwentyOneWrites) {
    Begin(json{{"flash_services", {{"write_fail_blocks", {"0x1090000"}}}}});
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    EXPECT_EQ(ValidateAndUpdate(capsule, 0), 0x80001001u);
    size_t writes = 0;
    for (const auto& r : Requests())
        if (r.Command() == 0x23 && r.Address() == 0x1090000)
            ++writes;
    EXPECT_EQ(writes, 21u);
    const auto post = PortWrites(0x80);
    EXPECT_EQ(std::count(post.begin(), post.end(), 0xDD), 21);
    EXPECT_EQ(Message(),
              "Flash write failed: block 0x01090000 of FV_DATA does not hold the new image.");
}

TEST_F(Update, FtmActiveFlagIsSetThroughTheVariableService) {
    // A variable service of the test's own: it decodes the records as the firmware would.
    struct Seen {
        std::u16string name;
        std::vector<uint8_t> guid, data;
        uint32_t attributes = 0, size = 0;
        int sets = 0;
    } seen;
    Board().Smi().Register(0xB2, 0xEF, [&](board::SmiContext& c) {
        auto& m = Board().Memory();
        const uint64_t command = c.regs[4];
        const uint64_t params = m.Read32(command + 4);
        const uint8_t op = m.Read8(command + 1);
        const uint64_t name = m.Read32(params + 16);
        for (uint64_t at = name; m.Read16(at) != 0; at += 2)
            seen.name.push_back(static_cast<char16_t>(m.Read16(at)));
        seen.guid = m.ReadBytes(params, 16);
        seen.attributes = m.Read32(params + 20);
        seen.size = m.Read32(params + 24);
        seen.data = m.ReadBytes(m.Read32(params + 28), seen.size);
        if (op == 3)
            ++seen.sets;
        m.Write8(command, 0);  // handled
    });
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(CheckImage(capsule, 0x8000), 0u);
    EXPECT_EQ(seen.sets, 0);  // never during validation
    capsule = TwoRegionCapsule();
    ASSERT_EQ(PluginTest::Update(capsule, 0x8000), 0u);
    EXPECT_EQ(seen.sets, 1);
    EXPECT_EQ(seen.name, u"FTMActiveFlag");
    EXPECT_EQ(seen.guid, (std::vector<uint8_t>{0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C, 0x86,
                                               0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}));
    EXPECT_EQ(seen.attributes, 7u);
    EXPECT_EQ(seen.data, std::vector<uint8_t>{1});
    // The service's buffers were released with it.
    EXPECT_EQ(Smis(0xEF).size(), 1u);
    EXPECT_EQ(Smis(0xEF)[0].regs[1], 0u);
}

TEST_F(Update, FtmActiveFlagLandsInTheBoardsVariableStore) {
    const auto ftmGuid = board::Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2");
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(ValidateAndUpdate(capsule, 0x8000 | 0x4000), 0u);
    const auto* variable = Board().Find<board::VariableStore>()->Find(u"FTMActiveFlag", ftmGuid);
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->data, std::vector<uint8_t>{1});
    EXPECT_EQ(variable->attributes, 7u);
    // The service's mappings went with it; the firmware published its buffers ("ANVM").
    EXPECT_EQ(Board().Memory().LiveAllocations(), 1u);
}

TEST_F(Update, RecordsRunningPastTheirAreasAreNeverFollowed) {
    // Running firmware with a "SICF" record and a "BSA_" length that run past their areas.
    Begin(json{{"flash", {{"image", {{"sicf_overrun", true}, {"bsa_overrun", true}}}}}});
    const std::vector<uint8_t> before = FlashContents();
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(ValidateAndUpdate(capsule, 0), 0u);
    const std::vector<uint8_t> after = FlashContents();
    // The merged area keeps the running records before the overrunning one, then the image's
    // "SICF" record, then erased bytes.
    const uint8_t* area = after.data() + 0x1064000;
    std::vector<std::string> tags;
    for (uint32_t at = 8; at + 8 <= 0x4000;) {
        std::string tag(reinterpret_cast<const char*>(area + at), 4);
        if (tag == std::string(4, '\xFF'))
            break;
        tags.push_back(tag);
        const uint32_t length = le::Get24(area + at + 4);
        at += 8 + ((length + 3) & ~3u);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"OA3K", "MACA", "SSID", "SICF"}));
    // The running "BSA_" record is not a record: the capsule's own data is written.
    EXPECT_TRUE(SameBytes(after, 0x1291000, capsule, kImage + 0x1291000, 8 + 0x200));

    // A capsule whose own "SICF" record overruns has no record to merge: the area is kept.
    Begin(json());
    board::CapsuleRequest request;
    request.changedRegions = {"FV_BACKUP"};
    request.sicfOverrun = true;
    request.sicfRecord = false;
    std::vector<uint8_t> noRecord = MakeCapsule(request);
    const std::vector<uint8_t> running = FlashContents();
    ASSERT_EQ(ValidateAndUpdate(noRecord, 0), 0u);
    EXPECT_EQ(RegionsWritten().count("SICF"), 0u);
    EXPECT_TRUE(SameBytes(FlashContents(), 0x1064000, running, 0x1064000, 0x4000));
}

TEST_F(Update, ImageReadFillsExactlyTheReadableRanges) {
    std::vector<uint8_t> buffer(0x2000000, 0xA5);
    uint32_t size = 0x1FFFFFF;
    EXPECT_EQ(GetImage(buffer.data(), &size), 0x80000021u);
    EXPECT_EQ(Message(), "Incorrect bios size in DMI.");
    EXPECT_EQ(size, 0x1FFFFFFu);
    EXPECT_TRUE(Log().Entries().empty());

    size = 0x2000000;
    ASSERT_EQ(GetImage(buffer.data(), &size), 0u);
    EXPECT_EQ(size, 0x2000000u);
    EXPECT_EQ(Message(), "Image read successfully completed.");
    const std::vector<uint8_t> flash = FlashContents();
    EXPECT_TRUE(SameBytes(buffer, 0x700000, flash, 0x700000, 0x210000));
    EXPECT_TRUE(SameBytes(buffer, 0x1000000, flash, 0x1000000, 0x1000000));
    const auto untouched = [&](uint32_t at, uint32_t length) {
        return std::all_of(buffer.begin() + at, buffer.begin() + at + length,
                           [](uint8_t b) { return b == 0xA5; });
    };
    EXPECT_TRUE(untouched(0, 0x700000));
    EXPECT_TRUE(untouched(0x910000, 0x6F0000));
    // The firmware publishes the secure-flash buffers ("ASFH"): only the FADT copy of their
    // lookup stays allocated.
    EXPECT_EQ(Board().Memory().LiveAllocations(), 1u);
}

TEST_F(Update, ImageReadChecksOnlyTheBoardCode) {
    std::vector<uint8_t> buffer(0x2000000);
    uint32_t size = 0x2000000;
    Begin(json{{"flash", {{"image", {{"model", "Other"}}}}}});
    EXPECT_EQ(GetImage(buffer.data(), &size), 0u);
    Begin(json{{"flash", {{"image", {{"board_code", "Q2719"}}}}}});
    EXPECT_EQ(GetImage(buffer.data(), &size), 0x80000001u);
    EXPECT_EQ(Message(), "Incorrect bios size in DMI.");
    Begin(json{{"flash", {{"image", {{"anchor_address", "none"}}}}}});
    EXPECT_EQ(GetImage(buffer.data(), &size), 0x80000010u);
}

TEST_F(Update, MeVersionPreCheck) {
    constexpr char kAdvice[] =
        "Please back up your Bitlocker recovery key and suspend Bitlocker encryption in the "
        "operating system before updating your BIOS or ME firmware.";
    struct Case {
        json image;
        uint32_t result;
        uint32_t answer;
        const char* message;
    } cases[] = {
        {{{"me_version", "16.1.38.2675"}}, 0, 1, kAdvice},
        {{{"me_version", "16.1.38.2676"}}, 0, 0, "Get current ME version successfully."},
        {{{"me_version", "16.0.99.9999"}}, 0, 1, kAdvice},
        {{{"me_version", "15.0.0.1"}}, 0, 0, "Get current ME version successfully."},
        {{{"me_version", "17.0.0.0"}}, 0, 0, "Get current ME version successfully."},
        {{{"me_manifest", false}}, 0x80000010, 0, "Driver shell error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.dump());
        Begin(json{{"flash", {{"image", c.image}}}});
        uint32_t answer = 0xDEAD;
        EXPECT_EQ(PreCheck(1, &answer), c.result);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Message(), c.message);
        // Begin, one read of 0x20000 bytes at 0, end; the shell is released on both exits.
        EXPECT_EQ(Smis(0x20).size(), 1u);
        EXPECT_EQ(Smis(0x21).size(), 1u);
        EXPECT_EQ(Smis(0x24).size(), 1u);
        EXPECT_EQ(Board().Memory().LiveAllocations(), 1u);  // the kept FADT copy
    }
    // After a validation the kept flags are validate-only: no begin or end.
    Begin(json());
    std::vector<uint8_t> capsule = TwoRegionCapsule();
    ASSERT_EQ(CheckImage(capsule, 0), 0u);
    Log().Clear();
    uint32_t answer = 0;
    EXPECT_EQ(PreCheck(1, &answer), 0u);
    EXPECT_TRUE(Smis(0x20).empty());
    EXPECT_TRUE(Smis(0x24).empty());
    EXPECT_EQ(Smis(0x21).size(), 1u);
}

TEST_F(Update, OtherPreChecks) {
    uint32_t answer = 0xDEAD;
    EXPECT_EQ(PreCheck(2, &answer), 0u);
    EXPECT_EQ(answer, 1u);
    for (uint32_t type : {0u, 4u, 0xFFFFFFFFu}) {
        answer = 0xDEAD;
        EXPECT_EQ(PreCheck(type, &answer), 0xFFFFFFFFu);
        EXPECT_EQ(answer, 0u);
    }
    // Type 3 without a variable service answers 0 and releases what it set up.
    Begin(json{{"variable_service", {{"enabled", false}, {"anvm", false}}}});
    answer = 0xDEAD;
    EXPECT_EQ(PreCheck(3, &answer), 0u);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(Smis(0xEF).size(), 1u);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
    EXPECT_EQ(Board().Memory().LiveAllocations(), 0u);

    // The board's own service: "AmiWrapperSetup" with its fourth byte 0x03 answers 0x01.
    const auto wrapperGuid = board::Guid::Parse("C61C31A3-CB5D-46DD-9FE5-8A82BBC72483");
    for (uint8_t fourth : {0x03, 0x02, 0xFD}) {
        Begin(json());
        Board().Find<board::VariableStore>()->Set(u"AmiWrapperSetup", wrapperGuid, 7,
                                                  {0, 0, 0, fourth, 0});
        answer = 0xDEAD;
        EXPECT_EQ(PreCheck(3, &answer), 0u);
        EXPECT_EQ(answer, static_cast<uint32_t>(fourth & ~2u));
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
    }
    // A failing service gives 0.
    Begin(json{{"variable_service", {{"fail_status", "0x87"}}}});
    Board().Find<board::VariableStore>()->Set(u"AmiWrapperSetup", wrapperGuid, 7, {0, 0, 0, 1, 0});
    EXPECT_EQ(PreCheck(3, &answer), 0u);
    EXPECT_EQ(answer, 0u);

    // A firmware handler of the test's own for the last case.
    Begin(json());

    // With a service holding "AmiWrapperSetup" whose fourth byte is 0x03, bit 1 is dropped.
    Board().Smi().Register(0xB2, 0xEF, [&](board::SmiContext& c) {
        auto& m = Board().Memory();
        const uint64_t command = c.regs[4];
        const uint64_t params = m.Read32(command + 4);
        const uint64_t data = m.Read32(params + 28);
        const uint8_t value[5] = {0, 0, 0, 0x03, 0};
        m.Write(data, value);
        m.Write32(params + 24, 5);
        m.Write8(command, 0);
    });
    EXPECT_EQ(PreCheck(3, &answer), 0u);
    EXPECT_EQ(answer, 0x01u);
}

}  // namespace
