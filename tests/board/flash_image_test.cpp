// The generated running-firmware image: layout, markers, determinism and the profile knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board/flash_image.h"
#include "board/profile.h"

namespace {

using board::FlashImageSettings;

// Generated firmware images are read back the way a flashing tool would: search for a marker, then
// decode little-endian fields at offsets from it. `FromJson` turns a JSON fragment into settings,
// the generator turns settings into an image, and `Find`, `Text`, `Le16` and `Le32` inspect the
// result. The later tests change one setting at a time and compare against the default image,
// which relies on equal settings giving equal bytes. None of the readers checks its bounds.
uint32_t Le32(const std::vector<uint8_t>& b, uint32_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, uint32_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The JSON is put under "image" in a node called "flash", which is why errors name keys such as
// flash.image.model. The node points at the local `root`, so the settings must be read before this
// returns.
FlashImageSettings FromJson(const nlohmann::json& image) {
    nlohmann::json root = {{"image", image}};
    auto used = std::make_shared<std::set<std::string>>();
    return FlashImageSettings::FromProfile(board::ProfileNode(&root, "flash", used).Child("image"));
}

// Searches the half-open range from `from` to `to`, with `to` cut to the image size; a match must
// lie wholly inside. `from` must not be past the end of that range.
size_t Find(const std::vector<uint8_t>& image, std::string_view text, size_t from = 0,
            size_t to = std::string::npos) {
    auto end = image.begin() + std::min(to, image.size());
    auto it = std::search(image.begin() + from, end, text.begin(), text.end());
    return it == end ? std::string::npos : static_cast<size_t>(it - image.begin());
}

// Reads up to the first zero byte, so it suits only fields that are followed by one.
std::string Text(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at));
}

TEST(FlashLayoutTable, RegionsAreOrderedDisjointAndInsideTheChip) {
    uint32_t end = 0;
    for (const auto& region : board::kFlashLayout) {
        // Gaps between regions are allowed, overlaps and wrong order are not. The last region must
        // then end exactly at the end of the chip.
        EXPECT_GE(region.offset, end) << region.name;
        EXPECT_EQ(region.offset % board::kFlashBlockSize, 0u) << region.name;
        end = region.offset + region.size;
    }
    EXPECT_EQ(end, board::kFlashSize);
    EXPECT_FALSE(board::FindFlashRegion("FV_BB_AFTER_MEMORY"));
    EXPECT_EQ(board::FindFlashRegion("FV_MAIN")->offset, 0x12D0000u);
}

TEST(FlashImage, SameSettingsGiveTheSameBytes) {
    auto a = board::GenerateFlashImage(FlashImageSettings{});
    auto b = board::GenerateFlashImage(FlashImageSettings{});
    ASSERT_EQ(a.size(), board::kFlashSize);
    EXPECT_TRUE(a == b);
    // Compares pointers: equal settings share one image object, unlike the two separate
    // generations above.
    EXPECT_EQ(board::RunningFirmwareImage(FlashImageSettings{}).get(),
              board::RunningFirmwareImage(FlashImageSettings{}).get());
}

TEST(FlashImage, EveryVolumeHasAValidHeader) {
    auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    for (const auto& region : board::kFlashLayout) {
        if (!region.volume)
            continue;
        SCOPED_TRACE(std::string(region.name));
        EXPECT_EQ(Le32(image, region.offset + 40), board::kFvSignature);
        uint16_t headerLength = Le16(image, region.offset + 48);
        EXPECT_EQ(headerLength, 0x48);
        // The 16-bit words of the header, checksum included, must add up to zero; the sum is meant
        // to wrap at 16 bits.
        uint16_t sum = 0;
        for (uint32_t i = 0; i < headerLength; i += 2)
            sum = static_cast<uint16_t>(sum + Le16(image, region.offset + i));
        EXPECT_EQ(sum, 0) << "header checksum";
        // Offset 52 locates the extended header, and zero means there is none. Its size field
        // follows a 16-byte GUID: 16 + 4 = 0x14.
        uint16_t ext = Le16(image, region.offset + 52);
        EXPECT_EQ(ext != 0, region.extendedHeader);
        if (ext) {
            EXPECT_EQ(Le32(image, region.offset + ext + 16), 0x14u);
        }
    }
}

TEST(FlashImage, CarriesTheMarkersOfThisBoard) {
    auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    // The identity record behind the highest anchor, as a flashing tool finds it.
    size_t anchor = std::string::npos;
    // Walks down through the upper 16 MiB from the last offset where 16 bytes still fit, so the
    // first hit is the highest. The offset is signed because the loop ends by going below zero.
    for (int64_t off = 0xFFFFF0; off >= 0; off -= 8) {
        if (std::equal(board::kIdentityAnchorGuid.begin(), board::kIdentityAnchorGuid.end(),
                       image.begin() + 0x1000000 + off)) {
            anchor = 0x1000000 + static_cast<size_t>(off);
            break;
        }
    }
    ASSERT_EQ(anchor, board::kDefaultAnchorAddress);
    size_t record = Find(image, "$BOOTEFI$", anchor);
    ASSERT_EQ(record, anchor + 28);
    EXPECT_EQ(image[record + 11], 0);
    EXPECT_EQ(Text(image, record + 14), "Norvik-Q880-BUILDER-NETX");
    EXPECT_EQ(Text(image, record + 74), "KELT");
    // Read with a fixed length of five, so the field needs no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[record + 106]), 5), "Q2718");
    // A search from the start of the image meets the same record first, so none lies before it.
    EXPECT_EQ(Find(image, "$BOOTEFI$"), record) << "exactly one record";

    size_t manifest = Find(image, "$MN2", 0, 0x20000);
    ASSERT_NE(manifest, std::string::npos);
    // Four 16-bit fields in a row spell the version 16.1.38.2675.
    EXPECT_EQ(Le16(image, manifest + 8), 16);
    EXPECT_EQ(Le16(image, manifest + 10), 1);
    EXPECT_EQ(Le16(image, manifest + 12), 38);
    EXPECT_EQ(Le16(image, manifest + 14), 2675);

    auto usMain = *board::FindFlashRegion("FV_US_MAIN");
    size_t bsa = Find(image, "BSA_", usMain.offset, usMain.offset + usMain.size);
    ASSERT_NE(bsa, std::string::npos);
    // The length at offset 4 counts from offset 8, and the block it describes must end inside its
    // region.
    EXPECT_LE(bsa + 8 + Le32(image, static_cast<uint32_t>(bsa + 4)), usMain.offset + usMain.size);
}

TEST(FlashImage, SicfAreaHoldsSeveralRecordsEndingInErasedFlash) {
    auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    uint32_t at = board::kSicfAreaOffset + 8;
    std::vector<std::string> tags;
    // The bounds test comes first, so the tag is never read past the area. Erased flash reads as
    // all ones and ends the list.
    while (at + 8 <= board::kSicfAreaOffset + board::kSicfAreaSize &&
           Le32(image, at) != 0xFFFFFFFF) {
        tags.emplace_back(reinterpret_cast<const char*>(&image[at]), 4);
        // Skips the tag, the length and the data rounded up to four bytes: a length of 5 takes 8,
        // a step of 16.
        at += 8 + ((Le32(image, at + 4) + 3) & ~3u);
    }
    EXPECT_GE(tags.size(), 3u);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "SICF"), 1);
}

// Each knob changes what it names and nothing else.
struct KnobCase {
    const char* name;
    nlohmann::json image;
    // `to` is exclusive: the last changed byte must lie below it.
    uint32_t from, to;  // the only flash range allowed to change
};

TEST(FlashImage, KnobsChangeOnlyWhatTheyName) {
    // 0x1FE001C is the identity record, 28 bytes behind the anchor at 0x1FE0000; the field offsets
    // are added to it.
    const KnobCase cases[] = {
        {"model", {{"model", "Norvik-Q880-BUILDER-NETXY"}}, 0x1FE001C + 14, 0x1FE001C + 74},
        {"maker", {{"maker", "KELX"}}, 0x1FE001C + 74, 0x1FE001C + 106},
        {"board code", {{"board_code", "Q2719"}}, 0x1FE001C + 106, 0x1FE001C + 111},
        {"identity byte", {{"identity_byte", 1}}, 0x1FE001C + 11, 0x1FE001C + 12},
        {"ME version",
         {{"me_version", "16.1.38.2676"}},
         board::kMeManifestTagAddress + 8,
         board::kMeManifestTagAddress + 16},
        {"no manifest",
         {{"me_manifest", false}},
         board::kMeManifestTagAddress,
         board::kMeManifestTagAddress + 16},
        {"broken FV_MAIN", {{"broken_volumes", {"FV_MAIN"}}}, 0x12D0000 + 40, 0x12D0000 + 44},
        {"no anchor", {{"anchor_address", "none"}}, 0x1FE0000, 0x1FE001C},
    };
    auto base = *board::RunningFirmwareImage(FlashImageSettings{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = board::GenerateFlashImage(FromJson(c.image));
        // Starting values that no difference can leave behind: if nothing changed, `first` stays
        // at the flash size and the assertion below fails.
        size_t first = board::kFlashSize, last = 0;
        for (size_t i = 0; i < base.size(); ++i) {
            if (base[i] != changed[i]) {
                first = std::min(first, i);
                last = i;
            }
        }
        ASSERT_LT(first, board::kFlashSize) << "nothing changed";
        EXPECT_GE(first, c.from);
        EXPECT_LT(last, c.to);
    }
}

TEST(FlashImage, MovedAnchorTakesTheRecordAlong) {
    auto image = board::GenerateFlashImage(FromJson({{"anchor_address", "0x1000000"}}));
    EXPECT_TRUE(std::equal(board::kIdentityAnchorGuid.begin(), board::kIdentityAnchorGuid.end(),
                           image.begin() + 0x1000000));
    // The first record now lies 28 bytes behind the new anchor, the same distance as at the
    // default place.
    EXPECT_EQ(Find(image, "$BOOTEFI$"), 0x1000000u + 28);
    EXPECT_FALSE(std::equal(board::kIdentityAnchorGuid.begin(), board::kIdentityAnchorGuid.end(),
                            image.begin() + board::kDefaultAnchorAddress));
}

TEST(FlashImage, BadKnobsAreRefusedNamingTheKey) {
    const std::pair<nlohmann::json, const char*> cases[] = {
        {{{"board_code", "Q27189"}}, "flash.image.board_code"},
        {{{"me_version", "16.1"}}, "flash.image.me_version"},
        {{{"broken_volumes", {"IGD"}}}, "flash.image.broken_volumes"},
        {{{"anchor_address", "0x2000000"}}, "flash.image.anchor_address"},
    };
    // Parsing alone must refuse these values; no image is generated. The board code has six
    // characters for a five-byte field, the version has two parts of four, and 0x2000000 is one
    // past the last flash address.
    for (const auto& [image, key] : cases) {
        try {
            FromJson(image);
            ADD_FAILURE() << key << " accepted";
        } catch (const board::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

}  // namespace
