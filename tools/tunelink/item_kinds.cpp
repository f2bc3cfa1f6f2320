#include "item_kinds.h"

namespace tools {
namespace {

constexpr uint32_t kExact = 0xFFFFFFFF;
constexpr uint32_t kGroupAndType = 0xFFFF0000;
constexpr uint32_t kGroup = 0xFF000000;

// Group headers: type 0x06, element 0x00A0 in every group.
constexpr uint32_t kHeaderMask = 0x00FFFFFF;
constexpr uint32_t kHeaderBits = 0x000600A0;

constexpr uint32_t kStoreBit = 0x1;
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
    // "CPU Graphics Frequency": the mailbox is written whatever the bits, the field with 0x1.
    {0x03010060, kExact, {Ratio, kIndex, 0, NowAndBoot}},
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
    // Group 0x13: lighting, kept in "SetupLedData"
    {0x13000000, kGroup, {None, kIndex, 0, NextBoot}},
};

struct DeviceRow {
    uint32_t id;
    uint32_t mask;
    const char* device;
};

// First match wins, as above.
constexpr DeviceRow kDevices[] = {
    {0x03060013, kExact, "MSR 0x1AD and the OC mailbox"},
    {0x03060015, kExact, "MSR 0x650"},
    {0x030600FD, kExact, "MSR 0x620 and the OC mailbox"},
    {0x030600F9, kExact, "the firmware variable store"},
    {0x030600F0, kExact, "the item library's core selection"},
    {0x030600F5, kExact, "the item library's core selection"},
    {0x030600F6, kExact, "the item library's V/F point selection"},
    {0x03060043, kExact, "the firmware variable store"},
    {0x03010000, kGroupAndType, "the OC mailbox"},
    {0x03060000, kGroupAndType, "the OC mailbox"},
    {0x030D0000, kGroupAndType, "the OC mailbox"},
    {0x03020000, kGroupAndType, "EC1"},
    {0x030E0000, kGroupAndType, "the DDR5 PMICs on SMBus"},
    {0x04070000, kExact, "the firmware variable store"},
    {0x04070010, kExact, "the firmware variable store"},
    {0x04070030, kExact, "the firmware variable store"},
    {0x04070040, kExact, "the firmware variable store"},
    {0x04070050, kExact, "the firmware variable store"},
    {0x04070060, kExact, "the firmware variable store"},
    {0x04070070, kExact, "the firmware variable store"},
    {0x04000000, kGroup, "the fan controllers (EC1, EC2, Super I/O)"},
    {0x06000000, kGroup, "the hardware monitor"},
    {0x0B060080, kExact, "MSR 0x610"},
    {0x0B060081, kExact, "MSR 0x610"},
    {0x0B060082, kExact, "MSR 0x611"},
    {0x0B060083, kExact, "MSR 0x610"},
    {0x0E000000, kGroup, "EC1 (VRM controller)"},
    {0x00000000, kGroup, "the item library"},
    {0x00000000, 0, "the firmware variable store"},
};

struct ReadBackRow {
    uint32_t id;
    ReadBack rule;
};

constexpr ReadBackRow kReadBacks[] = {
    {0x0B060081, ReadBack::Clamped},  // "PPT Limit[W]": MSR 0x614's maximum; 0 = the defaults
    {0x09060001, ReadBack::Other},    // "Customized ratio setting" reads 2
    {0x0B060024, ReadBack::Other},    // "Set Turbo Profile" reads 1
    {0x0B060025, ReadBack::Other},    // "Set AI Optimized": a preset over other items
    {0x0B060055, ReadBack::Other},    // "Set Power Save C-state": a preset
    {0x0B060083, ReadBack::Other},    // "PPT PS Flag" tells whether the defaults are in force
    {0x10070002, ReadBack::Other},    // "Enter Bios Setting" cannot be read
};

struct FieldRow {
    uint32_t id;
    uint32_t mask;
    uint32_t bytes;
};

constexpr FieldRow kFields[] = {
    {0x0B070000, kGroupAndType, 1},  // the C-state, ASPM and hot-plug options
    {0x0B060001, kExact, 1},         // "System Performance": an 8-bit value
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
        case NowAndBoot:
            return "now+boot";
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
    return effect == Now || effect == NowAndBoot ||
           (effect == NowOrBoot && (operation & kApplyBit) != 0);
}

bool ChangesStoredSetting(Effect effect, uint32_t operation) {
    return (effect == NextBoot || effect == NowOrBoot || effect == NowAndBoot) &&
           (operation & kStoreBit) != 0;
}

uint32_t OperationFor(Effect effect) {
    switch (effect) {
        case Now:
            return kApplyBit;
        case NextBoot:
            return kStoreBit;
        case NowOrBoot:
        case NowAndBoot:
            return kStoreBit | kApplyBit;
        case ReadOnly:
        case Selection:
        case Unknown:
            break;
    }
    return 0;
}

std::string ChangesText(Effect effect, uint32_t operation) {
    const bool live = ChangesHardwareNow(effect, operation);
    const bool stored = ChangesStoredSetting(effect, operation);
    if (live && stored)
        return "the running hardware and the stored setting";
    if (live)
        return "the running hardware";
    if (stored)
        return "the stored setting";
    return {};
}

ReadBack ReadBackOf(uint32_t id) {
    for (const auto& row : kReadBacks) {
        if (row.id == id)
            return row.rule;
    }
    return ReadBack::Exact;
}

const char* DeviceOf(uint32_t id) {
    for (const auto& row : kDevices) {
        if ((id & row.mask) == row.id)
            return row.device;
    }
    return "";
}

uint32_t FieldBytesOf(uint32_t id) {
    for (const auto& row : kFields) {
        if ((id & row.mask) == row.id)
            return row.bytes;
    }
    return 0;
}

}  // namespace tools
