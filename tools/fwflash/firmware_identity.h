// The board identity record ("$BOOTEFI$") of a flash image, found as the plug-in finds the
// running firmware's (the highest anchor GUID in the upper 16 MiB, then the tag), with the
// version texts the board's build keeps behind the fields the plug-in checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tools {

struct FirmwareIdentity {
    std::string boardCode;
    std::string model;  // as the identity checks compare it ("Norvik-Q880-BUILDER-NETX")
    std::string maker;
    uint8_t identityByte = 0;
    std::string major;
    std::string minor;
    std::string date;
    std::string displayModel;  // for people ("Norvik Q880-BUILDER NETX")

    std::string Version() const { return major + "." + minor; }
    // The display model, else the model.
    const std::string& ShownModel() const { return displayModel.empty() ? model : displayModel; }
};

// `image` is a whole 32 MiB flash image; nothing when it holds no record.
std::optional<FirmwareIdentity> FindIdentity(const uint8_t* image, size_t size);

// <0, 0, >0 as version `a` is older than, the same as or newer than `b`: major, then minor,
// each as a number when both are digits, else as text.
int CompareVersions(const FirmwareIdentity& a, const FirmwareIdentity& b);

}  // namespace tools
