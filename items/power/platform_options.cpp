/*
 * Describes sixteen one-byte setup options and switches them together between a default and a
 * power-save preset. A set walks the preset table and sends a private record to each option's
 * slot, with the store bit given. A get goes the other way but reads back just two options, the
 * C-state switch and the package limit, and infers from them which preset is in force. The option
 * items must therefore exist before the preset item is used.
 */
#include "platform_options.h"

#include <iterator>

#include "families.h"
#include "power_fields.h"
#include "trace.h"

namespace items {
namespace {

// "Hot Plug 1" to "Hot Plug 6" are one byte per PCH root port from "PchSetup" 0x53; "ASPM"
// and "PEG - ASPM" are the first port's byte of their per-port arrays.
constexpr uint32_t kHotPlugBase = 0x53;

// Offsets are relative to the variable chosen by each option's reference type, so 0x53 here can
// mean native power management in one variable and the first hot-plug port in another.
constexpr ItemDef kPlatformOptions[] = {
    PublicItem<kSpeedStepOption, VariableField{.offset = 0x0A, .size = 1}>(
        {.name = "Intel(R) SpeedStep(tm)"}),
    PublicItem<kCpuCStatesOption, VariableField{.offset = 0x15, .size = 1}>(
        {.name = "CPU C states"}),
    PublicItem<kPackageCStateLimitOption, VariableField{.offset = 0x4C, .size = 1}>(
        {.name = "Package C State Limit"}),
    PublicItem<kNativePowerManagementOption, VariableField{.offset = 0x53, .size = 1}>(
        {.name = "PCI Express Native Power Management"}),
    PublicItem<kNativeAspmOption, VariableField{.offset = 0x54, .size = 1}>(
        {.name = "Native ASPM"}),
    PublicItem<kDmiLinkAspmOption, VariableField{.offset = 0x518, .size = 1}>(
        {.name = "DMI Link ASPM Control"}),
    PublicItem<kPchAspmOption, VariableField{.offset = 0x11C, .size = 1}>({.name = "ASPM"}),
    PublicItem<kDmiAspmOption, VariableField{.offset = 0xAE, .size = 1}>({.name = "DMI ASPM"}),
    PublicItem<kDmiGen3AspmOption, VariableField{.offset = 0xAD, .size = 1}>(
        {.name = "DMI Gen3 ASPM"}),
    PublicItem<kPegAspmOption, VariableField{.offset = 0x37B, .size = 1}>({.name = "PEG - ASPM"}),
    PublicItem<kHotPlug1Option, VariableField{.offset = kHotPlugBase + 0, .size = 1}>(
        {.name = "Hot Plug 1"}),
    PublicItem<kHotPlug2Option, VariableField{.offset = kHotPlugBase + 1, .size = 1}>(
        {.name = "Hot Plug 2"}),
    PublicItem<kHotPlug3Option, VariableField{.offset = kHotPlugBase + 2, .size = 1}>(
        {.name = "Hot Plug 3"}),
    PublicItem<kHotPlug4Option, VariableField{.offset = kHotPlugBase + 3, .size = 1}>(
        {.name = "Hot Plug 4"}),
    PublicItem<kHotPlug5Option, VariableField{.offset = kHotPlugBase + 4, .size = 1}>(
        {.name = "Hot Plug 5"}),
    PublicItem<kHotPlug6Option, VariableField{.offset = kHotPlugBase + 5, .size = 1}>(
        {.name = "Hot Plug 6"}),
};

// Kept apart from the options because this item has no variable field of its own; it works through
// theirs.
constexpr ItemDef kPowerSaveCState[] = {
    PublicItem<0x0B060055, C_POWER_SAVE_C_STATE>(
        {.name = "Set Power Save C-state", .flags = kFlagAdvanced}),
};

// "Package C State Limit" 6 is the deepest package state (C10) the board offers; 255 is Auto.
constexpr int32_t kPackageLimitPowerSave = 6;
// The default preset writes 255 to "CPU C states", which does not count as enabled here.
constexpr int32_t kCStatesEnabled = 1;

// The two columns are raw option bytes, and their meaning differs from option to option: "ASPM"
// takes 4 by default and 2 for power saving, while "Native ASPM" takes 2 and 1.
struct PresetEntry {
    Item* const* option;  // the option item's slot
    uint8_t whenDefault;  // value written for preset 0
    uint8_t whenPowerSave;
};

// Written in this order, one variable write each.
constexpr PresetEntry kPresets[] = {
    {kSlotOf<kSpeedStepOption>, 1, 1},
    {kSlotOf<kCpuCStatesOption>, 255, 1},
    {kSlotOf<kPackageCStateLimitOption>, 255, 6},
    {kSlotOf<kNativePowerManagementOption>, 1, 1},
    {kSlotOf<kNativeAspmOption>, 2, 1},
    {kSlotOf<kDmiLinkAspmOption>, 0, 2},
    {kSlotOf<kPchAspmOption>, 4, 2},
    {kSlotOf<kDmiAspmOption>, 0, 2},
    {kSlotOf<kDmiGen3AspmOption>, 0, 2},
    {kSlotOf<kPegAspmOption>, 0, 3},
    {kSlotOf<kHotPlug1Option>, 0, 0},
    {kSlotOf<kHotPlug2Option>, 0, 0},
    {kSlotOf<kHotPlug3Option>, 0, 0},
    {kSlotOf<kHotPlug4Option>, 0, 0},
    {kSlotOf<kHotPlug5Option>, 0, 0},
    {kSlotOf<kHotPlug6Option>, 0, 0},
};
// Compares the counts, 16 each, so an option added without a preset row fails to build. It does
// not check that both tables name the same options.
static_assert(std::size(kPresets) == std::size(kPlatformOptions));

// Reads an option through its reference, given as a template argument. The record starts zeroed
// and the result is not examined, so a read that leaves value untouched yields 0, which matches
// neither constant tested in GetItem.
template <auto Option>
int32_t OptionValue() {
    ItemStatus status{};
    Option->GetItem(status);
    return status.value;
}

}  // namespace

constinit const ItemTable kPlatformOptionItems = kPlatformOptions;
constinit const ItemTable kPowerSaveCStateItems = kPowerSaveCState;

void C_POWER_SAVE_C_STATE::GetItem(ItemStatus& status) {
    const int32_t cStates = OptionValue<kCpuCStatesOption>();
    const int32_t packageLimit = OptionValue<kPackageCStateLimitOption>();
    hal::Trace("C_POWER_SAVE_C_STATE get =0x%X\n", packageLimit);
    // Both must match: limit 6 with C-states at 1 gives 1, while limit 6 with C-states at 255
    // gives 0.
    status.value = packageLimit == kPackageLimitPowerSave && cStates == kCStatesEnabled ? 1 : 0;
    status.result = kResultDone;
}

void C_POWER_SAVE_C_STATE::SetItem(ItemStatus& status) {
    hal::Trace("C_POWER_SAVE_C_STATE set =%d\n", status.value);
    const bool powerSave = status.value != 0;
    // A separate record keeps the caller's value and operation intact while the options are
    // written.
    ItemStatus option{};
    option.operation = kOperationStore;
    for (const PresetEntry& entry : kPresets) {
        // Chosen anew for each row; for "CPU C states" a request of 0 writes 255 and a request of
        // 5 writes 1. The hot-plug rows hold 0 in both columns, so either preset clears them.
        option.value = powerSave ? entry.whenPowerSave : entry.whenDefault;
        (*entry.option)->SetItem(option);
    }
    status.result = kResultDone;
}

}  // namespace items
