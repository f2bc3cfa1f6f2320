// Group 0x03: board VRM, auxiliary rail and DDR5 PMIC voltage items.
#include "ec_voltages.h"
#include "families.h"
#include "pmic_voltages.h"

namespace items {
namespace {

// Set on each row below except the two PMIC helper rows at the end, which carry kFlagHostAuxiliary
// instead.
constexpr uint32_t kAdvanced = kFlagAdvanced;
// The host shows these rails' minimum with the scale byte 0xFE.
constexpr uint8_t kRailScale = 0xFE;
// High byte of the code, so the low byte is at 0x54. The auxiliary rows share this one pair, and
// only the channel written before each access tells their rails apart.
constexpr uint8_t kAuxValueRegister = 0x53;
// The VRM rows use the same registers, 7 and 8 for a fixed value and 9 and 10 for an offset. The
// rail number alone decides whose value appears there, so two rows with the same number would
// drive the same rail.
constexpr VrmRail RailRegisters(uint8_t rail) {
    return VrmRail{.fixedRegister = 7, .offsetRegister = 9, .rail = rail};
}
// Channel numbers must stay unique among the rows, because the value register is common to them.
constexpr AuxRail AuxChannel(uint8_t channel) {
    return AuxRail{.valueRegister = kAuxValueRegister, .channel = channel};
}
// One byte of the settings variable, handed to the base class. The voltage itself travels through
// the controller, so a wrong offset here would not show up in a get or set.
constexpr VariableField VrmField(uint32_t offset) {
    return VariableField{.offset = offset, .size = 1};
}
// Two bytes wide, so neighbouring fields must lie at least 2 apart, as 423 and 425 do.
constexpr VariableField AuxField(uint32_t offset) {
    return VariableField{.offset = offset, .size = 2};
}

// An item's value is a step index, and the setting is minimum + value * step, in hundredths of a
// millivolt for the voltage rows. The PCH 0.82V row defaults to 70000 + 12 * 1000 = 82000, which
// is 820 mV. Count includes both ends: 221 steps of 500 from 60000 end at 170000. For
// C_EC_SMBUS_VOLTAGE rows the default is also the zero point of the controller code, so changing
// it shifts the meaning of every code, and count - 1 - default must stay below 0x80. The PLL row
// gives 101 - 1 - 25 = 75.
constexpr ItemDef kBoardVoltages[] = {
    PublicItem<0x03020027, C_EC_VRM_VOLTAGE, VrmField(365), RailRegisters(0)>(
        {.name = "Actual VRM Core Voltage",
         .flags = kAdvanced,
         .minimum = PackMinimum(60000),
         .step = 500,
         .count = 221}),
    PublicItem<0x03020031, C_EC_SMBUS_VOLTAGE, AuxField(425), AuxChannel(1)>(
        {.name = "PLL Termination Voltage",
         .flags = kAdvanced,
         .defaultValue = 25,
         .minimum = PackMinimum(80000, kRailScale),
         .step = 1000,
         .count = 101}),
    PublicItem<0x03020032, C_EC1_DAC_VOLTAGE, AuxField(433), AuxChannel(20)>(
        {.name = "Memory Controller Voltage",
         .flags = kAdvanced,
         .defaultValue = 18,
         .minimum = PackMinimum(100000, kRailScale),
         .step = 625,
         .count = 161}),
    PublicItem<0x03020034, C_EC_SMBUS_VOLTAGE, AuxField(429), AuxChannel(2)>(
        {.name = "CPU Standby Voltage",
         .flags = kAdvanced,
         .defaultValue = 25,
         .minimum = PackMinimum(80000, kRailScale),
         .step = 1000,
         .count = 101}),
    PublicItem<0x03020035, C_EC_SMBUS_VOLTAGE, AuxField(552), AuxChannel(3)>(
        {.name = "PCH 0.82V Voltage",
         .flags = kAdvanced,
         .defaultValue = 12,
         .minimum = PackMinimum(70000, kRailScale),
         .step = 1000,
         .count = 31}),
    PublicItem<0x03020037, C_EC_SMBUS_VOLTAGE, AuxField(550), AuxChannel(4)>(
        {.name = "PCH 1.05V Voltage",
         .flags = kAdvanced,
         .defaultValue = 25,
         .minimum = PackMinimum(80000, kRailScale),
         .step = 1000,
         .count = 81}),
    PublicItem<0x03020038, C_EC_SMBUS_VOLTAGE, AuxField(423), AuxChannel(0)>(
        {.name = "CPU 1.8V Small Rail",
         .flags = kAdvanced,
         .defaultValue = 30,
         .minimum = PackMinimum(150000, kRailScale),
         .step = 1000,
         .count = 81}),
    PublicItem<0x03020039, C_EC_VRM_VOLTAGE, VrmField(407), RailRegisters(3)>(
        {.name = "CPU Input Voltage",
         .flags = kAdvanced,
         .minimum = PackMinimum(150000),
         .step = 1000,
         .count = 61}),
    PublicItem<0x03020061, C_EC_VRM_VOLTAGE, VrmField(383), RailRegisters(1)>(
        {.name = "CPU Graphics Offset Voltage",
         .flags = kAdvanced,
         .minimum = PackMinimum(60000),
         .step = 500,
         .count = 221}),

    // PMIC fields: the descriptor words as built, then where the field lies and the range the
    // constructor puts in their place (mV, kHz, mA).
    PublicItem<0x030E0010, C_PMIC_VOLTAGE, PmicField{0x2B, 6, 2, 1700, 100, 4}>(
        {.name = "SPD HUB VLDO (1.8V)",
         .flags = kAdvanced,
         .minimum = PackMinimum(170000),
         .step = 10000,
         .count = 4}),
    PublicItem<0x030E0014, C_PMIC_VOLTAGE, PmicField{0x2B, 1, 2, 900, 100, 4}>(
        {.name = "SPD HUB VDDIO (1.0V)",
         .flags = kAdvanced,
         .minimum = PackMinimum(90000),
         .step = 10000,
         .count = 4}),
    PublicItem<0x030E0016, C_PMIC_VOLTAGE, PmicField{0x21, 1, 7, 800, 5, 128}>(
        {.name = "DRAM VDD Voltage",
         .flags = kAdvanced,
         .minimum = PackMinimum(80000),
         .step = 500,
         .count = 128}),
    PublicItem<0x030E0017, C_PMIC_VOLTAGE, PmicField{0x25, 1, 7, 800, 5, 128}>(
        {.name = "DRAM VDDQ Voltage",
         .flags = kAdvanced,
         .minimum = PackMinimum(80000),
         .step = 500,
         .count = 128}),
    PublicItem<0x030E0018, C_PMIC_VOLTAGE, PmicField{0x27, 1, 7, 1500, 5, 128}>(
        {.name = "DRAM VPP Voltage",
         .flags = kAdvanced,
         .minimum = PackMinimum(150000),
         .step = 500,
         .count = 128}),
    PublicItem<0x030E0020, C_PMIC_VOLTAGE, PmicField{0x29, 4, 2, 750, 250, 4}>(
        {.name = "DRAM VDD Switching Frequency",
         .flags = kAdvanced,
         .minimum = PackMinimum(75000),
         .step = 25000,
         .count = 4}),
    PublicItem<0x030E0021, C_PMIC_VOLTAGE, PmicField{0x2A, 4, 2, 750, 250, 4}>(
        {.name = "DRAM VDDQ Switching Frequency",
         .flags = kAdvanced,
         .minimum = PackMinimum(75000),
         .step = 25000,
         .count = 4}),
    PublicItem<0x030E0023, C_PMIC_VOLTAGE, PmicField{0x2A, 0, 2, 750, 250, 4}>(
        {.name = "DRAM VPP Switching Frequency",
         .flags = kAdvanced,
         .minimum = PackMinimum(75000),
         .step = 25000,
         .count = 4}),
    PublicItem<0x030E0025, C_PMIC_VOLTAGE, PmicField{0x1C, 2, 6, 125, 125, 63}>(
        {.name = "DRAM Current Capability",
         .flags = kAdvanced,
         .minimum = PackMinimum(12500),
         .step = 12500,
         .count = 63}),
    PublicItem<kPmicExistItem>({.name = "does pmic exist", .flags = kFlagHostAuxiliary}),
    PublicItem<kPmicSelectItem>({.name = "pmic select", .flags = kFlagHostAuxiliary}),
};

}  // namespace

// With constinit the build fails if the table would need run-time initialisation, so static
// constructors elsewhere can use it whatever order they run in.
constinit const ItemTable kBoardVoltageItems = kBoardVoltages;

}  // namespace items
