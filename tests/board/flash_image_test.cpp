// The generated running-firmware image: layout, markers, determinism and the profile knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board/flash_image.h"
#include "board/profile.h"
#include "byte_order/little_endian.h"

namespace {

using board::FlashImageSettings;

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
        EXPECT_EQ(le::Get32(image, region.offset + 40), board::kFvSignature);
        uint16_t headerLength = le::Get16(image, region.offset + 48);
        EXPECT_EQ(headerLength, 0x48);
        uint16_t sum = 0;
        for (uint32_t i = 0; i < headerLength; i += 2)
            sum = static_cast<uint16_t>(sum + le::Get16(image, region.offset + i));
        EXPECT_EQ(sum, 0) << "header checksum";
        uint16_t ext = le::Get16(image, region.offset + 52);
        EXPECT_EQ(ext != 0, region.extendedHeader);
        if (ext) {
            EXPECT_EQ(le::Get32(image, region.offset + ext + 16), 0x14u);
        }
    }
}

TEST(FlashImage, CarriesTheMarkersOfThisBoard) {
    auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    // The identity record behind the highest anchor, as a flashing tool finds it.
    size_t anchor = std::string::npos;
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
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[record + 106]), 5), "Q2718");
    EXPECT_EQ(Find(image, "$BOOTEFI$"), record) << "exactly one record";

    size_t manifest = Find(image, "$MN2", 0, 0x20000);
    ASSERT_NE(manifest, std::string::npos);
    EXPECT_EQ(le::Get16(image, manifest + 8), 16);
    EXPECT_EQ(le::Get16(image, manifest + 10), 1);
    EXPECT_EQ(le::Get16(image, manifest + 12), 38);
    EXPECT_EQ(le::Get16(image, manifest + 14), 2675);

    auto usMain = *board::FindFlashRegion("FV_US_MAIN");
    size_t bsa = Find(image, "BSA_", usMain.offset, usMain.offset + usMain.size);
    ASSERT_NE(bsa, std::string::npos);
    EXPECT_LE(bsa + 8 + le::Get32(image, static_cast<uint32_t>(bsa + 4)),
              usMain.offset + usMain.size);
}

TEST(FlashImage, SicfAreaHoldsSeveralRecordsEndingInErasedFlash) {
    auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    uint32_t at = board::kSicfAreaOffset + 8;
    std::vector<std::string> tags;
    while (at + 8 <= board::kSicfAreaOffset + board::kSicfAreaSize &&
           le::Get32(image, at) != 0xFFFFFFFF) {
        tags.emplace_back(reinterpret_cast<const char*>(&image[at]), 4);
        at += 8 + ((le::Get32(image, at + 4) + 3) & ~3u);
    }
    EXPECT_GE(tags.size(), 3u);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "SICF"), 1);
}

// Every volume of code and data, walked as the firmware file system lays it out: files one
// after another from behind the headers, 8-byte aligned, each with a valid header checksum,
// its data checksum (or the fixed 0xAA), the state of a valid file on a part erased to ones;
// erased flash from the first erased header to the end of the volume.
TEST(FlashImage, VolumesHoldValidFilesAndOnlyErasedFreeSpace) {
    const auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    const std::vector<uint8_t> topFile = {0x2E, 0x06, 0xA0, 0x1B, 0x79, 0xC7, 0x82, 0x45,
                                          0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09};
    size_t volumes = 0;
    for (const auto& region : board::kFlashLayout) {
        if (!region.volume || region.name == "NVRAM" || region.name == "NVRAM_BACKUP")
            continue;
        SCOPED_TRACE(std::string(region.name));
        ++volumes;
        const uint32_t end = region.offset + region.size;
        uint32_t at = region.offset + le::Get16(image, region.offset + 48);
        if (const uint16_t ext = le::Get16(image, region.offset + 52))
            at = region.offset + ext + le::Get32(image, region.offset + ext + 16);
        at = (at + 7) & ~7u;
        size_t files = 0;
        uint32_t lastFile = 0;
        while (at + 24 <= end && !std::all_of(image.begin() + at, image.begin() + at + 24,
                                              [](uint8_t b) { return b == 0xFF; })) {
            const uint32_t size = le::Get24(image, at + 20);
            ASSERT_GE(size, 24u) << std::hex << at;
            ASSERT_LE(at + size, end) << std::hex << at;
            uint8_t header = 0;
            for (uint32_t i = 0; i < 24; ++i) {
                if (i != 17 && i != 23)  // the data checksum and the state are not covered
                    header = static_cast<uint8_t>(header + image[at + i]);
            }
            EXPECT_EQ(header, 0) << "header checksum at " << std::hex << at;
            if (image[at + 19] & 0x40) {
                uint8_t data = image[at + 17];
                for (uint32_t i = 24; i < size; ++i)
                    data = static_cast<uint8_t>(data + image[at + i]);
                EXPECT_EQ(data, 0) << "data checksum at " << std::hex << at;
            } else {
                EXPECT_EQ(image[at + 17], 0xAA) << std::hex << at;
            }
            EXPECT_EQ(image[at + 23], 0xF8) << "state at " << std::hex << at;
            if (image[at + 18] == 0xF0) {  // pad file: erased data
                EXPECT_TRUE(std::all_of(image.begin() + at + 24, image.begin() + at + size,
                                        [](uint8_t b) { return b == 0xFF; }));
            }
            ++files;
            lastFile = at;
            at = (at + size + 7) & ~7u;
        }
        EXPECT_GE(files, 1u);
        EXPECT_TRUE(std::all_of(image.begin() + std::min(at, end), image.begin() + end,
                                [](uint8_t b) { return b == 0xFF; }))
            << "free space from " << std::hex << at;
        if (region.name == "FV_BB") {
            // The Volume Top File ends at 4 GiB with the reset vector and the table pointer.
            EXPECT_TRUE(std::equal(topFile.begin(), topFile.end(), image.begin() + lastFile));
            EXPECT_EQ(at, board::kFlashSize);
            EXPECT_EQ(image[0x1FFFFF0], 0x90);
            EXPECT_EQ(image[0x1FFFFF2], 0xE9);
            EXPECT_EQ(le::Get32(image, 0x1FFFFC0), 0xFFFF0000u);
            EXPECT_EQ(Text(image, 0x1FF0000).substr(0, 8), "_FIT_   ");
        }
    }
    EXPECT_EQ(volumes, 13u);
}

// The descriptor's map and sections with the numbers of Intel's descriptor, written out.
TEST(FlashImage, DescriptorMapsOne32MiBPartWithItsRegionsAndMasters) {
    const auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    EXPECT_EQ(le::Get32(image, 0x10), 0x0FF0A55Au);
    EXPECT_EQ(le::Get32(image, 0x14), 0x00040003u) << "FLMAP0: components at 0x30, regions at 0x40";
    EXPECT_EQ(le::Get32(image, 0x18), 0x58100208u) << "FLMAP1: masters at 0x80, 3 masters, straps";
    EXPECT_EQ(le::Get32(image, 0x1C), 0x00310330u) << "FLMAP2";
    EXPECT_EQ(le::Get32(image, 0x30) & 0xF, 6u) << "one part of 32 MiB";
    EXPECT_EQ((le::Get32(image, 0x30) >> 17) & 7, 6u) << "read clock 17 MHz";
    const uint32_t regions[16] = {0x00000000, 0x1FFF0700, 0x06FF0001, 0x00007FFF,
                                  0x00007FFF, 0x00007FFF, 0x00007FFF, 0x00007FFF,
                                  0x00007FFF, 0x00007FFF, 0x00007FFF, 0x00007FFF,
                                  0x00007FFF, 0x00007FFF, 0x00007FFF, 0x00007FFF};
    for (uint32_t n = 0; n < 16; ++n) EXPECT_EQ(le::Get32(image, 0x40 + 4 * n), regions[n]) << n;
    EXPECT_EQ(le::Get32(image, 0x80), 0x00200200u) << "host: read and write BIOS";
    EXPECT_EQ(le::Get32(image, 0x84), 0x00400500u) << "ME: read descriptor and ME, write ME";
    EXPECT_EQ(le::Get32(image, 0xEFC), 0x000002EEu) << "VSCC table at 0xEE0, two words";
    EXPECT_EQ(le::Get32(image, 0xEE0), 0x001940EFu);
    EXPECT_EQ(le::Get32(image, 0xEE4), 0x20052005u);
}

// The partition table with its checksum and entries, and the manifest where the recovery
// partition's directory puts it.
TEST(FlashImage, MeRegionListsItsPartitionsAndCarriesTheManifest) {
    const auto image = *board::RunningFirmwareImage(FlashImageSettings{});
    ASSERT_EQ(Text(image, 0x1010).substr(0, 4), "$FPT");
    const uint32_t entries = le::Get32(image, 0x1014);
    EXPECT_EQ(image[0x1018], 0x20) << "header version 2.0";
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 0x20; ++i) sum = static_cast<uint8_t>(sum + image[0x1010 + i]);
    EXPECT_EQ(sum, 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t e = 0x1030 + 0x20 * i;
        names.emplace_back(reinterpret_cast<const char*>(&image[e]), 4);
        const uint32_t offset = le::Get32(image, e + 8), size = le::Get32(image, e + 12);
        EXPECT_GE(offset, 0x1000u) << names.back();
        EXPECT_LE(offset + size, 0x6FF000u) << names.back() << " inside the ME region";
        EXPECT_EQ(image[e + 31], 0) << "valid";
    }
    EXPECT_EQ(names.front(), "FTPR");
    EXPECT_EQ(le::Get32(image, 0x1030 + 8), 0x1000u);
    EXPECT_EQ(Text(image, 0x2000).substr(0, 4), "$CPD");
    EXPECT_EQ(Text(image, 0x2000 + 0x10), "FTPR.man");
    EXPECT_EQ(le::Get32(image, 0x2000 + 0x10 + 12), 0x1000u) << "the manifest at FTPR + 0x1000";
    EXPECT_EQ(Text(image, 0x301C).substr(0, 4), "$MN2");
}

// The authenticated variable store: its header, then each non-volatile variable in order
// (header, UTF-16 name, data), 4-byte aligned; volatile ones are not in the flash.
TEST(FlashImage, VariableStoresHoldTheNonVolatileVariables) {
    FlashImageSettings settings;
    const board::Guid guid = board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    settings.variables = {{u"Setup", guid, 7, {1, 2, 3}},
                          {u"Boot", guid, 6, {9}},  // volatile
                          {u"Lang", guid, 3, std::vector<uint8_t>(5, 0x65)}};
    const auto image = board::GenerateFlashImage(settings);
    for (uint32_t volume : {0x1000000u, 0x1030000u}) {
        SCOPED_TRACE(volume);
        const uint32_t store = volume + 0x48;
        const std::vector<uint8_t> authenticated = {0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43,
                                                    0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92};
        EXPECT_TRUE(std::equal(authenticated.begin(), authenticated.end(), image.begin() + store));
        EXPECT_EQ(le::Get32(image, store + 16), 0x30000u - 0x48);
        EXPECT_EQ(image[store + 20], 0x5A);
        EXPECT_EQ(image[store + 21], 0xFE);
        // "Setup": 60-byte header, 12 bytes of name, 3 of data; "Lang" at the next 4 bytes.
        uint32_t at = store + 28;
        EXPECT_EQ(le::Get16(image, at), 0x55AA);
        EXPECT_EQ(image[at + 2], 0x3F);
        EXPECT_EQ(le::Get32(image, at + 4), 7u);
        EXPECT_EQ(le::Get32(image, at + 36), 12u);
        EXPECT_EQ(le::Get32(image, at + 40), 3u);
        EXPECT_TRUE(std::equal(guid.bytes.begin(), guid.bytes.end(), image.begin() + at + 44));
        EXPECT_EQ(image[at + 60], 'S');
        EXPECT_EQ(image[at + 61], 0);
        EXPECT_EQ(le::Get16(image, at + 70), 0) << "terminator";
        EXPECT_EQ(image[at + 72], 1);
        EXPECT_EQ(image[at + 74], 3);
        at += 60 + 12 + 4;  // 75 bytes, aligned to 76
        EXPECT_EQ(le::Get16(image, at), 0x55AA);
        EXPECT_EQ(le::Get32(image, at + 4), 3u);
        EXPECT_EQ(image[at + 60], 'L');
        at += 60 + 10 + 5;
        EXPECT_TRUE(std::all_of(image.begin() + at, image.begin() + volume + 0x30000,
                                [](uint8_t b) { return b == 0xFF; }))
            << "no volatile variable, then erased flash";
    }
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
