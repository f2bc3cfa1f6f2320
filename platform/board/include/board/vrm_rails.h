// Devices that the board's EC1 fronts with selector registers: the VRM controller and the
// auxiliary regulators (banks 4 and 2), and the fans' EC temperature sources (bank 0). Each
// keeps one set of registers per rail, channel or fan; writing the selector loads the chosen
// set into EC1's register window, and writes to the window land in that set.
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

// EC1 bank 0 registers 0x44-0x49 and 0x5A describe the fan selected in 0x43: its EC source
// indexes (0xFF none), their count (0xFF one, 0 several) and, in 0x5A bit 0, whether it
// follows them. No profile keys: every fan starts with no EC source.
class EcFanSources : public Device {
  public:
    static constexpr uint8_t kBank = 0;
    static constexpr uint8_t kFanSelect = 0x43;
    static constexpr uint8_t kFirst = 0x44, kLast = 0x49;
    static constexpr uint8_t kFollow = 0x5A;
    static constexpr uint8_t kFans = 7;

    using FanRegisters = std::array<uint8_t, 7>;  // 0x44-0x49, then 0x5A

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    nlohmann::json SaveVolatile() const override;
    void LoadVolatile(const ProfileNode& saved) override;

    // The fan's copy of register `reg` (0x44-0x49 or 0x5A).
    uint8_t Register(uint8_t fan, uint8_t reg) const;

  private:
    static size_t Slot(uint8_t reg) { return reg == kFollow ? 6 : reg - kFirst; }
    void LoadWindow();

    EmbeddedController* ec_ = nullptr;
    std::array<FanRegisters, 256> fans_{};
    uint8_t fan_ = 0;
};

}  // namespace board
