// Settings of the generated running-firmware image: the "image" section of the flash
// profile, and the text that identifies the bytes they give.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "board/flash_image.h"
#include "board/profile.h"

namespace board {

std::string FlashImageSettings::Key() const {
    nlohmann::json stored = nlohmann::json::array();
    for (const auto& v : variables) {
        if (v.attributes & kVariableNonVolatile) {
            stored.push_back({Utf8FromUtf16(v.name), v.guid.ToString(), v.attributes,
                              nlohmann::json::binary(v.data)});
        }
    }
    nlohmann::json key = {boardCode,
                          model,
                          maker,
                          identityByte,
                          displayModel,
                          majorVersion,
                          minorVersion,
                          date,
                          anchorAddress ? nlohmann::json(*anchorAddress) : nlohmann::json(),
                          recordAddress ? nlohmann::json(*recordAddress) : nlohmann::json(),
                          meVersion,
                          meManifest,
                          brokenVolumes,
                          sicfRecord,
                          sicfOverrun,
                          bsaOverrun,
                          std::move(stored)};
    return key.dump();
}

namespace {

std::string TextField(const ProfileNode& section, const char* key, const std::string& fallback,
                      size_t maxLength) {
    // The length is counted in bytes, so a character of two UTF-8 bytes counts twice.
    std::string text = section.String(key, fallback);
    if (text.size() > maxLength) {
        throw ProfileError(fmt::format("profile key '{}.{}': at most {} characters", section.Path(),
                                       key, maxLength));
    }
    return text;
}

// Distinguishes three cases: a null value gives the fallback, "none" gives no address even where a
// fallback exists, and anything else is parsed as an offset inside the flash.
std::optional<uint32_t> AddressField(const ProfileNode& section, const char* key,
                                     std::optional<uint32_t> fallback) {
    const auto& value = section.Raw(key);
    std::string path = fmt::format("{}.{}", section.Path(), key);
    if (value.is_null())
        return fallback;
    if (value.is_string() && value.get<std::string>() == "none")
        return std::nullopt;
    return static_cast<uint32_t>(ProfileNode::ParseUnsigned(value, path, kFlashSize - 1));
}

}  // namespace

FlashImageSettings FlashImageSettings::FromProfile(const ProfileNode& section) {
    FlashImageSettings s;
    s.boardCode = TextField(section, "board_code", s.boardCode, kRecordBoardCodeSize);
    // One byte less than the field, so the record keeps a zero behind the text. The literal limits
    // 24, 3 and 11 below do the same for fields of 25, 4 and 12 bytes, while the board code may
    // fill its field.
    s.model = TextField(section, "model", s.model, kRecordModelSize - 1);
    s.maker = TextField(section, "maker", s.maker, kRecordMakerSize - 1);
    s.identityByte = static_cast<uint8_t>(section.Unsigned("identity_byte", 0, 0xFF));
    s.displayModel = TextField(section, "display_model", s.displayModel, 24);
    s.majorVersion = TextField(section, "major_version", s.majorVersion, 3);
    s.minorVersion = TextField(section, "minor_version", s.minorVersion, 3);
    s.date = TextField(section, "date", s.date, 11);
    s.anchorAddress = AddressField(section, "anchor_address", s.anchorAddress);
    // The whole GUID has to fit in the flash; the file header behind it may still be clipped at
    // the end.
    if (s.anchorAddress && *s.anchorAddress > kFlashSize - kIdentityAnchorGuid.size()) {
        throw ProfileError(fmt::format("profile key '{}.anchor_address': past the end of the flash",
                                       section.Path()));
    }
    s.recordAddress = AddressField(section, "record_address", std::nullopt);

    std::string me = section.String("me_version", "16.1.38.2675");
    std::array<unsigned, 4> parts{};
    char tail = 0;
    if (std::sscanf(me.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &tail) != 4 ||
        std::any_of(parts.begin(), parts.end(), [](unsigned p) { return p > 0xFFFF; })) {
        throw ProfileError(fmt::format(
            "profile key '{}.me_version': expected major.minor.hotfix.build", section.Path()));
    }
    for (int i = 0; i < 4; ++i) s.meVersion[i] = static_cast<uint16_t>(parts[i]);
    s.meManifest = section.Bool("me_manifest", true);

    const auto& broken = section.Raw("broken_volumes");
    std::string brokenPath = section.Path() + ".broken_volumes";
    if (!broken.is_null() && !broken.is_array()) {
        throw ProfileError(fmt::format("profile key '{}' must be an array", brokenPath));
    }
    // A null value iterates as empty, so a missing key breaks no volume.
    for (const auto& name : broken) {
        // An entry that is not a string becomes an empty result and gets the same error as an
        // unknown name.
        auto region = name.is_string() ? FindFlashRegion(name.get<std::string>()) : std::nullopt;
        if (!region || !region->volume) {
            throw ProfileError(fmt::format("profile key '{}': {} is not a firmware volume",
                                           brokenPath, name.dump()));
        }
        s.brokenVolumes.emplace_back(region->name);
    }
    s.sicfRecord = section.Bool("sicf_record", true);
    s.sicfOverrun = section.Bool("sicf_overrun", false);
    s.bsaOverrun = section.Bool("bsa_overrun", false);
    return s;
}

}  // namespace board
