// A device of the simulated board. Adding a device is one class and one registration:
//
//     class CmosRtc : public Device { ... };
//     BOARD_REGISTER_DEVICE(CmosRtc, "cmos");
//
// The board creates one instance of every registered device, in registration order, hands it
// its profile section (the key given at registration) and lets it attach itself: claim ports,
// memory ranges, MSRs and SMI handlers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/profile.h"

namespace board {

class Board;

class Device {
  public:
    virtual ~Device() = default;

    // Read the profile section; throw ProfileError for a bad value.
    virtual void Configure(const ProfileNode& section) = 0;
    // Claim resources on the board.
    virtual void Attach(Board& board) = 0;

    // Non-volatile state (variable store, flash, CMOS) kept in a state folder between runs.
    // Load runs after Attach when the folder holds state of this device; Save writes it
    // atomically. Devices without such state keep the defaults.
    virtual void LoadState(const std::filesystem::path& /*dir*/) {}
    virtual void SaveState(const std::filesystem::path& /*dir*/) const {}
};

struct DeviceRegistration {
    std::string section;
    std::function<std::unique_ptr<Device>()> make;
    int order;  // lower attaches first
};

std::vector<DeviceRegistration>& DeviceRegistry();

struct DeviceRegistrar {
    DeviceRegistrar(std::string section, std::function<std::unique_ptr<Device>()> make, int order);
};

#define BOARD_REGISTER_DEVICE_ORDERED(Class, section, order)                         \
    static const ::board::DeviceRegistrar kRegister##Class {                         \
        section, [] { return std::unique_ptr<::board::Device>(new Class()); }, order \
    }
#define BOARD_REGISTER_DEVICE(Class, section) BOARD_REGISTER_DEVICE_ORDERED(Class, section, 100)

// Write `bytes` to `path` atomically: a temporary file beside it, flushed, then renamed.
void WriteFileAtomic(const std::filesystem::path& path, const void* bytes, size_t size);
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);
// Read exactly `out.size()` bytes from the start of `path` into `out` (a file shorter than
// that is an error).
void ReadFileInto(const std::filesystem::path& path, std::span<uint8_t> out);

}  // namespace board
