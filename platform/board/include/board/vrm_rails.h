// The VRM controller's rails and the auxiliary regulators behind EC1's banks 4 and 2. EC1
// fronts them with selector registers: the device keeps one set of registers per rail or
// channel; writing the selector loads the chosen set into EC1's register window, and writes
// to the window land in that set.
//
//   "vrm_rails": { "rails": { "0": { "mode": 1, "fixed": [0, "0xC9"] } },
//                  "aux_channels": { "20": "0x00B2" } }
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "board/device.h"

namespace board {

class EmbeddedController;

class VrmRails : public Device {
  public:
    // EC1 bank 4.
    static constexpr uint8_t kVrmBank = 4;
    static constexpr uint8_t kRailSelect = 2;
    static constexpr uint8_t kControl = 3;
    static constexpr uint8_t kMode = 5;
    static constexpr uint8_t kFixedHigh = 7, kFixedLow = 8, kOffsetHigh = 9, kOffsetLow = 10;
    static constexpr uint8_t kApplyFixed = 0x01, kApplyOffset = 0x02;
    // EC1 bank 2.
    static constexpr uint8_t kAuxBank = 2;
    static constexpr uint8_t kAuxSelect = 0x50;
    static constexpr uint8_t kAuxHigh = 0x53, kAuxLow = 0x54;

    struct Rail {
        std::array<uint8_t, 11> registers{};  // 3, 5, 7-10 are used
        uint32_t appliedFixed = 0;            // value announcements the controller took
        uint32_t appliedOffset = 0;
    };

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    nlohmann::json SaveVolatile() const override;
    void LoadVolatile(const ProfileNode& saved) override;

    const Rail& RailState(uint8_t rail) { return rails_[rail]; }
    void SetRailRegister(uint8_t rail, uint8_t reg, uint8_t value) {
        rails_[rail].registers.at(reg) = value;
    }
    uint16_t AuxCode(uint8_t channel) { return aux_[channel]; }
    void SetAuxCode(uint8_t channel, uint16_t code) { aux_[channel] = code; }

  private:
    void LoadWindow();

    EmbeddedController* ec_ = nullptr;
    std::map<uint8_t, Rail> rails_;
    std::map<uint8_t, uint16_t> aux_;
    uint8_t rail_ = 0;
    uint8_t channel_ = 0;
};

}  // namespace board
