// The board's seven fan headers as the fan items reach them, and the temperature sources a
// fan can follow.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "item.h"

namespace items {

struct FanChannel {
    const char* label;  // informative only
    uint8_t fanNumber;
    uint8_t hwmBank;         // the fan's temperature-source registers; 0 = empty record
    uint32_t modeDetectPad;  // PCH pad: high = PWM, low = DC
    uint8_t dcPwmPinA;       // Super I/O pin codes that switch the header's drive
    uint8_t dcPwmPinB;
    uint8_t modeControl;  // non-zero: low-speed switch and mode detection work
};

inline constexpr std::array<FanChannel, 7> FanChannelTable{{
    {"CPU Fan", 0, 0x02, 0x08050010, 71, 3, 1},
    {"Chassis Fan 1", 1, 0x01, 0x080B000D, 50, 52, 1},
    {"Chassis Fan 2", 2, 0x03, 0x080B000F, 54, 55, 1},
    {"Chassis Fan 3", 3, 0x08, 0x08070011, 26, 27, 1},
    {"Chassis Fan 4", 4, 0x09, 0x080B0009, 44, 45, 1},
    {"Chassis Fan 5", 5, 0x0A, 0x08050015, 34, 46, 1},
    {"AIO Pump", 6, 0x0B, 0x0805000F, 35, 0, 0},
}};

// "KeltGyreSetupData" holds one record per fan.
inline constexpr uint32_t kGyreSetupRecordSize = 28;

// A temperature source as the hardware monitor and EC1 name it. The hardware-monitor code
// kEcSuppliedSource (kEcSuppliedSourcePump on the pump's bank 0x0B) makes the fan follow the
// EC source indexes EC1 is given.
struct TemperatureSource {
    uint8_t hwmCode;  // 5 bits; kUnknownSource when the id is not a source
    uint8_t ecIndex;
};
inline constexpr uint8_t kUnknownSource = 0xFF;
inline constexpr uint8_t kEcSuppliedSource = 11;
inline constexpr uint8_t kEcSuppliedSourcePump = 31;
inline constexpr uint8_t kPumpHwmBank = 0x0B;

TemperatureSource MapTemperatureSource(ItemId source, uint8_t hwmBank);

// The channel of a fan number: a non-empty record of that fan, or nothing.
std::optional<FanChannel> FindFanChannel(uint32_t fanNumber);

}  // namespace items
