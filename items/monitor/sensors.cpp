// Group 0x06: hardware monitor temperature, fan speed and voltage sensors.
#include "sensors.h"

#include <array>
#include <iterator>
#include <utility>

#include "embedded_controller.h"
#include "families.h"
#include "firmware_variables.h"
#include "global_lock.h"
#include "pci_config.h"
#include "port_io.h"
#include "registration.h"
#include "variable_mailbox.h"

namespace items {
namespace {

using channels::EC_BANK_SELECT;
using channels::kEc1;

constexpr SensorDivider kVcoreDivider{.offset = 0, .r1 = 100, .r2 = 909};
constexpr SensorDivider kDoublingDivider{.offset = 0, .r1 = 1, .r2 = 1};
constexpr SensorDivider kDirect{};
constexpr uint8_t kEcPair = 0x80;  // fan speed bank: an EC1 register pair

constexpr ItemId kCpuTemperature = 0x06030012;
constexpr ItemId kVccgtVoltage = 0x060200AB;
constexpr ItemId kL2Voltage = 0x0602008F;

using enum SensorKind;
constexpr SensorSource kWindow = SensorSource::Window;
constexpr SensorSource kEc1Source = SensorSource::Ec1;

constexpr SensorScale kFanScale{0, 0, 7001, 200, 7200};
constexpr SensorScale kFanFromZeroScale{0, 0, 7201, 0, 7200};

// clang-format off
constexpr SensorRow kSensorTable[] = {
    // id          name                        kind         source      bank          reg   divider           scale {default, minimum, count, lower, upper}  fan  status byte
    {0x06030012, "CPU",                       Temperature, kWindow,    0,            0x71, kDirect,          {750, 350, 701, 350, 1050}},
    {0x06030015, "CPU Package",               Temperature, kWindow,    0,            0x52, kDirect,          {1500, 350, 1451, 350, 1800}},
    {0x06030020, "Motherboard",               Temperature, kWindow,    0,            0x10, kDirect,          {600, 350, 551, 350, 900}},
    {0x06030021, "VRM",                       Temperature, kEc1Source, 0,            0x33, kDirect,          {1100, 0, 1401, 0, 1400}},
    {0x06030022, "Chipset",                   Temperature, kWindow,    0,            0x57, kDirect,          {1000, 350, 951, 350, 1300}},
    {0x06030024, "T Sensor",                  Temperature, kEc1Source, 1,            0x09, kDirect,          {1000, 350, 951, 350, 1300}},
    {0x06040013, "CPU Fan",                   FanSpeed,    kWindow,    0,            0x3C, kDirect,          kFanScale,                                      0},
    {0x06040050, "CPU OPT Fan",               FanSpeed,    kEc1Source, kEcPair | 0,  0xB0, kDirect,          kFanScale,                                      0},
    {0x06040051, "Chassis Fan 1",             FanSpeed,    kWindow,    0,            0x3A, kDirect,          kFanScale,                                      1,   14},
    {0x06040055, "Chassis Fan 2",             FanSpeed,    kWindow,    0,            0x3E, kDirect,          kFanScale,                                      2,   18},
    {0x06040059, "Chassis Fan 3",             FanSpeed,    kWindow,    0,            0x40, kDirect,          kFanScale,                                      3,   22},
    {0x0604005D, "Chassis Fan 4",             FanSpeed,    kWindow,    0,            0x42, kDirect,          kFanScale,                                      4},
    {0x0604005E, "Chassis Fan 5",             FanSpeed,    kWindow,    0,            0x44, kDirect,          kFanFromZeroScale,                              5},
    {0x0604005F, "AIO Pump",                  FanSpeed,    kWindow,    0,            0x46, kDirect,          kFanFromZeroScale,                              6},
    {0x06020011, "CPU Core Voltage",          Voltage,     kWindow,    0,            0x00, kVcoreDivider,    {0, 0, 1701, 0, 1700}},
    {0x06020083, "Memory Controller Voltage", Voltage,     kWindow,    0,            0x0A, kVcoreDivider,    {0, 1000, 1001, 1000, 2000}},
    {0x0602008F, "CPU L2 Voltage",            Voltage,     kWindow,    0,            0x0B, kDirect,          {0, 0, 1801, 0, 1800}},
    {0x06020090, "PCH 1.05V Voltage",         Voltage,     kWindow,    0,            0x0C, kDirect,          {0, 0, 1601, 0, 1600}},
    {0x06020091, "CPU System Agent Voltage",  Voltage,     kWindow,    0,            0x0D, kDoublingDivider, {0, 700, 1101, 700, 1800}},
    {0x06020092, "CPU Input Voltage",         Voltage,     kWindow,    0,            0x0E, kDoublingDivider, {0, 1500, 601, 1500, 2100}},
    {0x060200AB, "VCCGT Voltage",             Voltage,     kEc1Source, 3,            0x0E, kVcoreDivider,    {0, 0, 1701, 0, 1700}},
};
// clang-format on

const SensorRow* RowOf(ItemId id) {
    for (const SensorRow& row : kSensorTable) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

SensorChannel ChannelOf(ItemId id) {
    const SensorRow* row = RowOf(id);
    if (row == nullptr)
        return SensorChannel{id, SensorSource::Window, 0, 0, {}};
    return SensorChannel{row->id, row->source, row->bank, row->reg, row->divider};
}

uint8_t ReadWindow(uint8_t reg) {
    return hal::ReadPortByte(static_cast<uint16_t>(kSensorWindowBase + reg));
}

// Select `bank`, read the pair reg, reg + 1 (high byte first).
uint16_t ReadEc1Pair(uint8_t bank, uint8_t reg) {
    channels::EcWrite(kEc1, EC_BANK_SELECT, bank);
    const uint8_t high = channels::EcRead(kEc1, reg);
    const uint8_t low = channels::EcRead(kEc1, static_cast<uint8_t>(reg + 1));
    return static_cast<uint16_t>(high << 8 | low);
}

// Bank 0 is what the firmware and the other items expect to find selected; an access that
// switched EC1 to another bank switches it back before the lock goes.
void RestoreBankZero(uint8_t bank) {
    if (bank != 0)
        channels::EcWrite(kEc1, EC_BANK_SELECT, 0);
}

// Firmware settings the scales come from (one byte each).
constexpr hal::Guid kCpuTempMaxLimitGuid =
    hal::GuidFromRegistry("4034591C-48EA-4CDC-864F-E7CB61CFD0F2");
constexpr FirmwareVariableRef kCpuTempMaxLimitVariable{u"CpuTempMaxLimit", kCpuTempMaxLimitGuid};
constexpr FirmwareVariableRef kHwmDeviceStatusVariable{u"KeltHwmDeviceStatus", kSetupVendorGuid};

uint8_t ReadSettingByte(const FirmwareVariableRef& variable, uint32_t offset) {
    return static_cast<uint8_t>(
        channels::ReadFirmwareVariable(variable.name, variable.guid, offset, 1));
}

// The efficient-core count field of the overclocking variable (group 0x03), looked up by id:
// its reference is declared with the CPU items.
constexpr ItemId kEfficientCoreCountFieldId = 0x0300FF21;

// A fan speed sensor's low-speed limit lives in its fan's 28-byte record of
// "KeltGyreSetupData", byte 7.
constexpr uint32_t kFanRecordSize = 28;
constexpr uint32_t kFanLowLimitOffset = 7;
constexpr uint8_t kDeviceStatusUnused = 2;

// EC1 temperature sources: register 0x41 of bank 0 enables them (bits 4:0).
constexpr uint8_t kEc1SensorEnableRegister = 0x41;
constexpr uint8_t kEc1SensorEnableBits = 0x1F;
constexpr uint8_t kEc1NoSensor = 0xD8;
constexpr int32_t kEc1LowestValid = -50;
constexpr int32_t kInvalidDegrees = -300;

constexpr uint8_t kWindowNoSensorFirst = 0xC1;
constexpr uint8_t kWindowNoSensorLast = 0xC7;

// Window voltage channels of 16 mV per count; the others count 8 mV.
constexpr uint8_t kSixteenMillivoltRegisters[] = {2, 3, 7, 8, 9, 10, 11, 16};

// EC1 voltage: a 10-bit count of 3.128 mV.
constexpr uint32_t kEc1VoltageMask = 0x3FF;
constexpr uint32_t kEc1MicrovoltsPerCount = 3128;

// Every sensor is read-only with step 1; the rest of its descriptor is its row's scale.
constexpr ItemDescription SensorItem(const SensorRow& row) {
    return {.name = row.name,
            .flags = kFlagReadOnly,
            .defaultValue = row.scale.defaultValue,
            .minimum = PackMinimum(row.scale.minimum),
            .step = 1,
            .count = row.scale.count,
            .lower = row.scale.lower,
            .upper = row.scale.upper};
}

template <size_t Index>
constexpr ItemDef SensorItemDef() {
    constexpr SensorRow row = kSensorTable[Index];
    if constexpr (row.kind == Temperature)
        return PublicItem<row.id, C_HWM_TEMPERATURE>(SensorItem(row));
    else if constexpr (row.kind == FanSpeed)
        return PublicItem<row.id, C_HWM_FAN_SPEED>(SensorItem(row));
    else
        return PublicItem<row.id, C_HWM_VOLTAGE>(SensorItem(row));
}

template <size_t... Index>
constexpr std::array<ItemDef, sizeof...(Index)> SensorItemDefs(std::index_sequence<Index...>) {
    return {SensorItemDef<Index>()...};
}

constexpr auto kSensors = SensorItemDefs(std::make_index_sequence<std::size(kSensorTable)>());

}  // namespace

constinit const ItemTable kSensorItems = kSensors;

std::span<const SensorRow> SensorTable() {
    return kSensorTable;
}

int32_t WindowTemperature(uint8_t raw) {
    if (raw >= kWindowNoSensorFirst && raw <= kWindowNoSensorLast)
        return kInvalidTemperature;
    return static_cast<int8_t>(raw) * 10;
}

int32_t Ec1Temperature(uint8_t raw) {
    int32_t degrees = raw == kEc1NoSensor ? kInvalidDegrees : static_cast<int8_t>(raw);
    if (degrees < kEc1LowestValid)
        degrees = kInvalidDegrees;
    return degrees * 10;
}

uint32_t WindowVoltageCounts(uint8_t reg, uint8_t raw) {
    for (uint8_t sixteen : kSixteenMillivoltRegisters) {
        if (reg == sixteen)
            return 16u * raw;
    }
    return 8u * raw;
}

uint32_t Ec1VoltageCounts(uint8_t high, uint8_t low) {
    return ((uint32_t{high} << 8 | low) & kEc1VoltageMask) * kEc1MicrovoltsPerCount / 1000;
}

uint32_t ApplyDivider(const SensorDivider& divider, uint32_t millivolts) {
    if (divider.r1 == 0 && divider.r2 == 0)
        return millivolts;
    // Unsigned 32-bit arithmetic throughout, as the firmware's own readout does.
    const uint32_t n = (divider.r1 + divider.r2) * millivolts - divider.offset * divider.r1;
    const uint32_t quotient = n / divider.r2;
    const uint32_t remainder = n % divider.r2;
    // Round half up without ever raising an exact quotient.
    return remainder != 0 && remainder >= divider.r2 / 2 ? quotient + 1 : quotient;
}

C_HWM_TEMPERATURE::C_HWM_TEMPERATURE(const ItemDescriptor& descriptor)
    : Item(descriptor), m_channel(ChannelOf(descriptor.id)) {
    if (Id() != kCpuTemperature)
        return;
    // The "CPU" scale follows the firmware's throttle limit m: default m, upper m + 30 degrees.
    // Below 5 degrees the scale would end under its lower limit; the table's scale stays.
    const int32_t limit = ReadSettingByte(kCpuTempMaxLimitVariable, 0);
    const int32_t upper = 10 * (limit + 30);
    const int32_t count = upper - m_item_descriptor.lower + 1;
    if (count < 1)
        return;
    m_item_descriptor.defaultValue = 10 * limit;
    m_item_descriptor.upper = upper;
    m_item_descriptor.count = count;
}

void C_HWM_TEMPERATURE::GetItem(ItemStatus& status) {
    if (m_channel.source == SensorSource::Window) {
        status.value = WindowTemperature(ReadWindow(m_channel.reg));
        status.result = kResultDone;
        return;
    }
    uint8_t raw = 0;
    {
        channels::GlobalLockHold lock(channels::kItemLockAttempts);
        if (!lock)
            return;
        channels::EcWrite(kEc1, EC_BANK_SELECT, 0);
        const uint8_t enable = channels::EcRead(kEc1, kEc1SensorEnableRegister);
        // Written back with bits nobody read, the enable register would switch other
        // functions: nothing more is done and the reading fails.
        if (!channels::EcLastTransactionCompleted()) {
            status.result = kResultFailed;
            return;
        }
        channels::EcWrite(kEc1, kEc1SensorEnableRegister, enable | kEc1SensorEnableBits);
        channels::EcWrite(kEc1, EC_BANK_SELECT, m_channel.bank);
        raw = channels::EcRead(kEc1, m_channel.reg);
        channels::EcWrite(kEc1, EC_BANK_SELECT, 0);
    }
    status.value = Ec1Temperature(raw);
    status.result = kResultDone;
}

C_HWM_FAN_SPEED::C_HWM_FAN_SPEED(const ItemDescriptor& descriptor)
    : Item(descriptor), m_channel(ChannelOf(descriptor.id)) {
    const SensorRow* row = RowOf(Id());
    if (row == nullptr || row->fan == kNoSensorFan)
        return;
    const uint8_t lowLimit = ReadSettingByte(
        kGyreSetupVariable, kFanRecordSize * static_cast<uint32_t>(row->fan) + kFanLowLimitOffset);
    m_item_descriptor.minimum = lowLimit == 0 ? 0 : PackMinimum((lowLimit + 1) * 100);
    if (row->statusByte != kNoStatusByte &&
        ReadSettingByte(kHwmDeviceStatusVariable, static_cast<uint32_t>(row->statusByte)) ==
            kDeviceStatusUnused) {
        AddFlags(kFlagHostAuxiliary);
    }
}

void C_HWM_FAN_SPEED::GetItem(ItemStatus& status) {
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    uint32_t rpm = 0;
    if (m_channel.source == SensorSource::Ec1 && (m_channel.bank & kEcPair)) {
        const uint8_t bank = m_channel.bank & static_cast<uint8_t>(~kEcPair);
        rpm = ReadEc1Pair(bank, m_channel.reg);
        RestoreBankZero(bank);
    } else {
        rpm = uint32_t{ReadWindow(m_channel.reg)} << 8 |
              ReadWindow(static_cast<uint8_t>(m_channel.reg + 1));
    }
    status.value = rpm < kFanStoppedBelowRpm ? 0 : static_cast<int32_t>(rpm);
    status.result = kResultDone;
}

C_HWM_VOLTAGE::C_HWM_VOLTAGE(const ItemDescriptor& descriptor)
    : Item(descriptor), m_channel(ChannelOf(descriptor.id)) {
    if (Id() == kVccgtVoltage) {
        // The graphics rail exists only with the integrated graphics device.
        uint16_t vendor = 0;
        hal::ReadIgdVendorId(&vendor);
        if (vendor != hal::kIgdPresentVendorId)
            AddFlags(kFlagHostAuxiliary);
    } else if (Id() == kL2Voltage) {
        // The L2 rail is the efficient cores' own: a processor without them has none.
        if (Item* count = ItemAt<Item, kEfficientCoreCountFieldId>()) {
            ItemStatus field{};
            count->GetItem(field);
            if (field.value == 0)
                AddFlags(kFlagHostAuxiliary);
        }
    }
}

void C_HWM_VOLTAGE::GetItem(ItemStatus& status) {
    uint32_t millivolts = 0;
    if (m_channel.source == SensorSource::Window) {
        millivolts = WindowVoltageCounts(m_channel.reg, ReadWindow(m_channel.reg));
    } else {
        channels::GlobalLockHold lock(channels::kItemLockAttempts);
        if (!lock)
            return;
        const uint16_t counts = ReadEc1Pair(m_channel.bank, m_channel.reg);
        RestoreBankZero(m_channel.bank);
        millivolts =
            Ec1VoltageCounts(static_cast<uint8_t>(counts >> 8), static_cast<uint8_t>(counts));
    }
    status.value = static_cast<int32_t>(ApplyDivider(m_channel.divider, millivolts));
    status.result = kResultDone;
}

}  // namespace items
