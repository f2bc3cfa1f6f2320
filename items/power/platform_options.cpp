#include "platform_options.h"

#include <iterator>

#include "registration.h"
#include "trace.h"

namespace items {
namespace {

// "Package C State Limit" 6 is the deepest package state (C10) the board offers; 255 is Auto.
constexpr int32_t kPackageLimitPowerSave = 6;
constexpr int32_t kCStatesEnabled = 1;

struct PresetEntry {
    Item* const* option;  // the option item's slot
    uint8_t whenDefault;  // value written for preset 0
    uint8_t whenPowerSave;
};

// Written in this order, one variable write each.
constexpr PresetEntry kPresets[] = {
    {&g_itemSlot<kSpeedStepItem>, 1, 1},
    {&g_itemSlot<kCpuCStatesItem>, 255, 1},
    {&g_itemSlot<kPackageCStateLimitItem>, 255, 6},
    {&g_itemSlot<0x0B070063>, 1, 1},  // "PCI Express Native Power Management"
    {&g_itemSlot<0x0B070064>, 2, 1},  // "Native ASPM"
    {&g_itemSlot<0x0B070065>, 0, 2},  // "DMI Link ASPM Control"
    {&g_itemSlot<0x0B070066>, 4, 2},  // "ASPM"
    {&g_itemSlot<0x0B070067>, 0, 2},  // "DMI ASPM"
    {&g_itemSlot<0x0B070068>, 0, 2},  // "DMI Gen3 ASPM"
    {&g_itemSlot<0x0B070069>, 0, 3},  // "PEG - ASPM"
    {&g_itemSlot<0x0B070070>, 0, 0},  // "Hot Plug 1" .. "Hot Plug 6"
    {&g_itemSlot<0x0B070071>, 0, 0},
    {&g_itemSlot<0x0B070072>, 0, 0},
    {&g_itemSlot<0x0B070073>, 0, 0},
    {&g_itemSlot<0x0B070074>, 0, 0},
    {&g_itemSlot<0x0B070075>, 0, 0},
};
static_assert(std::size(kPresets) == 16);

int32_t OptionValue(Item* option) {
    ItemStatus status{};
    option->GetItem(status);
    return status.value;
}

}  // namespace

void C_POWER_SAVE_C_STATE::GetItem(ItemStatus& status) {
    const int32_t cStates = OptionValue(g_itemSlot<kCpuCStatesItem>);
    const int32_t packageLimit = OptionValue(g_itemSlot<kPackageCStateLimitItem>);
    hal::Trace("C_POWER_SAVE_C_STATE get =0x%X\n", packageLimit);
    status.value = packageLimit == kPackageLimitPowerSave && cStates == kCStatesEnabled ? 1 : 0;
    status.result = kResultDone;
}

void C_POWER_SAVE_C_STATE::SetItem(ItemStatus& status) {
    hal::Trace("C_POWER_SAVE_C_STATE set =%d\n", status.value);
    const bool powerSave = status.value != 0;
    ItemStatus option{};
    option.operation = kOperationStore;
    for (const PresetEntry& entry : kPresets) {
        option.value = powerSave ? entry.whenPowerSave : entry.whenDefault;
        (*entry.option)->SetItem(option);
    }
    status.result = kResultDone;
}

}  // namespace items
