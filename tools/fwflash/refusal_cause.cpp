#include "refusal_cause.h"

#include <cstring>

#include <fmt/format.h>

#include "board_identity.h"
#include "byte_order/little_endian.h"
#include "capsule.h"
#include "flash_layout.h"
#include "results.h"

namespace tools {
namespace {

namespace Result = fwplugin::Result;
namespace CapsuleHeader = fwplugin::CapsuleHeader;

std::string GuidText(const uint8_t* g) {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                       le::Get32(g), le::Get16(g + 4), le::Get16(g + 6), g[8], g[9], g[10], g[11],
                       g[12], g[13], g[14], g[15]);
}

// The identity field that differs, told for the capsule when the running firmware passes.
struct IdentityField {
    uint32_t result;
    const char* what;
    std::string FirmwareIdentity::*field;
};
constexpr IdentityField kIdentityFields[] = {
    {Result::kWrongBoardCode, "board code", &FirmwareIdentity::boardCode},
    {Result::kWrongModel, "model", &FirmwareIdentity::model},
    {Result::kWrongMaker, "maker", &FirmwareIdentity::maker},
};

std::string IdentityCause(const PluginLibrary& plugin, const RefusalFacts& f) {
    std::optional<FirmwareIdentity> capsule;
    if (f.capsule != nullptr && f.capsule->size() >= fwplugin::kCapsuleImageSize) {
        const uint32_t offset = le::Get16(f.capsule->data() + CapsuleHeader::kImageOffsetOffset);
        if (offset <= fwplugin::kCapsuleImageSize - fwplugin::kFlashSize)
            capsule = FindIdentity(f.capsule->data() + offset, fwplugin::kFlashSize);
    }
    const std::string expectedModel = plugin.Text("KLFX_mb", 28);
    const std::string expectedMaker = plugin.Text("KLFX_customer", 8);
    const std::string expected[] = {fwplugin::kBoardCode, expectedModel, expectedMaker};
    for (size_t i = 0; i < std::size(kIdentityFields); ++i) {
        const IdentityField& check = kIdentityFields[i];
        if (check.result != f.result)
            continue;
        if (f.running && (*f.running).*check.field != expected[i]) {
            return fmt::format("this board's firmware names {} {}, the plug-in is for {}",
                               check.what, (*f.running).*check.field, expected[i]);
        }
        if (capsule) {
            return fmt::format("capsule is for {}{}, this board is {}",
                               i == 1 ? "" : std::string(check.what) + " ", (*capsule).*check.field,
                               f.running ? (*f.running).*check.field : expected[i]);
        }
    }
    if (f.result == Result::kWrongIdentityByte) {
        const uint8_t byte = f.running && f.running->identityByte != 0 ? f.running->identityByte
                             : capsule                                 ? capsule->identityByte
                                                                       : 0;
        return fmt::format(
            "the {} identity record has identity byte 0x{:02X}, this board's builds have 0",
            f.running && f.running->identityByte != 0 ? "running firmware's" : "capsule's", byte);
    }
    if (f.result == Result::kNoIdentityRecord) {
        if (f.runningRead && !f.running)
            return "this board's firmware has no board identity record (no anchor GUID and "
                   "\"$BOOTEFI$\" record in the upper 16 MiB of the flash)";
        if (f.capsule != nullptr && !capsule)
            return "the capsule's image has no board identity record (no anchor GUID and "
                   "\"$BOOTEFI$\" record in its upper 16 MiB)";
        return "no board identity record in this board's firmware, or the flash window could "
               "not be mapped";
    }
    return {};
}

std::string CapsuleCause(const RefusalFacts& f) {
    if (f.capsule == nullptr)
        return {};
    const uint8_t* header = f.capsule->data();
    if (f.result == Result::kCapsuleFormat) {
        if (std::memcmp(header, fwplugin::kCapsuleGuid, sizeof(fwplugin::kCapsuleGuid)) != 0) {
            return fmt::format("the capsule's GUID is {}, a capsule for this board has {}",
                               GuidText(header), GuidText(fwplugin::kCapsuleGuid));
        }
        if (le::Get32(header + CapsuleHeader::kHeaderSizeOffset) != fwplugin::kCapsuleHeaderSize) {
            return fmt::format(
                "the capsule's header size is 0x{:X}, a capsule for this board has "
                "0x{:X}",
                le::Get32(header + CapsuleHeader::kHeaderSizeOffset), fwplugin::kCapsuleHeaderSize);
        }
        return fmt::format("the capsule's image offset 0x{:X} points outside the file",
                           le::Get16(header + CapsuleHeader::kImageOffsetOffset));
    }
    if (f.result == Result::kSecureLoad &&
        le::Get32(header + CapsuleHeader::kImageSizeOffset) != fwplugin::kCapsuleImageSize) {
        return fmt::format("capsule is {} bytes, a capsule for this board is {}",
                           Grouped(le::Get32(header + CapsuleHeader::kImageSizeOffset)),
                           Grouped(fwplugin::kCapsuleImageSize));
    }
    return {};
}

}  // namespace

std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

std::string RefusalCause(const PluginLibrary& plugin, const RefusalFacts& f) {
    if (std::string cause = IdentityCause(plugin, f); !cause.empty())
        return cause;
    if (std::string cause = CapsuleCause(f); !cause.empty())
        return cause;
    switch (f.result) {
        case Result::kVolumesNotIntact:
            return "a partial update (flag 0x100) needs the running firmware's NVRAM, FV_US_MAIN, "
                   "FV_MAIN and FV_BB volumes intact, and one is not (flag 0x2000 skips the "
                   "check)";
        case Result::kDriverShell:
            return "the driver could not map or allocate the plug-in's flash window, controller "
                   "registers or buffers";
        case Result::kBufferTooSmall:
            return "the image buffer is smaller than 32 MiB";
        case Result::kCallerRefused:
            return fmt::format(
                "caller id 0x{:04X} may not validate: give one with 0x01 in bits 8 to 15, or "
                "0x0200, 0x0202, 0x2101 or 0x0300",
                f.callerId);
        case Result::kSecureLoad:
            return f.message.rfind("Flash", 0) == 0
                       ? "a flash request failed: the flash does not hold the new image"
                       : "the firmware refused the capsule's upload";
        case Result::kSecurity:
            return f.message == fwplugin::Message::kIntegrity
                       ? "the firmware's secure-flash services are not available"
                       : "signature does not verify";
        case Result::kUnknownType:
            return "pre-check types are 1, 2 and 3";
        default:
            return fmt::format("the plug-in answered 0x{:08X}", f.result);
    }
}

}  // namespace tools
