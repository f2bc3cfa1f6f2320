// The board's VRM controller behind EC1 bank 4 (see devices/vrm_controller.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "board/device.h"

namespace board {

class VrmController : public Device {
  public:
    static constexpr uint8_t EC_VRM_BANK = 4;
    static constexpr uint8_t VRM_RAIL_SEL = 0x02;      // rail of the setting window
    static constexpr uint8_t VRM_FUNCTION_SEL = 0x29;  // function of the setting window
    static constexpr uint8_t VRM_APPLY_STS = 0x27;     // apply status
    static constexpr uint8_t VRM_APPLY = 0x25;         // apply request
    static constexpr uint8_t VRM_SETTING = 0x2A;       // first byte of the setting window
    static constexpr uint8_t kWindowBytes = 9;  // 0x2A-0x32: the longest setting (duty) ends at + 8

    using Window = std::array<uint8_t, kWindowBytes>;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    // The controller keeps its settings while the board is powered.
    std::span<const StateField> VolatileFields() const override;

    // Setting bytes of a rail's function (0 where never set).
    const Window& Settings(uint8_t rail, uint8_t function) { return windows_[{rail, function}]; }
    void SetSettings(uint8_t rail, uint8_t function, const Window& bytes) {
        windows_[{rail, function}] = bytes;
    }
    // Every value written to the apply register, with the rail and function selected then.
    struct Applied {
        uint8_t rail, function, value;
        bool operator==(const Applied&) const = default;
    };
    const std::vector<Applied>& Applies() const { return applies_; }

  private:
    void ReadWindows(const ProfileNode& section, const std::string& key);
    nlohmann::json SaveSettings() const;
    void LoadSettings(const ProfileNode& saved, const char* name);

    Board* board_ = nullptr;
    std::map<std::pair<uint8_t, uint8_t>, Window> windows_;
    std::vector<Applied> applies_;
};

}  // namespace board
