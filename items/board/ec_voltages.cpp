#include "ec_voltages.h"

#include <optional>

#include "embedded_controller.h"
#include "global_lock.h"
#include "item_ref.h"
#include "pci_config.h"
#include "trace.h"
#include "transaction_record.h"

namespace items {
namespace {

using channels::kEc1;

// These three ids pick out the rails that need special handling in the VRM class. Other ids follow
// the plain mode-based path.
constexpr ItemId kVrmCoreVoltage = 0x03020027;
constexpr ItemId kCpuInputVoltage = 0x03020039;
constexpr ItemId kGraphicsOffsetVoltage = 0x03020061;
// The firmware's core VRM voltage mode: 1 fixed, 2 offset.
constexpr ItemId kCoreVrmVoltageModeField = 0x03FF0090;

// Registers of the VRM bank. They act on the rail last written to the select register, so nothing
// here is meaningful before SelectRail has run.
constexpr uint8_t kVrmRailSelect = 2;
constexpr uint8_t kVrmControl = 3;
constexpr uint8_t kVrmMode = 5;
constexpr uint8_t kVrmModeMask = 0x0F;
constexpr uint8_t kControlKeptBits = 0xF0;
constexpr uint8_t kControlFixedValue = 0x01;   // announces a fixed-mode value
constexpr uint8_t kControlOffsetValue = 0x02;  // announces an offset-mode value

// Modes 2 and 3 encode values alike, but the input rail tells them apart: it reports a value in
// modes 1 and 3 only.
enum VrmMode : uint8_t { kModeFixed = 1, kModeOffset = 2, kModeOffsetAlt = 3 };
bool IsOffsetMode(uint8_t mode) {
    return mode == kModeOffset || mode == kModeOffsetAlt;
}

// Fixed mode: the two value bytes add up to value + 71 (5 mV steps from 600 mV; the input rail
// adds 131 for 10 mV steps from 1500 mV). One byte holds at most 255.
constexpr int32_t kFixedBias = 71;
// 1500 mV is stored as 131 and 2100 mV as 60 + 131 = 191, so the input rail always fits one byte.
constexpr int32_t kInputFixedBias = 131;
// Step 30 of the input range, 1500 + 30 * 10 = 1800 mV, reported in place of a register reading.
constexpr int32_t kInputRailOffsetModeValue = 30;
// Offset mode: an 8-bit two's-complement step count; value 127 is 0 mV.
constexpr int32_t kOffsetZero = 127;

// In millivolts. The last setting is minimum + (count - 1) * step, for example 600 + 220 * 5 =
// 1700.
struct VrmRange {
    int32_t minimum;
    int32_t step;
    int32_t count;
};
constexpr VrmRange kFixedRange{600, 5, 221};    // 600 to 1700 mV
constexpr VrmRange kOffsetRange{-635, 5, 255};  // -635 to +635 mV
constexpr VrmRange kInputRange{1500, 10, 61};   // 1500 to 2100 mV

// EC1 bank 2: the auxiliary rails.
constexpr uint8_t kAuxBank = 2;
constexpr uint8_t kAuxChannelSelect = 0x50;
// Codes from here up count steps below the default, and smaller ones count steps above it.
constexpr uint8_t kAuxCodeBelow = 0x80;

constexpr uint8_t kBank0 = 0;

void SelectBank(uint8_t bank) {
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, bank);
}

// Leaves the VRM bank and the rail selected for the accesses that follow, so the caller must hold
// the lock beforehand and select bank 0 afterwards.
uint8_t SelectRail(uint8_t rail) {
    SelectBank(channels::kEc1VrmBank);
    channels::EcWrite(kEc1, kVrmRailSelect, rail);
    return channels::EcRead(kEc1, kVrmMode) & kVrmModeMask;
}

int32_t CoreVrmVoltageMode() {
    auto* field = ItemAt<OcSettingsItem, kCoreVrmVoltageModeField>();
    if (field == nullptr)
        return 0;
    // Zeroed so that a get which stores nothing yields 0, which matches neither the fixed nor the
    // offset mode.
    ItemStatus status{};
    field->GetItem(status);
    return status.value;
}

bool InRange(int32_t value, int32_t count) {
    return value >= 0 && value < count;
}

// The rail's code in bank 2, read or written under the lock; nothing without it.
std::optional<uint16_t> ReadAuxCode(const AuxRail& rail) {
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return std::nullopt;
    SelectBank(kAuxBank);
    channels::EcWrite(kEc1, kAuxChannelSelect, rail.channel);
    const uint16_t code = static_cast<uint16_t>(channels::EcRead(kEc1, rail.valueRegister) << 8 |
                                                channels::EcRead(kEc1, rail.valueRegister + 1));
    // Runs before the lock is released on return, so the next holder finds bank 0.
    SelectBank(kBank0);
    return code;
}

bool WriteAuxCode(const AuxRail& rail, uint16_t code) {
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return false;
    SelectBank(kAuxBank);
    channels::EcWrite(kEc1, kAuxChannelSelect, rail.channel);
    // Both bytes go out within one lock hold, so another holder of the lock cannot see half of a
    // new code.
    channels::EcWrite(kEc1, rail.valueRegister, static_cast<uint8_t>(code >> 8));
    channels::EcWrite(kEc1, rail.valueRegister + 1, static_cast<uint8_t>(code));
    SelectBank(kBank0);
    return true;
}

}  // namespace

C_EC_VRM_VOLTAGE::C_EC_VRM_VOLTAGE(const ItemDescriptor& descriptor, VariableField field,
                                   VrmRail rail)
    : OcSettingsItem(descriptor, field),
      m_fixedRegister(rail.fixedRegister),
      m_offsetRegister(rail.offsetRegister),
      m_rail(rail.rail) {
    hal::Trace("C_EC_VRM_VOLTAGE::Constructor\n");
    // Done before the lock is tried, so the item is marked internal without matching graphics
    // hardware even when the range cannot be read.
    if (Id() == kGraphicsOffsetVoltage) {
        uint16_t vendor = 0;
        hal::ReadIgdVendorId(&vendor);
        if (vendor != hal::kIgdPresentVendorId)
            AddFlags(ITEM_INTERNAL);
    }
    // The bank register is shared with the firmware: without the lock the range stays as
    // built.
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    const uint8_t mode = SelectRail(m_rail);
    ChooseRange(mode);
    SelectBank(kBank0);
}

// Replaces the range given in the table. If no branch applies, that range stays.
void C_EC_VRM_VOLTAGE::ChooseRange(uint8_t mode) {
    auto use = [this](const VrmRange& range) {
        m_item_descriptor.minimum = PackMinimum(range.minimum);
        m_item_descriptor.step = range.step;
        m_item_descriptor.count = range.count;
    };
    if (Id() == kCpuInputVoltage) {
        use(kInputRange);
    } else if (Id() == kVrmCoreVoltage) {
        // The core rail also consults the firmware setting: the fixed range needs both sides to
        // say fixed, while either one saying offset is enough for the offset range. Firmware mode
        // 1 with controller mode 3 gives -635 to +635 mV.
        const int32_t firmwareMode = CoreVrmVoltageMode();
        if (firmwareMode == kModeFixed && mode == kModeFixed)
            use(kFixedRange);
        else if (firmwareMode == kModeOffset || IsOffsetMode(mode))
            use(kOffsetRange);
    } else if (mode == kModeFixed) {
        use(kFixedRange);
    } else if (IsOffsetMode(mode)) {
        use(kOffsetRange);
    }
}

void C_EC_VRM_VOLTAGE::GetItem(ItemStatus& status) {
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    const uint8_t mode = SelectRail(m_rail);
    auto fixedSum = [this] {
        return channels::EcRead(kEc1, m_fixedRegister) +
               channels::EcRead(kEc1, m_fixedRegister + 1);
    };
    bool known = true;
    if (Id() == kCpuInputVoltage) {
        if (mode == kModeFixed)
            status.value = fixedSum() - kInputFixedBias;
        else if (mode == kModeOffsetAlt)
            status.value = kInputRailOffsetModeValue;
        else
            known = false;
    } else if (mode == kModeFixed) {
        status.value = fixedSum() - kFixedBias;
    } else if (IsOffsetMode(mode)) {
        const int32_t code = channels::EcRead(kEc1, m_offsetRegister) * 256 +
                             channels::EcRead(kEc1, m_offsetRegister + 1);
        // Undoes the two's-complement step count. Code 1 becomes 128 (+5 mV), 255 becomes 126 (-5
        // mV) and 129 becomes 0 (-635 mV).
        status.value = code <= kOffsetZero ? code + kOffsetZero : code - (kOffsetZero + 2);
    } else {
        known = false;
    }
    SelectBank(kBank0);
    // A rail in none of the modes has no value to report.
    status.result = known ? kResultDone : kResultFailed;
}

void C_EC_VRM_VOLTAGE::SetItem(ItemStatus& status) {
    hal::Trace("C_EC_VRM_VOLTAGE::SetItem\n");
    // Values past the range would be cut into two wrong bytes or a wrapped offset.
    const int32_t v = status.value;
    if (!InRange(v, m_item_descriptor.count)) {
        status.result = kResultFailed;
        return;
    }
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    const channels::TransactionWatch watch;
    const uint8_t mode = SelectRail(m_rail);
    uint8_t control = channels::EcRead(kEc1, kVrmControl) & kControlKeptBits;
    // Without the rail's mode and the control byte the value would go to the wrong registers
    // with bits nobody read: nothing is written, and the set fails.
    if (!watch.AllCompleted()) {
        SelectBank(kBank0);
        status.result = kResultFailed;
        return;
    }
    auto writeFixed = [&](int32_t sum) {
        // The first byte carries what does not fit into the second.
        const int32_t high = sum > 0xFF ? sum - 0xFF : 0;
        channels::EcWrite(kEc1, m_fixedRegister, static_cast<uint8_t>(high));
        channels::EcWrite(kEc1, m_fixedRegister + 1, static_cast<uint8_t>(sum - high));
        control |= kControlFixedValue;
    };
    if (Id() == kCpuInputVoltage) {
        channels::EcWrite(kEc1, m_fixedRegister, 0);
        channels::EcWrite(kEc1, m_fixedRegister + 1, static_cast<uint8_t>(v + kInputFixedBias));
        control |= kControlFixedValue;
    } else if (mode == kModeFixed) {
        writeFixed(v + kFixedBias);
    } else if (IsOffsetMode(mode)) {
        const int32_t code =
            v < kOffsetZero ? v + kOffsetZero + 2 : (v == kOffsetZero ? 0 : v - kOffsetZero);
        channels::EcWrite(kEc1, m_offsetRegister, 0);
        channels::EcWrite(kEc1, m_offsetRegister + 1, static_cast<uint8_t>(code));
        control |= kControlOffsetValue;
    }
    channels::EcWrite(kEc1, kVrmControl, control);
    SelectBank(kBank0);
    status.result = kResultDone;
}

C_EC1_DAC_VOLTAGE::C_EC1_DAC_VOLTAGE(const ItemDescriptor& descriptor, VariableField field,
                                     AuxRail rail)
    : OcSettingsItem(descriptor, field),
      m_rail(rail),
      m_base(static_cast<uint32_t>(descriptor.minimum & 0xFFFFFF) /
             static_cast<uint32_t>(descriptor.step)) {
    hal::Trace("C_EC1_DAC_VOLTAGE::C_EC1_DAC_VOLTAGE\n");
}

void C_EC1_DAC_VOLTAGE::GetItem(ItemStatus& status) {
    hal::Trace("C_EC1_DAC_VOLTAGE::GetItem\n");
    const auto code = ReadAuxCode(m_rail);
    if (!code)
        return;
    // Signed subtraction, so a code below the base comes out negative instead of huge. Code 178
    // with base 160 is value 18.
    status.value = static_cast<int32_t>(*code) - static_cast<int32_t>(m_base);
    status.result = kResultDone;
}

void C_EC1_DAC_VOLTAGE::SetItem(ItemStatus& status) {
    hal::Trace("C_EC1_DAC_VOLTAGE::SetItem\n");
    if (!InRange(status.value, m_item_descriptor.count)) {
        status.result = kResultFailed;
        return;
    }
    const uint16_t code = static_cast<uint16_t>(status.value + static_cast<int32_t>(m_base));
    hal::Trace("nVoltageIndex  : 0x%X\n", code);
    if (WriteAuxCode(m_rail, code))
        status.result = kResultDone;
}

C_EC_SMBUS_VOLTAGE::C_EC_SMBUS_VOLTAGE(const ItemDescriptor& descriptor, VariableField field,
                                       AuxRail rail)
    : OcSettingsItem(descriptor, field),
      m_rail(rail),
      m_default(static_cast<uint8_t>(descriptor.defaultValue)) {
    hal::Trace("C_EC_SMBUS_VOLTAGE::Constructor\n");
}

void C_EC_SMBUS_VOLTAGE::GetItem(ItemStatus& status) {
    hal::Trace("C_EC_SMBUS_VOLTAGE::GetItem\n");
    const auto read = ReadAuxCode(m_rail);
    if (!read)
        return;
    const int32_t code = *read;
    // Code 0 means no deviation. With a default of 25, code 0x85 reads as 20 and code 5 as 30.
    int32_t value = m_default;
    if (code >= kAuxCodeBelow)
        value = m_default - (code - kAuxCodeBelow);
    else if (code != 0)
        value = m_default + code;
    status.value = value & 0xFF;
    status.result = kResultDone;
}

void C_EC_SMBUS_VOLTAGE::SetItem(ItemStatus& status) {
    hal::Trace("C_EC_SMBUS_VOLTAGE::SetItem\n");
    const int32_t value = status.value;
    // A step count of 0x80 or more above the default would read as one below it.
    if (!InRange(value, m_item_descriptor.count)) {
        status.result = kResultFailed;
        return;
    }
    uint16_t code = 0;
    // Value 0 is sent as code 0, which GetItem reports as the default. Otherwise, with a default
    // of 25, value 20 becomes 0x85, 25 becomes 0x80 and 30 becomes 5.
    if (value != 0) {
        code = static_cast<uint16_t>(value <= m_default ? kAuxCodeBelow + (m_default - value)
                                                        : value - m_default);
    }
    hal::Trace("nVoltageIndex  : 0x%X\n", code);
    if (WriteAuxCode(m_rail, code))
        status.result = kResultDone;
}

}  // namespace items
