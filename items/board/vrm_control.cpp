#include "vrm_control.h"

#include <array>
#include <iterator>
#include <span>

#include "cpu/graphics_ratio.h"
#include "embedded_controller.h"
#include "families.h"
#include "firmware_variables.h"
#include "global_lock.h"
#include "trace.h"

namespace items {
namespace {

using channels::kEc1;

// Both GetItem and SetItem write this bank back before they release the lock, so the VRM bank does
// not stay selected for the next user of EC1.
constexpr uint8_t kOrdinaryBank = 0;
// These registers are reached only after kEcBankRegister has been set to the VRM bank; the numbers
// mean nothing without that step.
constexpr uint8_t kRegRailSelect = 0x02;
constexpr uint8_t kRegFunctionSelect = 0x29;
constexpr uint8_t kRegApplyStatus = 0x27;  // read before an apply
constexpr uint8_t kRegApply = 0x25;        // status or-ed with the function's apply bit

constexpr uint8_t kRailCpu = 0;
constexpr uint8_t kRailGraphics = 1;
constexpr uint8_t kRailInputVoltage = 3;

constexpr uint8_t kFunctionLoadLine = 0;
constexpr uint8_t kFunctionCurrentCapability = 1;
constexpr uint8_t kFunctionSwitchingFrequency = 2;  // also spread spectrum, at byte + 2
constexpr uint8_t kFunctionDutyControl = 3;
constexpr uint8_t kFunctionPhaseControl = 4;

// Each apply bit is 1 shifted by the function number: duty control is function 3, so its bit is
// 0x08. Spread spectrum belongs to function 2 and therefore shares 0x04 with the switching
// frequency.
constexpr uint8_t kApplyLoadLine = 0x01;
constexpr uint8_t kApplyCurrentCapability = 0x02;
constexpr uint8_t kApplySwitchingFrequency = 0x04;
constexpr uint8_t kApplyDutyControl = 0x08;
constexpr uint8_t kApplyPhaseControl = 0x10;

// With the group's base of 0x2A, the switching frequency is the byte at 0x2A and spread spectrum
// the byte at 0x2C of the same function.
constexpr uint8_t kSpreadSpectrumByte = 2;
constexpr uint8_t kSpreadSpectrumOn = 1;

// Option index -> register value. The load-line tables hold one entry more than their items
// offer options: a register at 0x00 reads as index 7.
constexpr uint8_t kCpuLoadLine[] = {0x0F, 0x0D, 0x09, 0x08, 0x05, 0x02, 0x01, 0x00};
// Differs from the CPU table at indexes 1 to 3, so the two cannot be merged: byte 0x08 is index 3
// for the CPU rail but index 2 here.
constexpr uint8_t kGraphicsLoadLine[] = {0x0F, 0x0C, 0x08, 0x07, 0x05, 0x02, 0x01, 0x00};
constexpr uint8_t kInputVoltageLoadLine[] = {0x05, 0x01, 0x00};
// The position matches the option text of the item: index 1, "110%", is written as 0x3A.
constexpr uint8_t kCpuCurrentCapability[] = {0x34, 0x3A, 0x3E};
constexpr uint8_t kGraphicsCurrentCapability[] = {0x3C};
// The register counts in steps of 50 kHz: index 2 holds 7, which is 350 kHz. The CPU and graphics
// items both use this table.
constexpr uint8_t kSwitchingFrequency[] = {5, 6, 7, 8, 9, 10};  // 250 kHz to 500 kHz

using PhaseControlEntry = std::array<uint8_t, 4>;  // bytes at ecOffset + 0 to + 3
// The two entries differ in bytes 0 and 2. A read must match all four bytes to be recognised as
// index 1; anything else reads as index 0.
constexpr PhaseControlEntry kPhaseControl[] = {{0x00, 0x05, 0x06, 0x05}, {0x01, 0x05, 0x07, 0x05}};

using DutyControlEntry = std::array<uint16_t, 4>;  // little-endian words from ecOffset + 1
// The entries differ only in the third word, whose low byte lies at ecOffset + 5. The fourth word
// must stay below 0x100, because GetItem reads back only its low byte and a larger value would
// never match.
constexpr DutyControlEntry kDutyControl[] = {{0x0000, 0x0000, 0x0001, 0x0000},
                                             {0x0000, 0x0000, 0x0000, 0x0000}};

// Chooses the branch that GetItem and SetItem take, and through TableSize whether an index is
// checked against a table.
enum class VrmSetting : uint8_t {
    Byte,            // one byte at ecOffset, through a value table
    FrequencyMode,   // kept in the item only
    SpreadSpectrum,  // byte ecOffset + 2 of the switching-frequency function
    DutyControl,
    PhaseControl,
};

// One row per item, tying its id to what the controller needs. The span only refers to a value
// table, so that table must have static storage, as the constants above do. A trace text is passed
// exactly one value, the register byte.
struct VrmControl {
    ItemId id;
    VrmSetting setting;
    uint8_t rail;
    uint8_t function;
    std::span<const uint8_t> values;  // VrmSetting::Byte
    uint8_t applyBit;
    const char* readTrace;   // after the byte is read, or null
    const char* writeTrace;  // before the byte is written, or null
};

// These ids link two tables: kVrmControls below, which drives the hardware access, and kVrmControl
// at the end, which declares the items to the host. An id has to appear in both.
constexpr ItemId kCpuLoadLineItem = 0x0E080020;
constexpr ItemId kCpuCurrentCapabilityItem = 0x0E080021;
constexpr ItemId kCpuFrequencyModeItem = 0x0E070022;
constexpr ItemId kSpreadSpectrumItem = 0x0E070023;
constexpr ItemId kCpuDutyControlItem = 0x0E080024;
constexpr ItemId kCpuSwitchingFrequencyItem = 0x0E080025;
constexpr ItemId kCpuPhaseControlItem = 0x0E080026;
constexpr ItemId kGraphicsLoadLineItem = 0x0E08002A;
constexpr ItemId kGraphicsCurrentCapabilityItem = 0x0E08002B;
constexpr ItemId kInputLoadLineItem = 0x0E08002C;
constexpr ItemId kGraphicsSwitchingFrequencyItem = 0x0E010075;

// ecOffset is the same for every item, so rail and function in a row are what tell two settings
// apart. For the frequency mode they are zero fillers, since its branches never select a function;
// its rail of 0 also keeps it clear of the graphics check in the constructor.
constexpr VrmControl kVrmControls[] = {
    {kCpuLoadLineItem, VrmSetting::Byte, kRailCpu, kFunctionLoadLine, kCpuLoadLine, kApplyLoadLine,
     nullptr, nullptr},
    {kCpuCurrentCapabilityItem, VrmSetting::Byte, kRailCpu, kFunctionCurrentCapability,
     kCpuCurrentCapability, kApplyCurrentCapability, "0x0E080021 bByte[0] = 0x%x\n",
     "Set Current Capability bByte[0] = 0x%x\n"},
    {kCpuFrequencyModeItem, VrmSetting::FrequencyMode, 0, 0, {}, 0, nullptr, nullptr},
    {kSpreadSpectrumItem,
     VrmSetting::SpreadSpectrum,
     kRailCpu,
     kFunctionSwitchingFrequency,
     {},
     kApplySwitchingFrequency,
     nullptr,
     nullptr},
    {kCpuSwitchingFrequencyItem, VrmSetting::Byte, kRailCpu, kFunctionSwitchingFrequency,
     kSwitchingFrequency, kApplySwitchingFrequency,
     "Fixed CPU/GT Switching Frequency bByte = 0x%x\n",
     "Set Fixed CPU Switching Frequency bByte[0] = 0x%x\n"},
    {kCpuDutyControlItem,
     VrmSetting::DutyControl,
     kRailCpu,
     kFunctionDutyControl,
     {},
     kApplyDutyControl,
     nullptr,
     nullptr},
    {kCpuPhaseControlItem,
     VrmSetting::PhaseControl,
     kRailCpu,
     kFunctionPhaseControl,
     {},
     kApplyPhaseControl,
     nullptr,
     nullptr},
    {kGraphicsLoadLineItem, VrmSetting::Byte, kRailGraphics, kFunctionLoadLine, kGraphicsLoadLine,
     kApplyLoadLine, nullptr, nullptr},
    {kGraphicsCurrentCapabilityItem, VrmSetting::Byte, kRailGraphics, kFunctionCurrentCapability,
     kGraphicsCurrentCapability, kApplyCurrentCapability, "0x0E08002B bByte[0] = 0x%x\n",
     "Set Current Capability bByte[0] = 0x%x\n"},
    {kGraphicsSwitchingFrequencyItem, VrmSetting::Byte, kRailGraphics, kFunctionSwitchingFrequency,
     kSwitchingFrequency, kApplySwitchingFrequency,
     "Fixed CPU/GT Switching Frequency bByte = 0x%x\n",
     "Set Fixed GT Switching Frequency bByte[0] = 0x%x\n"},
    {kInputLoadLineItem, VrmSetting::Byte, kRailInputVoltage, kFunctionLoadLine,
     kInputVoltageLoadLine, kApplyLoadLine, nullptr, "Set VccinLoadLineTable bByte[0] = 0x%x\n"},
};

// Searches the rows in order. An id without a row would get the CPU load-line row and so act on
// that setting, which is why a new item needs its row here as well.
const VrmControl& ControlOf(ItemId id) {
    for (const VrmControl& control : kVrmControls) {
        if (control.id == id)
            return control;
    }
    // Reached only for an id that has no row.
    return kVrmControls[0];  // every item of the table below has its row
}

// Number of option indexes the item's table can name; 0 for items without one.
size_t TableSize(const VrmControl& control) {
    // Spread spectrum and the frequency mode have no table and return 0, which makes SetItem skip
    // its range check for them.
    switch (control.setting) {
        case VrmSetting::Byte:
            return control.values.size();
        case VrmSetting::DutyControl:
            return std::size(kDutyControl);
        case VrmSetting::PhaseControl:
            return std::size(kPhaseControl);
        default:
            return 0;
    }
}

// Points the window at one function of one rail. Needs the VRM bank selected and the global lock
// held, and must come before any access at ecOffset: without it the access would go to whatever
// function was selected last.
void SelectFunction(const VrmControl& control) {
    channels::EcWrite(kEc1, kRegRailSelect, control.rail);
    channels::EcWrite(kEc1, kRegFunctionSelect, control.function);
}

void Apply(uint8_t applyBit) {
    const uint8_t status = channels::EcRead(kEc1, kRegApplyStatus);
    // A status that was not read would set other functions' apply bits with this one; the
    // set then fails (the entry wrapper sees the read that did not complete).
    if (!channels::EcLastTransactionCompleted())
        return;
    channels::EcWrite(kEc1, kRegApply, status | applyBit);
}

// Turns bytes read from the controller back into an option index. Since 0 is also the answer when
// nothing matches, a result of 0 means either the first option or bytes no table entry has.
template <class Entries, class Equal>
int32_t FirstMatch(const Entries& entries, Equal equal) {
    for (size_t i = 0; i < std::size(entries); ++i) {
        if (equal(entries[i]))
            return static_cast<int32_t>(i);
    }
    return 0;  // no entry matches: index 0
}

// One text per phase byte, because the byte's number is part of the text. Both this table and the
// next are indexed by byte position, so they need as many texts as PhaseControlEntry has bytes.
constexpr const char* kPhaseTraces[] = {
    "PhaseControl[ %d ].Phase[ 0 ] = 0x%x, bByte[ 0 ] = 0x%x\n",
    "PhaseControl[ %d ].Phase[ 1 ] = 0x%x, bByte[ 1 ] = 0x%x\n",
    "PhaseControl[ %d ].Phase[ 2 ] = 0x%x, bByte[ 2 ] = 0x%x\n",
    "PhaseControl[ %d ].Phase[ 3 ] = 0x%x, bByte[ 3 ] = 0x%x\n",
};
constexpr const char* kSetPhaseTraces[] = {
    "Set Phase Control bByte[0] = 0x%x\n",
    "Set Phase Control bByte[1] = 0x%x\n",
    "Set Phase Control bByte[2] = 0x%x\n",
    "Set Phase Control bByte[3] = 0x%x\n",
};

constexpr uint32_t kFrequencyModeOffset =
    0x575;  // settings byte behind "CPU VRM Switching Frequency"

}  // namespace

// Decides once, at construction, whether the host may see the item and what the frequency mode
// starts as. Id() is usable here because the base class has already been constructed from the
// descriptor.
VrmEcItem::VrmEcItem(const ItemDescriptor& descriptor, VariableField field, uint8_t ecOffset)
    : FirmwareVariableItem(descriptor, kOcSettingsVariable, field), ecOffset(ecOffset) {
    const uint8_t graphics = IntegratedGraphicsFlag();
    hal::Trace("IGD_OR_OGD = %d \n", graphics);
    // Items on the graphics rail are hidden when the integrated graphics flag is 0. They still
    // exist and keep their id; only the flag changes.
    if (ControlOf(Id()).rail == kRailGraphics && graphics == 0) {
        AddFlags(ITEM_INTERNAL);
        return;
    }
    // The graphics current capability offers a single option: never shown to the host.
    if (Id() == kGraphicsCurrentCapabilityItem)
        AddFlags(ITEM_INTERNAL);
    // The variable is read only here. From then on GetItem returns the member and SetItem changes
    // it, so mode starts at 0 to give the member a defined value even if the read leaves it alone.
    if (Id() == kCpuFrequencyModeItem) {
        int32_t mode = 0;
        ReadRaw(mode);
        m_FrequencyMode = static_cast<uint8_t>(mode);
    }
}

void VrmEcItem::GetItem(ItemStatus& status) {
    const VrmControl& control = ControlOf(Id());
    status.value = 0;
    hal::Trace("pcz m_item_descriptor.id get  = %x\n", Id());
    hal::Trace("pcz EC_OFFSET = %x\n", ecOffset);
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;  // result stays as the entry wrapper preset it
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, channels::kEc1VrmBank);
    switch (control.setting) {
        case VrmSetting::Byte: {
            SelectFunction(control);
            const uint8_t byte = channels::EcRead(kEc1, ecOffset);
            if (control.readTrace)
                hal::Trace(control.readTrace, byte);
            status.value = FirstMatch(control.values, [byte](uint8_t v) { return v == byte; });
            break;
        }
        case VrmSetting::FrequencyMode:
            status.value = m_FrequencyMode;
            break;
        case VrmSetting::SpreadSpectrum:
            SelectFunction(control);
            status.value =
                channels::EcRead(kEc1, ecOffset + kSpreadSpectrumByte) == kSpreadSpectrumOn ? 1 : 0;
            break;
        case VrmSetting::DutyControl: {
            SelectFunction(control);
            // Seven bytes from ecOffset + 1; the fourth word has only its low byte.
            uint8_t b[8] = {};
            for (uint8_t n = 1; n <= 7; ++n) b[n] = channels::EcRead(kEc1, ecOffset + n);
            const DutyControlEntry read = {static_cast<uint16_t>(b[1] + 256 * b[2]),
                                           static_cast<uint16_t>(b[3] + 256 * b[4]),
                                           static_cast<uint16_t>(b[5] + 256 * b[6]), b[7]};
            status.value =
                FirstMatch(kDutyControl, [&](const DutyControlEntry& e) { return e == read; });
            break;
        }
        case VrmSetting::PhaseControl: {
            SelectFunction(control);
            PhaseControlEntry read{};
            for (uint8_t n = 0; n < read.size(); ++n)
                read[n] = channels::EcRead(kEc1, ecOffset + n);
            for (size_t i = 0; i < std::size(kPhaseControl); ++i) {
                for (size_t n = 0; n < read.size(); ++n)
                    hal::Trace(kPhaseTraces[n], static_cast<uint32_t>(i), kPhaseControl[i][n],
                               read[n]);
            }
            status.value =
                FirstMatch(kPhaseControl, [&](const PhaseControlEntry& e) { return e == read; });
            break;
        }
    }
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, kOrdinaryBank);
    status.result = kResultDone;
}

void VrmEcItem::SetItem(ItemStatus& status) {
    const VrmControl& control = ControlOf(Id());
    const uint8_t index = static_cast<uint8_t>(status.value);
    // An index the table cannot name is refused before the controller is touched.
    const size_t tableSize = TableSize(control);
    if (tableSize != 0 && index >= tableSize) {
        status.result = kResultFailed;
        return;
    }
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, channels::kEc1VrmBank);
    hal::Trace("pcz m_item_descriptor.id set = %x\n", Id());
    switch (control.setting) {
        case VrmSetting::Byte: {
            SelectFunction(control);
            const uint8_t byte = control.values[index];
            if (control.writeTrace)
                hal::Trace(control.writeTrace, byte);
            channels::EcWrite(kEc1, ecOffset, byte);
            Apply(control.applyBit);
            break;
        }
        case VrmSetting::FrequencyMode:
            // Kept in the item only: the controller and the variable are not touched.
            m_FrequencyMode = index != 0 ? 1 : 0;
            break;
        case VrmSetting::SpreadSpectrum:
            hal::Trace("m_FrequencyMode = 0%x\n", m_FrequencyMode);
            hal::Trace("ECIndex = 0%x\n", index);
            SelectFunction(control);
            channels::EcWrite(kEc1, ecOffset + kSpreadSpectrumByte, index);
            Apply(control.applyBit);
            break;
        case VrmSetting::DutyControl: {
            SelectFunction(control);
            const DutyControlEntry& entry = kDutyControl[index];
            for (uint8_t k = 0; k < entry.size(); ++k) {
                const uint8_t low = static_cast<uint8_t>(entry[k]);
                const uint8_t high = static_cast<uint8_t>(entry[k] >> 8);
                hal::Trace("Set Duty Control bByte[%d] = 0x%x\n", 2 * k, low);
                channels::EcWrite(kEc1, ecOffset + 2 * k + 1, low);
                hal::Trace("Set Duty Control bByte[%d] = 0x%x\n", 2 * k + 1, high);
                channels::EcWrite(kEc1, ecOffset + 2 * k + 2, high);
            }
            Apply(control.applyBit);
            break;
        }
        case VrmSetting::PhaseControl: {
            SelectFunction(control);
            const PhaseControlEntry& entry = kPhaseControl[index];
            for (uint8_t n = 0; n < entry.size(); ++n) {
                hal::Trace(kSetPhaseTraces[n], entry[n]);
                channels::EcWrite(kEc1, ecOffset + n, entry[n]);
            }
            Apply(control.applyBit);
            break;
        }
    }
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, kOrdinaryBank);
    status.result = kResultDone;
}

namespace {

// An option's position is the index into the matching value table above, so names and register
// values must be kept in the same order.
constexpr const char* kLoadLineOptions[] = {"Level 1", "Level 2", "Level 3", "Level 4",
                                            "Level 5", "Level 6", "Level 7"};
constexpr const char* kCurrentCapabilityOptions[] = {"100%", "110%", "120%"};
constexpr const char* kGraphicsCurrentCapabilityOptions[] = {"100%"};
constexpr const char* kSwitchingFrequencyOptions[] = {"250", "300", "350", "400", "450", "500"};
constexpr const char* kDutyControlOptions[] = {"V.Guard", "Extreme"};
constexpr const char* kPhaseControlOptions[] = {"Standard", "Extreme"};
constexpr const char* kInputLoadLineOptions[] = {"Level 1", "Level 2", "Level 3"};

// Builds an item definition for VrmEcItem. Offset and Size bind it to a field of the settings
// variable, while kVrmEcOffset goes to the constructor as ecOffset. GetItem and SetItem use only
// the latter.
template <ItemId Id, uint32_t Offset, uint32_t Size = 1>
constexpr ItemDef VrmItem(const ItemDescription& description) {
    return PublicItem<Id, VrmEcItem, VariableField{.offset = Offset, .size = Size}, kVrmEcOffset>(
        description);
}

// The two switching-frequency items bind the same two-byte field at 0x576 but reach different
// rails of the controller. The graphics one describes a numeric range instead of names: 0x19 is
// 25, and six steps of 5 run to 50, matching the six table entries.
constexpr ItemDef kVrmControl[] = {
    VrmItem<kCpuLoadLineItem, 0x572>(
        {.name = "CPU Load-line Calibration", .options = kLoadLineOptions}),
    VrmItem<kCpuCurrentCapabilityItem, 0x573>(
        {.name = "CPU Current Capability", .options = kCurrentCapabilityOptions}),
    VrmItem<kCpuFrequencyModeItem, kFrequencyModeOffset>(
        {.name = "CPU VRM Switching Frequency", .step = 1, .count = 2}),
    VrmItem<kSpreadSpectrumItem, 0x578>({.name = "VRM Spread Spectrum", .step = 1, .count = 2}),
    VrmItem<kCpuSwitchingFrequencyItem, 0x576, 2>(
        {.name = "Fixed CPU Switching Frequency(kHZ)", .options = kSwitchingFrequencyOptions}),
    VrmItem<kCpuDutyControlItem, 0x57A>(
        {.name = "CPU Power Duty Control", .options = kDutyControlOptions}),
    VrmItem<kCpuPhaseControlItem, 0x57B>(
        {.name = "CPU Power Phase Control", .options = kPhaseControlOptions}),
    VrmItem<kGraphicsLoadLineItem, 0x57F>(
        {.name = "CPU Graphics Load-line Calibration", .options = kLoadLineOptions}),
    VrmItem<kGraphicsCurrentCapabilityItem, 0x580>(
        {.name = "CPU Graphics Current Capability", .options = kGraphicsCurrentCapabilityOptions}),
    VrmItem<kGraphicsSwitchingFrequencyItem, 0x576, 2>(
        {.name = "CPU Graphics VRM Switching Frequency",
         .defaultValue = 0x32,
         .minimum = 0x19,
         .step = 5,
         .count = 6}),
    VrmItem<kInputLoadLineItem, 0x58E>(
        {.name = "CPU Input Voltage Load-Line Calibration", .options = kInputLoadLineOptions}),
};

}  // namespace

// Initialised at compile time, so the table is ready before any code that runs at start-up walks
// it.
constinit const ItemTable kVrmControlItems = kVrmControl;

}  // namespace items
