// Group 0x04: fan control items.
#include "families.h"
#include "fan_channels.h"
#include "fan_items.h"
#include "value_backed.h"

namespace items {
namespace {

// Shared by the PWM-DC, low-speed, multi-source and temperature items below; the seven plain fan
// settings leave their flags at the default.
constexpr uint32_t kAdvanced = kFlagAdvanced;

// Locates the first byte of a fan's record in the setup variable. Records lie back to back, so fan
// 2 gives offset 2 * 28 = 56 and fan 6 gives 168. It must stay constexpr because the result is a
// template argument in the table.
constexpr VariableField ControlByte(uint32_t fan) {
    return VariableField{.offset = fan * kGyreSetupRecordSize, .size = 1};
}
// Two values one step apart; the minimum is not named here and keeps its default.
constexpr ItemDescription FanSetting(const char* name) {
    return {.name = name, .step = 1, .count = 2};
}
// Sets no step or count, so those keep the description's defaults.
constexpr ItemDescription Advanced(const char* name) {
    return {.name = name, .flags = kAdvanced};
}

// The fan number, not the name or id, ties a row to its header: "SYS Fan" is fan 1 and "AUX4 Fan"
// is fan 6, the pump. Ids cannot be computed from it, since they fall from 0x04070070 for fan 1 to
// 0x04070030 for fan 5. Nor is a low-speed switch's second value always 1 << fan: fan 0 has 0x02
// and fan 1 has 0x01, while fans 2 to 5 do follow it.
constexpr ItemDef kFanControl[] = {
    PublicItem<0x04070010, GyreSetupItem, ControlByte(0)>(FanSetting("CPU Fan")),
    PublicItem<0x04070070, GyreSetupItem, ControlByte(1)>(FanSetting("SYS Fan")),
    PublicItem<0x04070060, GyreSetupItem, ControlByte(2)>(FanSetting("AUX0 Fan")),
    PublicItem<0x04070050, GyreSetupItem, ControlByte(3)>(FanSetting("AUX1 Fan")),
    PublicItem<0x04070040, GyreSetupItem, ControlByte(4)>(FanSetting("AUX2 Fan")),
    PublicItem<0x04070030, GyreSetupItem, ControlByte(5)>(FanSetting("AUX3 Fan")),
    PublicItem<0x04070000, GyreSetupItem, ControlByte(6)>(FanSetting("AUX4 Fan")),

    PublicItem<0x04060018, C_GROUP4_AUTO_DETECT, uint8_t{0}>(Advanced("CPU fan PWM-DC")),
    PublicItem<0x04070078, C_GROUP4_AUTO_DETECT, uint8_t{1}>(Advanced("SYS fan PWM-DC")),
    PublicItem<0x04070068, C_GROUP4_AUTO_DETECT, uint8_t{2}>(Advanced("AUX0 fan PWM-DC")),
    PublicItem<0x04070058, C_GROUP4_AUTO_DETECT, uint8_t{3}>(Advanced("AUX1 fan PWM-DC")),
    PublicItem<0x04070048, C_GROUP4_AUTO_DETECT, uint8_t{4}>(Advanced("AUX2 fan PWM-DC")),
    PublicItem<0x04070038, C_GROUP4_AUTO_DETECT, uint8_t{5}>(Advanced("AUX3 fan PWM-DC")),
    PublicItem<0x04070008, C_GROUP4_AUTO_DETECT, uint8_t{6}>(Advanced("AUX4 fan PWM-DC")),

    // No switch for fan 6, the pump.
    PublicItem<0x040D001D, C_GROUP4_EQ_MODE, LowSpeedSwitch{0, 0x02}>(
        Advanced("CPU Fan Low Speed Control Switch")),
    PublicItem<0x040D007D, C_GROUP4_EQ_MODE, LowSpeedSwitch{1, 0x01}>(
        Advanced("SYS Fan Low Speed Control Switch")),
    PublicItem<0x040D006D, C_GROUP4_EQ_MODE, LowSpeedSwitch{2, 0x04}>(
        Advanced("AUX0 Fan Low Speed Control Switch")),
    PublicItem<0x040D005D, C_GROUP4_EQ_MODE, LowSpeedSwitch{3, 0x08}>(
        Advanced("AUX1 Fan Low Speed Control Switch")),
    PublicItem<0x040D004D, C_GROUP4_EQ_MODE, LowSpeedSwitch{4, 0x10}>(
        Advanced("AUX2 Fan Low Speed Control Switch")),
    PublicItem<0x040D003D, C_GROUP4_EQ_MODE, LowSpeedSwitch{5, 0x20}>(
        Advanced("AUX3 Fan Low Speed Control Switch")),

    PublicItem<0x040D002B, C_GROUP4_MULTI_SOURCE>(Advanced("GYRE Multi Source Switch")),
    PublicItem<0x0406002C, C_GROUP4_TEMPERATURE_INPUT, uint8_t{0x14}>(Advanced("GPU Temperature")),
    PublicItem<0x0406002D, C_GROUP4_TEMPERATURE_INPUT, uint8_t{0x15}>(Advanced("DRAM Temperature")),
    PublicItem<0x0406002E, C_GROUP4_OTHER_TEMPERATURE>(Advanced("Other Temperature")),
};

}  // namespace

// constinit makes the build fail if the table ever needs run-time initialisation, so other static
// initialisers cannot see it half built.
constinit const ItemTable kFanControlItems = kFanControl;

}  // namespace items
