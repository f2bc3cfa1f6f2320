#include "firmware_identity.h"

#include <algorithm>
#include <cstring>

#include "board_identity.h"
#include "flash_layout.h"

namespace tools {
namespace {

// {4CC14F19-C626-4AB6-9DEA-CA6C01FD10CD}, on an 8-byte boundary.
constexpr uint8_t kAnchorGuid[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                     0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};
constexpr uint32_t kAnchorStep = 8;
// Fields of this board's build behind the checked ones: version texts, date, display model.
constexpr uint32_t kMajorVersionOffset = 112;
constexpr uint32_t kMinorVersionOffset = 116;
constexpr uint32_t kVersionLength = 4;
constexpr uint32_t kDateOffset = 120;
constexpr uint32_t kDateLength = 12;
constexpr uint32_t kDisplayModelOffset = 132;
constexpr uint32_t kDisplayModelLength = 25;
constexpr uint32_t kModelLength = 60;
constexpr uint32_t kMakerLength = 32;

std::string Text(const uint8_t* record, uint32_t offset, uint32_t length) {
    const char* at = reinterpret_cast<const char*>(record + offset);
    return std::string(at, strnlen(at, length));
}

}  // namespace

std::optional<FirmwareIdentity> FindIdentity(const uint8_t* image, size_t size) {
    using namespace fwplugin;
    if (size < kFlashSize)
        return std::nullopt;
    const uint8_t* upper = image + kUpperHalfOffset;
    uint32_t anchor = 0;
    for (uint32_t at = kUpperHalfSize - sizeof(kAnchorGuid); at >= kAnchorStep; at -= kAnchorStep) {
        if (std::memcmp(upper + at, kAnchorGuid, sizeof(kAnchorGuid)) == 0) {
            anchor = at;
            break;
        }
    }
    if (anchor == 0)
        return std::nullopt;
    for (uint32_t at = anchor; at + kBoardIdRecordSize <= kUpperHalfSize; ++at) {
        if (std::memcmp(upper + at, BoardIdRecord::kTag, BoardIdRecord::kTagLength) != 0)
            continue;
        const uint8_t* record = upper + at;
        FirmwareIdentity identity;
        identity.boardCode =
            Text(record, BoardIdRecord::kBoardCodeOffset, BoardIdRecord::kBoardCodeLength);
        identity.model = Text(record, BoardIdRecord::kModelOffset, kModelLength);
        identity.maker = Text(record, BoardIdRecord::kMakerOffset, kMakerLength);
        identity.identityByte = record[BoardIdRecord::kIdentityByteOffset];
        identity.major = Text(record, kMajorVersionOffset, kVersionLength);
        identity.minor = Text(record, kMinorVersionOffset, kVersionLength);
        identity.date = Text(record, kDateOffset, kDateLength);
        identity.displayModel = Text(record, kDisplayModelOffset, kDisplayModelLength);
        return identity;
    }
    return std::nullopt;
}

int CompareVersions(const FirmwareIdentity& a, const FirmwareIdentity& b) {
    const auto part = [](const std::string& x, const std::string& y) {
        const auto digits = [](const std::string& s) {
            return !s.empty() &&
                   std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (digits(x) && digits(y)) {
            const unsigned long nx = std::stoul(x), ny = std::stoul(y);
            return nx < ny ? -1 : nx > ny ? 1 : 0;
        }
        return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
    };
    const int major = part(a.major, b.major);
    return major != 0 ? major : part(a.minor, b.minor);
}

}  // namespace tools
