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
    static constexpr uint8_t EC_VRM_BANK = 4;
    static constexpr uint8_t VRM_RAIL_SEL = 2;              // rail whose registers the window shows
    static constexpr uint8_t VRM_CTRL = 3;                  // control: the apply bits below
    static constexpr uint8_t VRM_MODE = 5;                  // voltage mode of the rail
    static constexpr uint8_t VRM_FIXED_HI = 7;              // fixed voltage code, bits 15:8
    static constexpr uint8_t VRM_FIXED_LO = 8;              //   bits 7:0
    static constexpr uint8_t VRM_OFFSET_HI = 9;             // offset voltage code, bits 15:8
    static constexpr uint8_t VRM_OFFSET_LO = 10;            //   bits 7:0
    static constexpr uint8_t VRM_CTRL_APPLY_FIXED = 0x01;   // take the fixed voltage
    static constexpr uint8_t VRM_CTRL_APPLY_OFFSET = 0x02;  // take the offset voltage
    // EC1 bank 2.
    static constexpr uint8_t EC_AUX_BANK = 2;
    static constexpr uint8_t AUX_CHANNEL_SEL = 0x50;  // regulator channel the window shows
    static constexpr uint8_t AUX_CODE_HI = 0x53;      // the channel's code, bits 15:8
    static constexpr uint8_t AUX_CODE_LO = 0x54;      //   bits 7:0

    struct Rail {
        std::array<uint8_t, 11> registers{};  // 3, 5, 7-10 are used
        uint32_t appliedFixed = 0;            // value announcements the controller took
        uint32_t appliedOffset = 0;
    };

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    std::span<const StateField> VolatileFields() const override;
    void AfterVolatileLoad() override { LoadWindow(); }

    const Rail& RailState(uint8_t rail) { return rails_[rail]; }
    void SetRailRegister(uint8_t rail, uint8_t reg, uint8_t value) {
        rails_[rail].registers.at(reg) = value;
    }
    uint16_t AuxCode(uint8_t channel) { return aux_[channel]; }
    void SetAuxCode(uint8_t channel, uint16_t code) { aux_[channel] = code; }

  private:
    void LoadWindow();
    nlohmann::json SaveRails() const;
    void LoadRails(const ProfileNode& saved, const char* name);
    nlohmann::json SaveAux() const;
    void LoadAux(const ProfileNode& saved, const char* name);

    EmbeddedController* ec_ = nullptr;
    std::map<uint8_t, Rail> rails_;
    std::map<uint8_t, uint16_t> aux_;
    uint8_t rail_ = 0;
    uint8_t channel_ = 0;
};

}  // namespace board
