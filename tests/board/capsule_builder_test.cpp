// Capsules from the builder: header fields, integrity block, and which bytes a new version
// changes.
#include <gtest/gtest.h>

#include "board/capsule_builder.h"
#include "board/sha256.h"
#include "byte_order/little_endian.h"

namespace {

using board::CapsuleDefect;

// Hands out a reference to the object behind the returned pointer, so the image has to outlive
// that pointer.
const std::vector<uint8_t>& Running() {
    return *board::RunningFirmwareImage(board::FlashImageSettings{});
}

// Made on the first call and then kept, so building and checking a capsule use the same key.
const board::CapsuleKey& Key() {
    static const board::CapsuleKey key = board::BuiltInCapsuleKey();
    return key;
}

board::CapsuleRequest Changing(std::vector<std::string> regions, std::string minor = "") {
    board::CapsuleRequest request;
    request.changedRegions = std::move(regions);
    request.minorVersion = std::move(minor);
    return request;
}

TEST(Sha256, MatchesTheStandardVectors) {
    const std::string abc = "abc";
    auto d = board::Sha256::Of(std::span(reinterpret_cast<const uint8_t*>(abc.data()), 3));
    const uint8_t expected[4] = {0xBA, 0x78, 0x16, 0xBF};
    EXPECT_TRUE(std::equal(expected, expected + 4, d.begin()));
    EXPECT_EQ(d[31], 0xAD);
    // 56 bytes: the padding spills into a second block.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // A marker byte and an eight-byte length follow the message: 56 + 1 + 8 = 65, one more than a
    // 64-byte block holds.
    auto e = board::Sha256::Of(std::span(reinterpret_cast<const uint8_t*>(two.data()), two.size()));
    EXPECT_EQ(e[0], 0x24);
    EXPECT_EQ(e[1], 0x8D);
    EXPECT_EQ(e[31], 0xC1);
    // Fed in pieces gives the same digest.
    board::Sha256 pieces;
    // Neither piece (5 and 51 bytes) fills a block, so the hash must carry the first bytes over to
    // the next call.
    pieces.Update(std::span(reinterpret_cast<const uint8_t*>(two.data()), 5));
    pieces.Update(std::span(reinterpret_cast<const uint8_t*>(two.data()) + 5, two.size() - 5));
    EXPECT_EQ(pieces.Finish(), e);
}

TEST(Sha256, ProcessorExtensionsGiveThePortableDigest) {
    std::vector<uint8_t> data(0x10000 + 37);
    uint32_t x = 12345;
    // A fixed seed gives the same bytes on every run. The multiplication wraps at 32 bits, and
    // bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    // Lengths around the padding limits: 0 is padding alone, 55 is the longest message whose
    // padding still fits its block (55 + 9 = 64), and 64 pushes the padding into a block of its
    // own. The last length is 1024 full blocks plus 37 bytes.
    for (size_t length : {size_t{0}, size_t{55}, size_t{64}, size_t{1000}, data.size()}) {
        board::Sha256 fast(true), portable(false);
        fast.Update(std::span(data).first(length));
        portable.Update(std::span(data).first(length));
        EXPECT_EQ(fast.Finish(), portable.Finish()) << length;
    }
}

TEST(CapsuleBuilder, ValidCapsuleHasTheHeaderAndDigestOfItsImage) {
    auto capsule = board::BuildCapsule(Running(), {}, Changing({"FV_MAIN"}), Key());
    ASSERT_EQ(capsule.size(), board::kCapsuleImageSize);
    EXPECT_TRUE(
        std::equal(board::kCapsuleGuid.begin(), board::kCapsuleGuid.end(), capsule.begin()));
    EXPECT_EQ(le::Get32(capsule, 16), 0x1000u);
    EXPECT_EQ(le::Get32(capsule, 24), 0x2001000u);
    EXPECT_EQ(le::Get16(capsule, 28), 0x1000);
    // The keyed signature over the whole capsule, its own 32 bytes counted as zero.
    EXPECT_EQ(le::Get32(capsule, 0x24), 2u);
    EXPECT_EQ(le::Get32(capsule, 0x28), 0x2001000u);
    std::vector<uint8_t> zeroed = capsule;
    std::fill(zeroed.begin() + 0x30, zeroed.begin() + 0x50, 0);
    board::HmacSha256 mac(Key());
    mac.Update(zeroed);
    const auto signature = mac.Finish();
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), capsule.begin() + 0x30));
    EXPECT_EQ(board::CheckCapsule(capsule, Key()), board::CapsuleVerdict::Accepted);
}

TEST(CapsuleBuilder, NewVersionChangesOnlyTheChosenRegions) {
    const std::vector<std::string> changed = {"FV_MAIN", "FV_DATA"};
    auto capsule = board::BuildCapsule(Running(), {}, Changing(changed), Key());
    for (const auto& region : board::kFlashLayout) {
        SCOPED_TRACE(std::string(region.name));
        bool chosen = std::find(changed.begin(), changed.end(), region.name) != changed.end();
        auto image = capsule.begin() + 0x1000 + region.offset;
        auto running = Running().begin() + region.offset;
        EXPECT_EQ(std::equal(running, running + region.size, image), !chosen);
        if (chosen) {
            // Every block of the used part differs; the volume header stays intact.
            EXPECT_EQ(le::Get32(capsule, 0x1000 + region.offset + 40), board::kFvSignature);
            EXPECT_FALSE(std::equal(running + 0x10000, running + 0x11000, image + 0x10000));
        }
    }
}

TEST(CapsuleBuilder, RebuiltBootBlockCarriesTheNewVersion) {
    auto capsule = board::BuildCapsule(Running(), {}, Changing({"FV_BB"}, "42"), Key());
    uint32_t record = 0x1000 + board::kDefaultAnchorAddress + board::kRecordAfterAnchor;
    // The string is read up to the first zero byte, so this also fails if leftovers of a longer
    // version follow the "42".
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(&capsule[record + board::kRecordMinorVersion])),
        "42");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&capsule[record + board::kRecordModel])),
              "Norvik-Q880-BUILDER-NETX");
}

TEST(CapsuleBuilder, EachBrokenKindBreaksWhatItNames) {
    struct Case {
        CapsuleDefect defect;
        uint32_t offset;  // the header field or image byte that differs from a valid capsule
        board::CapsuleVerdict verdict;
    };
    const Case cases[] = {
        {CapsuleDefect::WrongGuid, 0, board::CapsuleVerdict::Malformed},
        {CapsuleDefect::HeaderSize, 16, board::CapsuleVerdict::Malformed},
        {CapsuleDefect::ImageSize, 24, board::CapsuleVerdict::Malformed},
        {CapsuleDefect::ImageOffset, 28, board::CapsuleVerdict::Malformed},
        {CapsuleDefect::Integrity, 0x1000 + board::kTamperedImageAddress,
         board::CapsuleVerdict::DigestMismatch},
    };
    // The baseline for a byte-by-byte comparison, which works only if wrapping the same image
    // twice gives the same bytes.
    auto valid = board::WrapFlashImage(Running(), Key());
    for (const auto& c : cases) {
        auto broken = board::WrapFlashImage(Running(), Key(), c.defect);
        std::vector<size_t> differing;
        for (size_t i = 0; i < valid.size(); ++i) {
            if (valid[i] != broken[i])
                differing.push_back(i);
        }
        // Stops here when nothing differs, since `front()` and `back()` need a non-empty vector.
        ASSERT_FALSE(differing.empty());
        EXPECT_GE(differing.front(), c.offset);
        // All differences lie within four bytes, so the signature field is the same as in the
        // valid capsule. A header defect is still reported as Malformed, not as a digest mismatch.
        EXPECT_LT(differing.back(), c.offset + 4);
        EXPECT_EQ(board::CheckCapsule(broken, Key()), c.verdict);
    }
    // Byte 17 is the second byte of the header size, 0x10 in a valid capsule.
    EXPECT_EQ(board::WrapFlashImage(Running(), Key(), CapsuleDefect::HeaderSize)[17], 0x20);
    EXPECT_EQ(board::ParseCapsuleDefect("image-offset"), CapsuleDefect::ImageOffset);
    EXPECT_FALSE(board::ParseCapsuleDefect("nonsense"));
}

// The firmware reads the capsule it holds a piece at a time: the verdicts are those of the
// whole file, whichever byte of it differs (the header, the signature, a byte either side of
// a piece boundary, the last one).
TEST(CapsuleBuilder, APieceAtATimeCheckJudgesAsTheWholeFile) {
    const auto valid = board::WrapFlashImage(Running(), Key());
    struct Case {
        const char* name;
        std::vector<uint8_t> capsule;
        board::CapsuleVerdict verdict;
    };
    std::vector<Case> cases = {
        {"valid", valid, board::CapsuleVerdict::Accepted},
        {"wrong guid", board::WrapFlashImage(Running(), Key(), CapsuleDefect::WrongGuid),
         board::CapsuleVerdict::Malformed},
        {"image offset", board::WrapFlashImage(Running(), Key(), CapsuleDefect::ImageOffset),
         board::CapsuleVerdict::Malformed},
        {"short", std::vector<uint8_t>(valid.begin(), valid.begin() + 0x2000),
         board::CapsuleVerdict::Malformed},
    };
    for (uint32_t at : {0x2Fu, 0x30u, 0x4Fu, 0x50u, 0xFFFFu, 0x10000u, 0x2000FFFu}) {
        Case c{"one byte changed", valid, board::CapsuleVerdict::DigestMismatch};
        c.capsule[at] ^= 0x01;
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = [&c](uint64_t at, std::span<uint8_t> out) {
            std::copy_n(c.capsule.begin() + static_cast<std::ptrdiff_t>(at), out.size(),
                        out.begin());
        };
        EXPECT_EQ(board::CheckCapsule(c.capsule.size(), read, Key()), c.verdict);
        EXPECT_EQ(board::CheckCapsule(c.capsule, Key()), c.verdict);
    }
}

TEST(CapsuleBuilder, UnknownRegionIsRefused) {
    EXPECT_THROW(board::BuildCapsule(Running(), {}, Changing({"FV_BB_AFTER_MEMORY"}), Key()),
                 std::invalid_argument);
}

}  // namespace
