// The secure-flash services driven through the driver-access exports: the "ASFH" record,
// the policy query, the chunked capsule load and the capsule verification, with capsules from
// the capsule builder.
#include <gtest/gtest.h>

#include <cstring>

#include "board/acpi_tables.h"
#include "board/capsule_builder.h"
#include "board/spi_flash.h"
#include "board_fixture.h"
#include "flash_requests.h"

namespace {

using board::AccessKind;
using testing_support::BoardTest;

constexpr uint32_t kChunk = 0x10000;

class SecureFlashTest : public BoardTest {
  protected:
    board::SecureFlashServices& Services() { return *Board().Find<board::SecureFlashServices>(); }
    uint64_t Base() { return Services().ReservedBase(); }

    // Upload like a flashing tool: 64 KiB chunks through the load record and chunk buffer.
    // Returns the number of chunks accepted before the first refusal.
    size_t Upload(const std::vector<uint8_t>& capsule, uint64_t record, uint64_t chunkBuffer) {
        auto& m = Board().Memory();
        size_t accepted = 0;
        for (uint32_t offset = 0; offset < capsule.size(); offset += kChunk) {
            uint32_t size =
                std::min<uint32_t>(kChunk, static_cast<uint32_t>(capsule.size()) - offset);
            m.Write(chunkBuffer, std::span(capsule.data() + offset, size));
            m.Write64(record, chunkBuffer);
            m.Write32(record + 8, offset);
            m.Write32(record + 12, size);
            m.Write8(record + 16, 1);
            flash_test::RaiseSmi(board::kSmiCapsuleLoad, record);
            if (m.Read8(record + 16) != 0)
                break;
            ++accepted;
        }
        return accepted;
    }
    size_t Upload(const std::vector<uint8_t>& capsule) {
        return Upload(capsule, Base() + board::kLoadRequestOffset,
                      Base() + board::kChunkBufferOffset);
    }

    // The verification request; returns byte 29.
    uint8_t Verify(uint8_t mode = 2, uint32_t size = board::kCapsuleImageSize,
                   uint64_t record = 0) {
        if (record == 0)
            record = Base() + board::kVerifyRequestOffset;
        auto& m = Board().Memory();
        for (int i = 0; i < 34; ++i) m.Write8(record + i, 0);
        m.Write8(record, mode);
        m.Write32(record + 1, 7);
        m.Write32(record + 21, size);
        flash_test::RaiseSmi(board::kSmiCapsuleVerify, record);
        return m.Read8(record + 29);
    }

    std::vector<uint8_t> Capsule(board::CapsuleDefect defect = board::CapsuleDefect::None,
                                 std::vector<std::string> regions = {"FV_MAIN"}) {
        board::CapsuleRequest request;
        request.changedRegions = std::move(regions);
        request.defect = defect;
        auto* flash = Board().Find<board::SpiFlash>();
        return board::BuildCapsule(flash->ReadAll(), flash->ImageSettings(), request,
                                   Board().Find<board::SecureFlashServices>()->Key());
    }
};

TEST_F(SecureFlashTest, AsfhRecordListsTheBuffersAndIsPublishedInTheDsdt) {
    auto& m = Board().Memory();
    uint64_t record = *Services().RecordAddress();
    const uint64_t expected[8] = {0,
                                  0,
                                  Base() + board::kTransferBufferOffset,
                                  Base() + board::kFlashRequestOffset,
                                  Base() + board::kPolicyBufferOffset,
                                  Base() + board::kLoadRequestOffset,
                                  Base() + board::kChunkBufferOffset,
                                  Base() + board::kVerifyRequestOffset};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.Read32(record + 4 * i), expected[i]) << i;

    // The DSDT carries NameOp, "ASFH", DWordPrefix and the record's address.
    auto* acpi = Board().Find<board::AcpiTables>();
    ASSERT_NE(acpi, nullptr);
    uint32_t length = m.Read32(acpi->DsdtAddress() + 4);
    auto dsdt = m.ReadBytes(acpi->DsdtAddress(), length);
    const uint8_t name[] = {0x08, 'A', 'S', 'F', 'H', 0x0C};
    auto at = std::search(dsdt.begin(), dsdt.end(), std::begin(name), std::end(name));
    ASSERT_NE(at, dsdt.end());
    size_t value = static_cast<size_t>(at - dsdt.begin()) + 6;
    EXPECT_EQ(m.Read32(acpi->DsdtAddress() + value), record);
}

TEST_F(SecureFlashTest, WithoutAsfhNothingIsPublishedAndServicesHonourAnyAddress) {
    Reset({{"secure_flash", {{"asfh", false}}}});
    EXPECT_FALSE(Services().RecordAddress());
    EXPECT_FALSE(Board().Memory().IsBacked(Base(), 1));
    auto* acpi = Board().Find<board::AcpiTables>();
    auto& m = Board().Memory();
    auto dsdt = m.ReadBytes(acpi->DsdtAddress(), m.Read32(acpi->DsdtAddress() + 4));
    const char asfh[] = "ASFH";
    EXPECT_EQ(std::search(dsdt.begin(), dsdt.end(), asfh, asfh + 4), dsdt.end());

    HwaxHandle h1 = 0, h2 = 0, h3 = 0;
    uint64_t record = AllocatePhysMemory(256, &h1);
    uint64_t chunk = AllocatePhysMemory(kChunk, &h2);
    uint64_t verify = AllocatePhysMemory(256, &h3);
    auto capsule = Capsule();
    EXPECT_EQ(Upload(capsule, record, chunk), 513u);
    EXPECT_EQ(Verify(2, board::kCapsuleImageSize, verify), 0);
}

TEST_F(SecureFlashTest, PolicyQueryFillsBytesZeroAndOne) {
    const std::pair<nlohmann::json, std::array<uint8_t, 2>> cases[] = {
        {nullptr, {1, 1}},
        {{{"secure_flash", {{"policy", {1, 0}}}}}, {1, 0}},
        {{{"secure_flash", {{"policy", {0, "0x5"}}}}}, {0, 5}},
    };
    for (const auto& [overlay, bytes] : cases) {
        Reset(overlay);
        uint64_t policy = Base() + board::kPolicyBufferOffset;
        Board().Memory().Write(policy, std::vector<uint8_t>(259, 0xAA));
        Log().Clear();
        flash_test::RaiseSmi(board::kSmiSecureFlashPolicy, policy);
        EXPECT_EQ(Board().Memory().Read8(policy), bytes[0]);
        EXPECT_EQ(Board().Memory().Read8(policy + 1), bytes[1]);
        auto smis = Log().Filter({AccessKind::Smi});
        ASSERT_EQ(smis.size(), 1u);
        EXPECT_EQ(smis[0].value, board::kSmiSecureFlashPolicy);
        EXPECT_EQ(smis[0].regs[1], static_cast<uint32_t>(policy));
    }
}

TEST_F(SecureFlashTest, ValidCapsuleIsReassembledAndAccepted) {
    auto capsule = Capsule();
    EXPECT_EQ(Upload(capsule), 513u);
    EXPECT_EQ(Services().LoadedLength(), board::kCapsuleImageSize);
    EXPECT_TRUE(std::equal(capsule.begin(), capsule.end(), Services().LoadedCapsule().begin()));
    EXPECT_EQ(Log().Count(AccessKind::Smi), 513u);
    EXPECT_EQ(Verify(2), 0);
    EXPECT_EQ(Verify(4), 0);
    EXPECT_TRUE(Services().UpdatePending());
}

// A capsule once accepted stays accepted while SMRAM holds the same bytes; one chunk loaded
// again with other bytes is checked anew and refused.
TEST_F(SecureFlashTest, AChunkLoadedAfterTheVerificationIsCheckedAgain) {
    auto capsule = Capsule();
    ASSERT_EQ(Upload(capsule), 513u);
    ASSERT_EQ(Verify(2), 0);
    ASSERT_EQ(Verify(4), 0);
    auto& m = Board().Memory();
    const uint64_t record = Base() + board::kLoadRequestOffset;
    const uint64_t chunk = Base() + board::kChunkBufferOffset;
    std::vector<uint8_t> changed(capsule.begin() + 0x50000, capsule.begin() + 0x60000);
    changed[0x123] ^= 0x01;
    m.Write(chunk, changed);
    m.Write64(record, chunk);
    m.Write32(record + 8, 0x50000);
    m.Write32(record + 12, 0x10000);
    m.Write8(record + 16, 1);
    flash_test::RaiseSmi(board::kSmiCapsuleLoad, record);
    ASSERT_EQ(m.Read8(record + 16), 0) << "a chunk within what was loaded is taken";
    EXPECT_EQ(Verify(2), static_cast<uint8_t>(board::VerifyStatus::DigestMismatch));
    EXPECT_FALSE(Services().UpdatePending());
}

TEST_F(SecureFlashTest, VerificationRefusesWhatTheFirmwareChecks) {
    struct Case {
        const char* name;
        board::CapsuleDefect defect;
        uint8_t mode;
        uint32_t size;
        board::VerifyStatus status;
    };
    const Case cases[] = {
        {"wrong GUID", board::CapsuleDefect::WrongGuid, 2, board::kCapsuleImageSize,
         board::VerifyStatus::Malformed},
        {"header size", board::CapsuleDefect::HeaderSize, 2, board::kCapsuleImageSize,
         board::VerifyStatus::Malformed},
        {"image size", board::CapsuleDefect::ImageSize, 2, board::kCapsuleImageSize,
         board::VerifyStatus::Malformed},
        {"image offset", board::CapsuleDefect::ImageOffset, 2, board::kCapsuleImageSize,
         board::VerifyStatus::Malformed},
        {"tampered image", board::CapsuleDefect::Integrity, 2, board::kCapsuleImageSize,
         board::VerifyStatus::DigestMismatch},
        {"mode 3", board::CapsuleDefect::None, 3, board::kCapsuleImageSize,
         board::VerifyStatus::BadRequest},
        {"size past the loaded bytes", board::CapsuleDefect::None, 2, board::kCapsuleImageSize + 1,
         board::VerifyStatus::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_EQ(Upload(Capsule(c.defect)), 513u);
        EXPECT_EQ(Verify(c.mode, c.size), static_cast<uint8_t>(c.status));
        EXPECT_FALSE(Services().UpdatePending());
    }
}

TEST_F(SecureFlashTest, SignatureCoversTheWholeCapsuleWithTheBoardsKey) {
    const std::string otherKeyText(64, '7');
    const board::CapsuleKey otherKey(32, 0x77);
    auto* flash = Board().Find<board::SpiFlash>();
    const std::vector<uint8_t> running = flash->ReadAll();
    struct Case {
        const char* name;
        std::vector<uint8_t> capsule;
        board::VerifyStatus status;
    };
    std::vector<uint8_t> reflagged = Capsule();
    reflagged[20] ^= 0x01;  // a header field no tool examines, changed after signing
    const Case cases[] = {
        {"unkeyed digest", Capsule(board::CapsuleDefect::Unsigned),
         board::VerifyStatus::NoIntegrity},
        {"header changed after signing", reflagged, board::VerifyStatus::DigestMismatch},
        {"another key", board::WrapFlashImage(running, otherKey),
         board::VerifyStatus::DigestMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_EQ(Upload(c.capsule), 513u);
        EXPECT_EQ(Verify(2), static_cast<uint8_t>(c.status));
        EXPECT_FALSE(Services().UpdatePending());
    }
    // The key is the board's setting: a board with the other key takes the other capsule.
    Reset(nlohmann::json{{"secure_flash", {{"capsule_key", otherKeyText}}}});
    ASSERT_EQ(Upload(board::WrapFlashImage(running, otherKey)), 513u);
    EXPECT_EQ(Verify(2), 0);
    for (const char* bad :
         {"", "0011", "zz5d5da930f2df72f7e560e8e3d435cc3667ffadad182510a89281c25cc92ca8"}) {
        SCOPED_TRACE(bad);
        try {
            Reset(nlohmann::json{{"secure_flash", {{"capsule_key", bad}}}});
            ADD_FAILURE() << "accepted";
        } catch (const board::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find("secure_flash.capsule_key"), std::string::npos);
        }
    }
}

TEST_F(SecureFlashTest, IncompleteUploadIsNotVerified) {
    auto capsule = Capsule();
    capsule.resize(board::kCapsuleImageSize - 0x1000);
    EXPECT_EQ(Upload(capsule), 512u);
    EXPECT_EQ(Verify(), static_cast<uint8_t>(board::VerifyStatus::Incomplete));
    Reset();
    EXPECT_EQ(Verify(), static_cast<uint8_t>(board::VerifyStatus::Incomplete)) << "nothing loaded";
}

TEST_F(SecureFlashTest, RefusedChunkStopsTheUploadAndRefuseKnobRefusesAGoodCapsule) {
    Reset({{"secure_flash", {{"refuse_chunks", {12}}}}});
    EXPECT_EQ(Upload(Capsule()), 12u);
    Reset({{"secure_flash", {{"refuse_verify", true}}}});
    ASSERT_EQ(Upload(Capsule()), 513u);
    EXPECT_EQ(Verify(), static_cast<uint8_t>(board::VerifyStatus::Refused));
}

TEST_F(SecureFlashTest, OversizeOrOutOfOrderChunksAreRefused) {
    auto& m = Board().Memory();
    uint64_t record = Base() + board::kLoadRequestOffset;
    auto load = [&](uint32_t offset, uint32_t size) {
        m.Write64(record, Base() + board::kChunkBufferOffset);
        m.Write32(record + 8, offset);
        m.Write32(record + 12, size);
        m.Write8(record + 16, 1);
        flash_test::RaiseSmi(board::kSmiCapsuleLoad, record);
        return m.Read8(record + 16);
    };
    EXPECT_EQ(load(0, 0x18000), 1) << "a chunk above 64 KiB";
    EXPECT_EQ(load(0x20000, 0x10000), 1) << "a gap";
    EXPECT_EQ(load(0, 0x10000), 0);
    EXPECT_EQ(load(0x10000, 0x10000), 0);
    EXPECT_EQ(load(0x10000, 0x10000), 0) << "a repeated chunk";
    EXPECT_EQ(load(0x2000000, 0x2000), 1) << "past the capsule SMRAM holds";
}

}  // namespace
