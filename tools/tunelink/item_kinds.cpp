#include "item_kinds.h"

namespace tools {
namespace {

constexpr uint32_t kExact = 0xFFFFFFFF;
constexpr uint32_t kGroupAndType = 0xFFFF0000;
constexpr uint32_t kGroup = 0xFF000000;

// Group headers: type 0x06, element 0x00A0 in every group.
constexpr uint32_t kHeaderMask = 0x00FFFFFF;
constexpr uint32_t kHeaderBits = 0x000600A0;

constexpr uint32_t kApplyBit = 0x2;

struct ItemKindRow {
    uint32_t id;
    uint32_t mask;
    ItemKind kind;
};

using enum Quantity;
using enum Effect;
constexpr ValueForm kIndex = ValueForm::Index;
constexpr ValueForm kReading = ValueForm::Reading;

// First match wins: single items before the group and type rows that cover them.
constexpr ItemKindRow kItemKinds[] = {
    // Group 0x03: CPU clocks and ratios
    {0x03010011, kExact, {Frequency, kIndex, 0, Now}},    // "BCLK Frequency", kHz
    {0x03010060, kExact, {Ratio, kIndex, 0, NowOrBoot}},  // "CPU Graphics Frequency"
    {0x030600F0, kExact, {None, kIndex, 0, Selection}},   // performance core select
    {0x030600F5, kExact, {None, kIndex, 0, Selection}},   // efficient core select
    {0x030600F9, kExact, {Ratio, kIndex, 0, ReadOnly}},   // "Default Performance Core Ratio"
    {0x03060013, kExact, {Ratio, kIndex, 0, NowOrBoot}},  // "Performance Core Ratio"
    {0x03060015, kExact, {Ratio, kIndex, 0, NowOrBoot}},  // "Efficient Core Ratio"
    {0x030600FD, kExact, {Ratio, kIndex, 0, Now}},        // "CPU Cache Ratio"
    {0x03060F0A, kExact, {Ratio, kIndex, 0, Now}},        // "AVX Offset"
    {0x030600F6, kExact, {None, kIndex, 0, Selection}},   // "V/F Point Select"
    {0x03060043, kExact, {None, kIndex, 0, ReadOnly}},    // "V/F Point Default"
    {0x03060042, kExact, {None, kIndex, 0, Now}},         // "V/F Point Voltage"
    {0x030D0000, kGroupAndType, {None, kIndex, 0, Now}},  // CPU internal voltages (buffer)
    // Group 0x03: board and DRAM rails
    {0x030E0019, kExact, {None, kIndex, 0, ReadOnly}},   // "does pmic exist"
    {0x030E001A, kExact, {None, kIndex, 0, Selection}},  // "pmic select"
    {0x030E0020, kExact, {Frequency, kIndex, kExponentFromScale, Now}},
    {0x030E0021, kExact, {Frequency, kIndex, kExponentFromScale, Now}},
    {0x030E0023, kExact, {Frequency, kIndex, kExponentFromScale, Now}},
    {0x030E0025, kExact, {Current, kIndex, kExponentFromScale, Now}},  // mA
    {0x03020000, kGroupAndType, {Voltage, kIndex, kExponentFromScale, Now}},
    {0x030E0000, kGroupAndType, {Voltage, kIndex, kExponentFromScale, Now}},
    // Group 0x04: the fan settings kept in "KeltGyreSetupData"; every other fan item acts on
    // the controllers at once.
    {0x04070000, kExact, {None, kIndex, 0, NextBoot}},
    {0x04070010, kExact, {None, kIndex, 0, NextBoot}},
    {0x04070030, kExact, {None, kIndex, 0, NextBoot}},
    {0x04070040, kExact, {None, kIndex, 0, NextBoot}},
    {0x04070050, kExact, {None, kIndex, 0, NextBoot}},
    {0x04070060, kExact, {None, kIndex, 0, NextBoot}},
    {0x04070070, kExact, {None, kIndex, 0, NextBoot}},
    {0x04000000, kGroup, {None, kIndex, 0, Now}},
    // Group 0x06: sensor readings
    {0x06020000, kGroupAndType, {Voltage, kReading, 0, ReadOnly}},       // mV
    {0x06030000, kGroupAndType, {Temperature, kReading, -1, ReadOnly}},  // tenths of °C
    {0x06040000, kGroupAndType, {FanSpeed, kReading, 0, ReadOnly}},      // RPM
    // Group 0x09: overclocking profile settings
    {0x09000000, kGroup, {None, kIndex, 0, NextBoot}},
    // Group 0x0B: package power at once, the rest stored settings
    {0x0B060080, kExact, {None, kIndex, 0, Now}},           // "PPT Ctrl"
    {0x0B060081, kExact, {Power, kIndex, 0, Now}},          // "PPT Limit[W]"
    {0x0B060082, kExact, {Power, kReading, -1, ReadOnly}},  // "PPT Value[W]", tenths of W
    {0x0B060083, kExact, {None, kIndex, 0, Now}},           // "PPT PS Flag"
    {0x0B000000, kGroup, {None, kIndex, 0, NextBoot}},
    // Group 0x0E: VRM control, written to the controller at once
    {0x0E000000, kGroup, {None, kIndex, 0, Now}},
    // Group 0x10: boot options
    {0x10000000, kGroup, {None, kIndex, 0, NextBoot}},
};

}  // namespace

ItemKind KindOf(uint32_t id) {
    if ((id & kHeaderMask) == kHeaderBits)
        return ItemKind{.effect = ReadOnly};
    for (const auto& row : kItemKinds) {
        if ((id & row.mask) == row.id)
            return row.kind;
    }
    return {};
}

const char* EffectText(Effect effect) {
    switch (effect) {
        case Now:
            return "now";
        case NowOrBoot:
            return "now/boot";
        case NextBoot:
            return "boot";
        case ReadOnly:
            return "read";
        case Selection:
            return "select";
        case Unknown:
            break;
    }
    return "";
}

bool ChangesHardwareNow(Effect effect, uint32_t operation) {
    return effect == Now || (effect == NowOrBoot && (operation & kApplyBit) != 0);
}

}  // namespace tools
