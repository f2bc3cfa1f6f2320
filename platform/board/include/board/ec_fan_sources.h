// The fans' EC temperature sources behind EC1's bank 0. EC1 fronts them with a selector
// register: the device keeps one set of registers per fan; writing the selector loads the
// chosen set into EC1's register window, and writes to the window land in that set.
#pragma once

#include <array>
#include <cstdint>

#include "board/device.h"

namespace board {

class EmbeddedController;

// EC1 bank 0 registers 0x44-0x49 and 0x5A describe the fan selected in 0x43: its EC source
// indexes (0xFF none), their count (0xFF one, 0 several) and, in 0x5A bit 0, whether it
// follows them. No profile keys: every fan starts with no EC source.
class EcFanSources : public Device {
  public:
    static constexpr uint8_t EC_FAN_BANK = 0;
    static constexpr uint8_t FAN_SRC_SEL = 0x43;    // fan whose sources the window shows
    static constexpr uint8_t FAN_SRC_FIRST = 0x44;  // EC source indexes 0x44-0x49
    static constexpr uint8_t FAN_SRC_LAST = 0x49;
    static constexpr uint8_t FAN_SRC_FOLLOW = 0x5A;  // bit 0: the fan follows its EC sources
    static constexpr uint8_t kFans = 7;

    using FanRegisters = std::array<uint8_t, 7>;  // 0x44-0x49, then 0x5A

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    std::span<const StateField> VolatileFields() const override;
    void AfterVolatileLoad() override { LoadWindow(); }

    // The fan's copy of register `reg` (0x44-0x49 or 0x5A).
    uint8_t Register(uint8_t fan, uint8_t reg) const;

  private:
    static size_t Slot(uint8_t reg) { return reg == FAN_SRC_FOLLOW ? 6 : reg - FAN_SRC_FIRST; }
    void LoadWindow();
    nlohmann::json SaveFans() const;
    void LoadFans(const ProfileNode& saved, const char* name);

    EmbeddedController* ec_ = nullptr;
    std::array<FanRegisters, 256> fans_{};
    uint8_t fan_ = 0;
};

}  // namespace board
