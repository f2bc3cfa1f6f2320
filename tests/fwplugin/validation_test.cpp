// Validation and the steps of an update up to the policy decision, as the board sees them:
// the caller policy, the board identity checks, the capsule checks, the upload and the
// verification request with their register blocks and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "board/acpi_tables.h"
#include "board/secure_flash_services.h"
#include "board/spi_flash.h"
#include "plugin_fixture.h"
#include "run_tool.h"

namespace {

using board::AccessKind;
using board::CapsuleDefect;
using nlohmann::json;
using testing_support::PluginTest;

constexpr uint32_t kValidateOnly = 0x80000000;
constexpr char kCapMessage[] =
    "The file format is not correct. Ensure that the filename extension is .CAP.";

class Validation : public PluginTest {
  protected:
    // One capsule for the whole suite: building it hashes 32 MiB.
    static std::vector<uint8_t>& Capsule() {
        static std::vector<uint8_t> capsule;
        return capsule;
    }
    void SetUp() override {
        PluginTest::SetUp();
        if (Capsule().empty()) {
            board::CapsuleRequest request;
            request.changedRegions = {"FV_MAIN", "FV_DATA"};
            Capsule() = MakeCapsule(request);
        }
        capsule_ = Capsule();
        CallerId() = 0x0102;
    }
    // A state folder of this process's own (both widths run these tests at the same time)
    // holding the capsule a firmware-driven update left pending.
    std::filesystem::path SaveWithPendingCapsule(const char* prefix) {
        CallerId() = 0x0101;
        std::vector<uint8_t> capsule = capsule_;
        EXPECT_EQ(CheckImage(capsule, 0), 0u);
        capsule = capsule_;
        EXPECT_EQ(Update(capsule, 0), 0u);
        const std::filesystem::path dir = testing_support::MakeTempDir(prefix);
        EXPECT_FALSE(dir.empty());
        Board().SaveState(dir);
        EXPECT_TRUE(std::filesystem::exists(dir / board::SecureFlashServices::kPendingCapsuleFile));
        return dir;
    }
    std::vector<uint8_t> capsule_;
};

TEST_F(Validation, InterfaceVersionTouchesNothing) {
    EXPECT_EQ(SwVersion(), 4u);
    EXPECT_TRUE(Log().Entries().empty());
}

TEST_F(Validation, CallerIdentifiersDecideUploadAndVerification) {
    struct Case {
        uint32_t callerId;
        uint32_t result;
        size_t uploads;
        size_t verifications;
    } cases[] = {
        {0xFFFFFFFF, 0x80000022, 0, 0},  // the initial value
        {0x00000000, 0x80000022, 0, 0},
        {0x00000101, 0, 513, 0},  // firmware-driven: no verification in validation
        {0x00000102, 0, 513, 1},  // plug-in-driven
        {0x00000202, 0, 513, 0},
        {0x00002101, 0, 513, 0},
        {0x00000200, 0, 513, 0},
        {0x00000300, 0, 513, 0},
        {0x00000203, 0x80000022, 0, 0},
        {0x00010102, 0, 513, 1},  // only the low 16 bits count
        {0xFFFF0101, 0, 513, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "caller 0x" << c.callerId);
        Restart();
        CallerId() = c.callerId;
        std::vector<uint8_t> capsule = Capsule();
        EXPECT_EQ(CheckImage(capsule, 0), c.result);
        EXPECT_EQ(Smis(0x1D).size(), c.uploads);
        EXPECT_EQ(Smis(0x1F).size(), c.verifications);
        if (c.result == 0x80000022) {
            EXPECT_EQ(BlockCount(), 0u);
            EXPECT_EQ(Message(), "");
            EXPECT_TRUE(Log().Entries().empty());
        } else {
            EXPECT_EQ(Message(), "Image validation sucessfully completed. ");
        }
    }
}

TEST_F(Validation, NoFlagsOnIntactFirmwareCounts4565Blocks) {
    ASSERT_EQ(CheckImage(capsule_, 0), 0u);
    // 512 (extension) + 64 + 256 + 128 + 224 + 16 + 192 + 512 + 16 + 2544 + 4 + 48 + 48 + 1
    EXPECT_EQ(BlockCount(), 4565u);
    // A dry run: nothing but reads may reach the flash services.
    for (uint8_t command : {0x20, 0x22, 0x23, 0x24}) EXPECT_TRUE(Smis(command).empty());
    EXPECT_EQ(Smis(0x1E).size(), 1u);
}

TEST_F(Validation, UploadIs513ChunksTheLastOf0x1000BytesThenOneVerification) {
    ASSERT_EQ(CheckImage(capsule_, 0x10), 0u);
    const auto loads = Smis(0x1D);
    ASSERT_EQ(loads.size(), 513u);
    // Every chunk request carries the load record's address in words 1 (and 2), nothing else.
    for (const auto& a : loads) {
        EXPECT_EQ(a.regs[0], 0u);
        EXPECT_EQ(a.regs[2], 0u);
        for (int w = 3; w < 7; ++w) EXPECT_EQ(a.regs[w], 0u);
        EXPECT_EQ(a.regs[1], loads[0].regs[1]);
    }
    const uint64_t record = loads.back().regs[1];
    EXPECT_EQ(Board().Memory().Read32(record + 8), 0x2000000u);
    EXPECT_EQ(Board().Memory().Read32(record + 12), 0x1000u);
    EXPECT_EQ(Board().Memory().Read8(record + 16), 0u);
    const uint64_t chunk = Board().Memory().Read64(record);
    EXPECT_NE(chunk, 0u);

    // The loaded capsule is the file as it was handed in, byte for byte (the validation then
    // merges the running "SICF" records into the caller's buffer).
    auto* services = Board().Find<board::SecureFlashServices>();
    ASSERT_EQ(services->LoadedLength(), 0x2001000u);
    EXPECT_TRUE(services->LoadedCapsule() == Capsule());

    const auto verify = Smis(0x1F);
    ASSERT_EQ(verify.size(), 1u);
    const uint64_t v = verify[0].regs[1];
    EXPECT_EQ(Board().Memory().Read8(v + 0), 4u);  // flag 0x10: mode 4
    EXPECT_EQ(Board().Memory().Read32(v + 1), 7u);
    EXPECT_EQ(Board().Memory().Read32(v + 21), 0x2001000u);
    EXPECT_EQ(Board().Memory().Read8(v + 29), 0u);
    // The order: the policy query, the chunks, the verification.
    const auto smis = Log().Filter({AccessKind::Smi});
    EXPECT_EQ(smis.front().value, 0x1Eu);
    size_t firstLoad = 0;
    while (smis[firstLoad].value != 0x1D) ++firstLoad;
    EXPECT_EQ(smis[firstLoad + 513].value, 0x1Fu);
}

TEST_F(Validation, VerificationModeIsTwoOrFour) {
    for (uint32_t flags : {0x0u, 0x10u, 0x8u, 0x18u}) {
        Restart();
        CallerId() = 0x0102;
        std::vector<uint8_t> capsule = Capsule();
        ASSERT_EQ(CheckImage(capsule, flags), 0u);
        const auto verify = Smis(0x1F);
        ASSERT_EQ(verify.size(), 1u);
        EXPECT_EQ(Board().Memory().Read8(verify[0].regs[1]), (flags & 0x10) ? 4u : 2u);
    }
}

TEST_F(Validation, CapsuleChecksInOrderWithCodesAndMessages) {
    struct Case {
        const char* name;
        CapsuleDefect defect;
        uint16_t offset;
        uint32_t result;
        const char* message;
    } cases[] = {
        {"wrong GUID", CapsuleDefect::WrongGuid, 0, 0x80001000, kCapMessage},
        {"header size 0x2000", CapsuleDefect::HeaderSize, 0, 0x80001000, kCapMessage},
        {"image size 0x2000000", CapsuleDefect::ImageSize, 0, 0x80001001,
         "Failed to securely load BIOS."},
        // An image offset past the header would have the 32 MiB image run off the capsule.
        {"image offset 0x2000", CapsuleDefect::ImageOffset, 0x2000, 0x80001000, kCapMessage},
        {"image offset 0x1001", CapsuleDefect::ImageOffset, 0x1001, 0x80001000, kCapMessage},
        {"image offset 0xFFFF", CapsuleDefect::ImageOffset, 0xFFFF, 0x80001000, kCapMessage},
    };
    const auto running = FlashContents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        CallerId() = 0x0102;
        std::vector<uint8_t> capsule =
            board::WrapFlashImage(std::span<const uint8_t>(running.data(), running.size()), Key(),
                                  c.defect, c.offset ? c.offset : 0x2000);
        EXPECT_EQ(CheckImage(capsule, 0), c.result);
        EXPECT_EQ(Message(), c.message);
        // Refused before any chunk or verification request reaches the firmware.
        EXPECT_TRUE(Smis(0x1D).empty());
        EXPECT_TRUE(Smis(0x1F).empty());
        EXPECT_EQ(Smis(0x1E).size(), 1u);
    }
}

TEST_F(Validation, TamperedCapsuleIsRefusedByTheFirmwareOnlyWhenVerified) {
    const auto running = FlashContents();
    std::vector<uint8_t> tampered = board::WrapFlashImage(
        std::span<const uint8_t>(running.data(), running.size()), Key(), CapsuleDefect::Integrity);
    EXPECT_EQ(CheckImage(tampered, 0), 0x80001002u);
    EXPECT_EQ(Message(), "Security verification failed.");
    // A firmware-driven caller does not ask for the verification during validation.
    Restart();
    CallerId() = 0x0101;
    tampered = board::WrapFlashImage(std::span<const uint8_t>(running.data(), running.size()),
                                     Key(), CapsuleDefect::Integrity);
    EXPECT_EQ(CheckImage(tampered, 0), 0u);
}

TEST_F(Validation, PolicyAnsweringOneAndZeroIsUnavailable) {
    Restart(json{{"secure_flash", {{"policy", {1, 0}}}}});
    CallerId() = 0x0102;
    EXPECT_EQ(CheckImage(capsule_, 0), 0x80001002u);
    EXPECT_EQ(Message(), "Image integrity check failed.");
    EXPECT_TRUE(Smis(0x1D).empty());
    EXPECT_EQ(Smis(0x1E).size(), 1u);
}

TEST_F(Validation, AvailabilityIsAskedOncePerProcess) {
    ASSERT_EQ(CheckImage(capsule_, 0), 0u);
    std::vector<uint8_t> again = Capsule();
    ASSERT_EQ(CheckImage(again, 0), 0u);
    EXPECT_EQ(Smis(0x1E).size(), 1u);
    EXPECT_EQ(Smis(0x1D).size(), 2 * 513u);
}

TEST_F(Validation, RefusedChunkStopsTheUpload) {
    Restart(json{{"secure_flash", {{"refuse_chunks", {12}}}}});
    CallerId() = 0x0102;
    EXPECT_EQ(CheckImage(capsule_, 0), 0x80001001u);
    EXPECT_EQ(Message(), "Failed to securely load BIOS.");
    EXPECT_EQ(Smis(0x1D).size(), 13u);
    EXPECT_TRUE(Smis(0x1F).empty());
}

TEST_F(Validation, BuffersComeFromTheAsfhRecordWhenPublished) {
    auto* services = Board().Find<board::SecureFlashServices>();
    ASSERT_TRUE(services->RecordAddress());
    Board().Find<board::AcpiTables>()->SetName("ASFH",
                                               static_cast<uint32_t>(*services->RecordAddress()));
    ASSERT_EQ(CheckImage(capsule_, 0), 0u);
    const uint64_t base = services->ReservedBase();
    EXPECT_EQ(Smis(0x1E)[0].regs[1], base + board::kPolicyBufferOffset);
    EXPECT_EQ(Smis(0x1D)[0].regs[1], base + board::kLoadRequestOffset);
    EXPECT_EQ(Smis(0x1F)[0].regs[1], base + board::kVerifyRequestOffset);
    // The firmware's buffers are used, none allocated for them.
    for (const auto& a : Log().Filter({AccessKind::Allocate}))
        EXPECT_NE(a.width, 0x10000u) << "chunk buffer allocated although ASFH was found";
}

TEST_F(Validation, WithoutAsfhTheBuffersAreAllocatedAndKept) {
    Restart(json{{"secure_flash", {{"asfh", false}}}});
    CallerId() = 0x0102;
    ASSERT_EQ(CheckImage(capsule_, 0x10), 0u);
    std::vector<uint32_t> sizes;
    for (const auto& a : Log().Filter({AccessKind::Allocate})) sizes.push_back(a.width);
    for (uint32_t size : {512u, 256u, 0x10000u, 0x20000u, 17u, 0x200000u, 4096u})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
    // The secure-flash buffers stay for the process; everything else is released.
    const size_t mappings = Board().Memory().LiveMappings();
    const size_t allocations = Board().Memory().LiveAllocations();
    std::vector<uint8_t> again = Capsule();
    ASSERT_EQ(CheckImage(again, 0x10), 0u);
    EXPECT_EQ(Board().Memory().LiveMappings(), mappings);
    EXPECT_EQ(Board().Memory().LiveAllocations(), allocations);
    // Policy, load record, chunk buffer, verify record, and the FADT copy of the lookup.
    EXPECT_EQ(allocations, 5u);
}

TEST_F(Validation, IdentityChecksInOrderWithTheirCodes) {
    struct Case {
        const char* name;
        json image;
        uint32_t flags;
        uint32_t result;
    } cases[] = {
        {"board code", {{"board_code", "Q2719"}}, 0, 0x80000001},
        {"board code before model", {{"board_code", "Q2719"}, {"model", "X"}}, 0, 0x80000001},
        {"model one longer", {{"model", "Norvik-Q880-BUILDER-NETXX"}}, 0, 0x80000002},
        {"model one shorter", {{"model", "Norvik-Q880-BUILDER-NET"}}, 0, 0x80000002},
        {"maker", {{"maker", "KELTX"}}, 0, 0x80000004},
        {"maker before identity byte", {{"maker", "KEL"}, {"identity_byte", 1}}, 0, 0x80000004},
        {"identity byte", {{"identity_byte", 1}}, 0, 0x80000005},
        {"no anchor", {{"anchor_address", "none"}}, 0, 0x80000010},
        {"anchor at offset 0 of the upper half", {{"anchor_address", "0x1000000"}}, 0, 0x80000010},
        {"partial on broken NVRAM", {{"broken_volumes", {"NVRAM"}}}, 0x100, 0x80000009},
        {"partial on broken FV_US_MAIN", {{"broken_volumes", {"FV_US_MAIN"}}}, 0x100, 0x80000009},
        {"partial on broken FV_MAIN", {{"broken_volumes", {"FV_MAIN"}}}, 0x100, 0x80000009},
        {"partial on broken FV_BB", {{"broken_volumes", {"FV_BB"}}}, 0x100, 0x80000009},
        // Not a region of the layout by that name: always intact.
        {"partial on broken FV_BB_AFTER_MEMORY_WRAPPER",
         {{"broken_volumes", {"FV_BB_AFTER_MEMORY_WRAPPER"}}},
         0x100,
         0},
        {"partial, volume check skipped", {{"broken_volumes", {"FV_MAIN"}}}, 0x2100, 0},
        {"another board, checks skipped", {{"board_code", "Z9999"}, {"maker", "ACME"}}, 0x08, 0},
        {"broken volume with 0x08", {{"broken_volumes", {"FV_MAIN"}}}, 0x108, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(json{{"flash", {{"image", c.image}}}});
        CallerId() = 0x0102;
        std::vector<uint8_t> capsule = Capsule();
        EXPECT_EQ(CheckImage(capsule, c.flags), c.result);
        if (c.result != 0) {
            // Nothing reached the firmware and nothing stays mapped.
            EXPECT_TRUE(Log().Filter({AccessKind::Smi}).empty());
            EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
            EXPECT_EQ(Message(), "");
        }
    }
}

TEST_F(Validation, CapsuleForAnotherBoardIsRefusedBeforeAnythingReachesTheFirmware) {
    // Capsules whose own identity record (in "FV_BB") names another board, each with a digest
    // the firmware would accept.
    const auto* flash = Board().Find<board::SpiFlash>();
    const std::vector<uint8_t> running = flash->ReadAll();
    auto capsuleFor = [&](auto&& change) {
        board::FlashImageSettings settings = flash->ImageSettings();
        change(settings);
        board::CapsuleRequest request;
        request.changedRegions = {"FV_BB"};
        return board::BuildCapsule(running, settings, request, Key());
    };
    // A capsule without any identity record: its "$BOOTEFI$" tag blanked, wrapped anew.
    std::vector<uint8_t> image(running);
    const auto tag = std::search(image.begin() + 0x1000000, image.end(), std::begin("$BOOTEFI$"),
                                 std::end("$BOOTEFI$") - 1);
    ASSERT_NE(tag, image.end());
    std::fill(tag, tag + 9, 0xFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> capsule;
        uint32_t result;
    } cases[] = {
        {"board code", capsuleFor([](auto& s) { s.boardCode = "Q2719"; }), 0x80000001},
        {"model", capsuleFor([](auto& s) { s.model = "Norvik-Q880-BUILDER-NETXX"; }), 0x80000002},
        {"maker", capsuleFor([](auto& s) { s.maker = "ACME"; }), 0x80000004},
        {"identity byte", capsuleFor([](auto& s) { s.identityByte = 1; }), 0x80000005},
        {"no record", board::WrapFlashImage(image, Key()), 0x80000010},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t caller : {0x0102u, 0x0101u}) {
            Restart();
            CallerId() = caller;
            std::vector<uint8_t> capsule = c.capsule;
            EXPECT_EQ(CheckImage(capsule, 0), c.result);
            capsule = c.capsule;
            EXPECT_EQ(Update(capsule, 0), c.result);
            // The availability query is all the firmware heard: no chunk, no verification.
            EXPECT_TRUE(Smis(0x1D).empty());
            EXPECT_TRUE(Smis(0x1F).empty());
            EXPECT_TRUE(Board().Find<board::SpiFlash>()->ReadAll() == running);
        }
        // Flag 0x08 skips the checks of both records.
        Restart();
        CallerId() = 0x0102;
        std::vector<uint8_t> capsule = c.capsule;
        EXPECT_EQ(CheckImage(capsule, 0x08), 0u);
    }
}

TEST_F(Validation, CapsuleWithoutTheBoardsSignatureIsRefusedByTheFirmware) {
    // Anyone can give a capsule an unkeyed digest; without the board key's signature the
    // firmware refuses it, also with the identity checks skipped.
    board::CapsuleRequest request;
    request.changedRegions = {"FV_BB"};
    request.defect = CapsuleDefect::Unsigned;
    for (uint32_t flags : {0x0u, 0x08u, 0x18u}) {
        SCOPED_TRACE(flags);
        Restart();
        CallerId() = 0x0102;
        std::vector<uint8_t> capsule = MakeCapsule(request);
        EXPECT_EQ(CheckImage(capsule, flags), 0x80001002u);
        EXPECT_EQ(Message(), "Security verification failed.");
        EXPECT_EQ(Board().Memory().Read8(0x6F004000 + 29),
                  static_cast<uint8_t>(board::VerifyStatus::NoIntegrity));
    }
}

TEST_F(Validation, CallerZeroIgnoresTheFlagsOfAnUpdate) {
    Restart(json{{"flash", {{"image", {{"board_code", "Z9999"}}}}}});
    CallerId() = 0;
    EXPECT_EQ(Update(capsule_, 0x08), 0x80000001u);
    // With a caller of its own the flag skips the checks; the firmware verifies the capsule
    // the validation uploaded.
    CallerId() = 0x0101;
    std::vector<uint8_t> capsule = Capsule();
    ASSERT_EQ(CheckImage(capsule, 0x08), 0u);
    capsule = Capsule();
    EXPECT_EQ(Update(capsule, 0x08), 0u);
}

TEST_F(Validation, FirmwareDrivenUpdateVerifiesAndLeavesTheFlashToTheFirmware) {
    CallerId() = 0x0101;
    ASSERT_EQ(CheckImage(capsule_, 0), 0u);
    Log().Clear();
    std::vector<uint8_t> capsule = Capsule();
    const auto before = FlashContents();
    EXPECT_EQ(Update(capsule, 0), 0u);
    EXPECT_EQ(Message(), "Image integrity check failed.");
    EXPECT_TRUE(Smis(0x1D).empty());
    EXPECT_EQ(Smis(0x1F).size(), 1u);
    for (uint8_t command : {0x20, 0x21, 0x22, 0x23, 0x24}) EXPECT_TRUE(Smis(command).empty());
    EXPECT_TRUE(FlashContents() == before);
    EXPECT_TRUE(Board().Find<board::SecureFlashServices>()->UpdatePending());
}

TEST_F(Validation, FirmwareAppliesTheVerifiedCapsuleAtTheNextPowerCycle) {
    namespace fs = std::filesystem;
    // The board keeps the accepted capsule in its state folder across the restart.
    const fs::path dir = SaveWithPendingCapsule("fwplugin-power-cycle-");
    ASSERT_FALSE(HasFailure());
    const auto before = FlashContents();

    board::Board& restarted = Restart();
    restarted.LoadState(dir);
    auto* services = restarted.Find<board::SecureFlashServices>();
    ASSERT_TRUE(services->UpdatePending());
    services->PowerCycle();
    EXPECT_FALSE(services->UpdatePending());
    const auto after = FlashContents();
    const uint8_t* image = capsule_.data() + 0x1000;
    auto sameAsImage = [&](uint32_t at, uint32_t length) {
        return std::equal(after.begin() + at, after.begin() + at + length, image + at);
    };
    auto sameAsBefore = [&](uint32_t at, uint32_t length) {
        return std::equal(after.begin() + at, after.begin() + at + length, before.begin() + at);
    };
    EXPECT_TRUE(sameAsImage(0x12D0000, 0x9F0000));  // FV_MAIN
    EXPECT_TRUE(sameAsImage(0x1090000, 0x200000));  // FV_DATA
    EXPECT_FALSE(sameAsBefore(0x12D0000, 0x9F0000));
    // The ME region, the variable store and the board's records are the running ones.
    EXPECT_TRUE(sameAsBefore(0, 0x700000));
    EXPECT_TRUE(sameAsBefore(0x1000000, 0x60000));
    EXPECT_TRUE(sameAsBefore(0x1064000, 0x4000));
    EXPECT_TRUE(sameAsBefore(0x1291000, 8 + 0x200));
    // Applied once: the folder no longer holds it.
    restarted.SaveState(dir);
    EXPECT_FALSE(fs::exists(dir / board::SecureFlashServices::kPendingCapsuleFile));
    fs::remove_all(dir);
}

TEST_F(Validation, PendingCapsuleSurvivesRunsThatDoNotUseIt) {
    namespace fs = std::filesystem;
    const fs::path dir = SaveWithPendingCapsule("fwplugin-pending-kept-");
    ASSERT_FALSE(HasFailure());
    const fs::path pending = dir / board::SecureFlashServices::kPendingCapsuleFile;
    const std::vector<uint8_t> saved = board::ReadWholeFile(pending);

    // A run that does not upload leaves the pending capsule as it was.
    {
        board::Board& next = Restart();
        next.LoadState(dir);
        EXPECT_TRUE(next.Find<board::SecureFlashServices>()->UpdatePending());
        next.SaveState(dir);
        EXPECT_TRUE(board::ReadWholeFile(pending) == saved);
        EXPECT_TRUE(next.Find<board::SecureFlashServices>()->LoadedCapsule() == saved);
    }
    // A new upload replaces it, and a refused verification leaves nothing pending.
    {
        board::Board& next = Restart();
        next.LoadState(dir);
        CallerId() = 0x0102;
        std::vector<uint8_t> broken = capsule_;
        broken[0x1000 + 0x12D0000] ^= 0xFF;  // inside FV_MAIN: the digest no longer holds
        EXPECT_NE(CheckImage(broken, 0), 0u);
        auto* services = next.Find<board::SecureFlashServices>();
        EXPECT_FALSE(services->UpdatePending());
        EXPECT_TRUE(std::equal(broken.begin(), broken.end(), services->LoadedCapsule().begin()));
        next.SaveState(dir);
        EXPECT_FALSE(fs::exists(pending));
    }
    fs::remove_all(dir);
}

TEST_F(Validation, DriverShellFailureIsReportedAndReleased) {
    for (auto [base, size] :
         {std::pair<uint64_t, uint64_t>{0xFE000000, 0x1000}, {0xFE010000, 0x100}}) {
        Restart(testing_support::MapFailureProfile(base, size));
        CallerId() = 0x0102;
        std::vector<uint8_t> capsule = Capsule();
        EXPECT_EQ(CheckImage(capsule, 0), 0x80000020u);
        EXPECT_EQ(Message(), "Driver shell error.");
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
        EXPECT_EQ(Board().Memory().LiveAllocations(), 0u);
    }
}

TEST_F(Validation, BuffersAbove4GiBNeverReachTheFirmwareCutShort) {
    const json above4GiB = {{"memory", {{"allocation_pool", {"0x17E000000", "0x2000000"}}}}};
    // With the firmware's buffers published, only the plug-in's own memory lies above 4 GiB
    // (the scratch buffer, the FADT copy, the "SICF" work area): everything works in the
    // 64-bit build. The 32-bit driver library cannot hand out such memory at all.
    Restart(above4GiB);
    CallerId() = 0x0102;
    std::vector<uint8_t> capsule = Capsule();
    if (sizeof(void*) == 8) {
        EXPECT_EQ(CheckImage(capsule, 0), 0u);
        const auto allocations = Log().Filter({AccessKind::Allocate});
        ASSERT_FALSE(allocations.empty());
        for (const auto& a : allocations) EXPECT_GE(a.address, 0x17E000000u);
    } else {
        EXPECT_EQ(CheckImage(capsule, 0), 0x80000020u);
    }

    // Without them the flash request record and transfer buffer would be allocated there:
    // their 32-bit fields cannot hold the address, so nothing is sent.
    json noRecords = above4GiB;
    noRecords["secure_flash"] = {{"asfh", false}};
    noRecords["variable_service"] = {{"anvm", false}};
    Restart(noRecords);
    CallerId() = 0x0102;
    capsule = Capsule();
    EXPECT_EQ(CheckImage(capsule, 0), 0x80000020u);
    EXPECT_EQ(Message(), "Driver shell error.");
    std::vector<uint8_t> buffer(0x2000000);
    uint32_t size = 0x2000000;
    EXPECT_EQ(GetImage(buffer.data(), &size), 0x80000020u);
    // The variable service's records hold 32-bit addresses too: the setup byte is not read.
    uint32_t answer = 0xDEAD;
    EXPECT_EQ(PreCheck(3, &answer), 0u);
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(Log().Filter({AccessKind::Smi}).empty());
}

TEST_F(Validation, UpdateOfAnotherBufferIsUploadedAndVerifiedBeforeAnythingIsWritten) {
    constexpr uint32_t kNeverExtension = 0x4000;
    board::CapsuleRequest request;
    request.changedRegions = {"FV_US_MR_ROM"};
    const std::vector<uint8_t> other = MakeCapsule(request);
    request.defect = CapsuleDefect::Integrity;
    const std::vector<uint8_t> tampered = MakeCapsule(request);
    const std::vector<uint8_t> running = Board().Find<board::SpiFlash>()->ReadAll();
    auto smiSequence = [&] {
        std::vector<uint8_t> out;
        for (const auto& a : Log().Filter({AccessKind::Smi}))
            if (out.empty() || out.back() != a.value)
                out.push_back(static_cast<uint8_t>(a.value));
        return out;
    };

    // The buffer the validation sent: the update only asks for the verification again.
    std::vector<uint8_t> capsule = capsule_;
    ASSERT_EQ(CheckImage(capsule, kNeverExtension), 0u);
    Log().Clear();
    ASSERT_EQ(Update(capsule, kNeverExtension), 0u);
    EXPECT_TRUE(Smis(0x1D).empty());
    EXPECT_EQ(Smis(0x1F).size(), 1u);

    // A tampered buffer after a good validation: it is sent, refused, and nothing is written.
    Restart();
    CallerId() = 0x0102;
    capsule = capsule_;
    ASSERT_EQ(CheckImage(capsule, kNeverExtension), 0u);
    Log().Clear();
    std::vector<uint8_t> bad = tampered;
    EXPECT_EQ(Update(bad, kNeverExtension), 0x80001002u);
    EXPECT_EQ(Message(), "Security verification failed.");
    EXPECT_EQ(smiSequence(), (std::vector<uint8_t>{0x1D, 0x1F}));
    EXPECT_EQ(Smis(0x1D).size(), 513u);
    EXPECT_TRUE(Board().Find<board::SpiFlash>()->ReadAll() == running);

    // Another good buffer is sent and verified, then written; later updates with the same
    // buffer keep the short path.
    std::vector<uint8_t> good = other;
    Log().Clear();
    EXPECT_EQ(Update(good, kNeverExtension), 0u);
    const auto sequence = smiSequence();
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(sequence.begin(), sequence.begin() + 3),
              (std::vector<uint8_t>{0x1D, 0x1F, 0x20}));
    const auto flash = Board().Find<board::SpiFlash>()->ReadAll();
    EXPECT_TRUE(std::equal(flash.begin() + 0x1CC0000, flash.begin() + 0x1CD0000,
                           other.begin() + 0x1000 + 0x1CC0000));
    Log().Clear();
    EXPECT_EQ(Update(good, kNeverExtension), 0u);
    EXPECT_TRUE(Smis(0x1D).empty());
}

}  // namespace
