// What tunelink set on the fan headers since power-on. The low-speed switch items report the
// drive the mode-detect pad sees, and the multi-source item reports nothing: the hardware
// keeps what they set (Super I/O and hardware-monitor registers, EC1) without an item to read
// it back through. The tool keeps what its own sets gave, in the state folder beside the
// board; a power cycle returns those registers to their power-on values and clears the
// record, `boardsim init` removes it with the old board.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// The headers as the fan items and the fan speed sensors name them, by fan number.
struct FanHeader {
    const char* header;  // as in the item names
    const char* label;
    uint32_t speedItem;    // fan speed sensor (RPM)
    uint32_t settingItem;  // stored control byte
    uint32_t modeItem;     // fan mode from the variables
    uint32_t switchItem;   // low-speed switch, 0 for none
};
inline constexpr std::array<FanHeader, 7> kFanHeaders{{
    {"CPU", "CPU Fan", 0x06040013, 0x04070010, 0x04060018, 0x040D001D},
    {"SYS", "Chassis Fan 1", 0x06040051, 0x04070070, 0x04070078, 0x040D007D},
    {"AUX0", "Chassis Fan 2", 0x06040055, 0x04070060, 0x04070068, 0x040D006D},
    {"AUX1", "Chassis Fan 3", 0x06040059, 0x04070050, 0x04070058, 0x040D005D},
    {"AUX2", "Chassis Fan 4", 0x0604005D, 0x04070040, 0x04070048, 0x040D004D},
    {"AUX3", "Chassis Fan 5", 0x0604005E, 0x04070030, 0x04070038, 0x040D003D},
    {"AUX4", "AIO Pump", 0x0604005F, 0x04070000, 0x04070008, 0},
}};
inline constexpr size_t kFanHeaderCount = kFanHeaders.size();
inline constexpr size_t kMaxFanSources = 3;
// "GYRE Multi Source Switch": the temperature sources of a fan, in a parameter buffer.
inline constexpr uint32_t kMultiSourceItem = 0x040D002B;

// The fan whose low-speed switch item this is.
std::optional<size_t> FanOfSwitchItem(uint32_t id);

// A temperature source by sensor item id or name ("CPU", "GPU Temperature"); throws
// UsageError naming the names it takes.
uint32_t ParseFanSource(const std::string& text);
// The sensor name of a source id, or the id in hex.
std::string FanSourceName(uint32_t id);
// "CPU, Motherboard".
std::string FanSourcesText(const std::vector<uint32_t>& sources);

struct FanState {
    std::optional<std::string> lowSpeed;           // "on", "off:dc", "off:pwm"
    std::optional<std::vector<uint32_t>> sources;  // sensor item ids, one to three
};

class FanRecord {
  public:
    // The record of `stateFolder` (empty: a throwaway board, nothing recorded yet); throws
    // UsageError for a file that is not one.
    static FanRecord Load(const std::string& stateFolder);
    // Written back when something changed (never for a throwaway board).
    void Save();

    const FanState& Fan(size_t fan) const { return fans_.at(fan); }
    void SetLowSpeed(size_t fan, const std::string& mode);
    void SetSources(size_t fan, const std::vector<uint32_t>& sources);

  private:
    std::string folder_;
    std::array<FanState, kFanHeaderCount> fans_{};
    bool changed_ = false;
};

// The two bytes the low-speed switch items take: mode (1 on, 0 off), drive (0 DC, 1 PWM);
// nothing for a text that is none of "on", "off:dc", "off:pwm" (letter case ignored).
std::optional<std::array<uint8_t, 2>> LowSpeedBytes(const std::string& mode);

}  // namespace tools
