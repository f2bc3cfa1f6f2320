// The internal field items of the firmware's overclocking variables: the processor data the
// firmware publishes ("VARSTORE_OCMR_SETTINGS_AP_DATA_NAME") and the settings it applies at
// boot ("VARSTORE_OCMR_SETTINGS_NAME"). Each is one field, an internal FirmwareVariableItem;
// the public items of groups 0x03 and 0x0B reach them through the references below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "item_ref.h"
#include "value_backed.h"

namespace items {

// AP data.
inline constexpr ItemRef<OcApDataItem, 0x0300FF20> kPerformanceCoreCountField;
inline constexpr ItemRef<OcApDataItem, 0x0300FF21> kEfficientCoreCountField;
inline constexpr ItemRef<OcApDataItem, 0x0300FF23> kEfficientCoreBaseRatioField;
// Settings.
inline constexpr ItemRef<OcSettingsItem, 0x03FF0001> kPerformanceRatioSettingField;
inline constexpr ItemRef<OcSettingsItem, 0x03FF0011> kEfficientRatioSettingField;
inline constexpr ItemRef<OcSettingsItem, 0x03FF0050> kGraphicsRatioField;
// Core VRM voltage mode (1 fixed, 2 offset) and DRAM voltage step mode (2 = 10 mV steps).
inline constexpr ItemRef<OcSettingsItem, 0x03FF0090> kCoreVrmVoltageModeField;
inline constexpr ItemRef<OcSettingsItem, 0x03FF0020> kDramVoltageStepModeField;

// Fields addressed by an index: the slot of each, in index order.
template <std::size_t N>
using FieldSlots = std::array<Item* const*, N>;
template <ItemId... Ids>
constexpr FieldSlots<sizeof...(Ids)> SlotsOf() {
    return {&g_itemSlot<Ids>...};
}

inline constexpr std::size_t kRatioGroups = 8;  // turbo ratio limit selection indexes 0-7

// Default ratio of performance core i (AP data; the ids skip 0x0300FF18).
inline constexpr auto kDefaultPerformanceRatioFields =
    SlotsOf<0x0300FF13, 0x0300FF14, 0x0300FF15, 0x0300FF16, 0x0300FF17, 0x0300FF19, 0x0300FF1A,
            0x0300FF1B>();
// Ratio of performance core i and of efficient core i for the next boot (settings).
inline constexpr auto kPerformanceRatioFields =
    SlotsOf<0x03FF0002, 0x03FF0003, 0x03FF0004, 0x03FF0005, 0x03FF0006, 0x03FF0007, 0x03FF0008,
            0x03FF0009>();
inline constexpr auto kEfficientRatioFields =
    SlotsOf<0x03FF0012, 0x03FF0013, 0x03FF0014, 0x03FF0015, 0x03FF0016, 0x03FF0017, 0x03FF0018,
            0x03FF0019>();
// The overclocking profile's fields 0x03FF0062 to 0x03FF0070, in id order.
inline constexpr auto kOcProfileFields =
    SlotsOf<0x03FF0062, 0x03FF0063, 0x03FF0064, 0x03FF0065, 0x03FF0066, 0x03FF0067, 0x03FF0068,
            0x03FF0069, 0x03FF006A, 0x03FF006B, 0x03FF006C, 0x03FF006D, 0x03FF006E, 0x03FF006F,
            0x03FF0070>();

// A field's value through its GetItem; 0 while the item does not exist. Callers use only the
// value: a field item always answers done.
int32_t ReadField(Item* const* slot);
template <class T, ItemId Id>
int32_t ReadField(ItemRef<T, Id>) {
    return ReadField(&g_itemSlot<Id>);
}

}  // namespace items
