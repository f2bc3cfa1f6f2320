#include "oc_profile.h"

#include <iterator>

#include "cpu/cpu_registers.h"
#include "cpu/oc_fields.h"
#include "families.h"
#include "msr.h"
#include "power_fields.h"
#include "power_limits.h"
#include "trace.h"

namespace items {
namespace {

// Keeps bits 3:0, so a request of 0x12 is stored as profile 2.
constexpr int32_t kTurboProfileMask = 0xF;

constexpr int32_t kCustomRatioReported = 2;
constexpr int32_t kCustomRatioUnchanged = 255;

// "Set AI Optimized": the performance-core ratio setting (settings 55) holds this mode while
// the preset is in force.
constexpr int32_t kAiOptimizedRatioMode = 3;

// The table holds the address of a slot, not the item in it: the address is a compile-time
// constant, while the item pointer is read at the moment of the write.
struct PresetWrite {
    Item* const* field;  // the field item's slot
    int32_t value;
    bool callersOperation;  // the caller's operation with the store bit; otherwise store only
};

// Written in this order, value and operation set before each call.
constexpr PresetWrite kAiOptimizedWrites[] = {
    {kSlotOf<kPerformanceRatioSettingField>, 3, true},
    {kSlotOf<kEfficientRatioSettingField>, 3, true},
    {&g_itemSlot<0x03FF0062>, 2, false},
    {&g_itemSlot<0x03FF0063>, 0, false},
    {&g_itemSlot<0x03FF0064>, 0, false},
    {&g_itemSlot<0x03FF0065>, 0, false},
    {&g_itemSlot<0x03FF0066>, 0, false},
    {&g_itemSlot<0x03FF0067>, 0, false},
    {&g_itemSlot<0x03FF0068>, 0, false},
    {&g_itemSlot<0x03FF0069>, 0, false},
    {&g_itemSlot<0x03FF006A>, 0, false},
    {&g_itemSlot<0x03FF006B>, 0, false},
    {&g_itemSlot<0x03FF006C>, 0, false},
    {&g_itemSlot<0x03FF006D>, 0, false},
    {&g_itemSlot<0x03FF006E>, 0, false},
    {kSlotOf<kCpuSetupProfileField>, 0, false},
    {kSlotOf<kSaSetupProfileField>, 1, false},
    {kSlotOf<kUserLongLimitField>, 0, false},  // no user package power limits
    {kSlotOf<kUserShortLimitField>, 0, false},
    {&g_itemSlot<0x03FF006F>, 0, false},
    {&g_itemSlot<0x03FF0070>, 0, false},
};
// Guards against an entry being dropped or added unnoticed; a deliberate change to the preset must
// update this number as well.
static_assert(std::size(kAiOptimizedWrites) == 21);

}  // namespace

void C_SYSTEM_PERFORMANCE::GetItem(ItemStatus& status) {
    status.value = value;
    status.result = kResultDone;
}

void C_SYSTEM_PERFORMANCE::SetItem(ItemStatus& status) {
    // Keeps the low 8 bits, so 300 is stored and read back as 44.
    value = static_cast<uint8_t>(status.value);
    status.result = kResultDone;
}

C_TURBO_PROFILE::C_TURBO_PROFILE(const ItemDescriptor& descriptor) : Item(descriptor) {
    hal::Trace("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
}

void C_TURBO_PROFILE::GetItem(ItemStatus& status) {
    hal::Trace("C_TURBO_PROFILE::GetItem\n");
    // A fixed answer; the stored profile field is not consulted.
    status.value = 1;
    status.result = kResultDone;
}

void C_TURBO_PROFILE::SetItem(ItemStatus& status) {
    hal::Trace("C_TURBO_PROFILE::SetItem\n");
    // Without the store bit no field is touched, yet the call still reports done.
    if (status.operation & kOperationStore) {
        status.value &= kTurboProfileMask;
        status.operation |= kOperationStore;
        kTurboProfileField->SetItem(status);
        // Derived from the masked value still in the record, so it relies on the field's SetItem
        // leaving value alone. Profile 2 gives flag 0; profile 0, or 0x10 after masking, gives
        // flag 1.
        status.value = status.value == 0 ? 1 : 0;
        // Set again because the record has just been through another item's SetItem.
        status.operation |= kOperationStore;
        kTurboProfileIsZeroField->SetItem(status);
    }
    hal::Trace("apply TURBO_PROFILE_SETTINGS Done\n");
    status.result = kResultDone;
}

}  // namespace items

namespace items {

C_CUSTOM_RATIO_SETTING::C_CUSTOM_RATIO_SETTING(const ItemDescriptor& descriptor,
                                               VariableField field)
    : OcSettingsItem(descriptor, field) {
    if (!(hal::ReadMsr(MSR_PLATFORM_INFO) & PLATFORM_INFO_PRG_TURBO_RATIO))
        AddFlags(ITEM_INTERNAL);
}

void C_CUSTOM_RATIO_SETTING::GetItem(ItemStatus& status) {
    // The base read still runs on the record, but its value and result are both replaced below.
    OcSettingsItem::GetItem(status);
    status.value = kCustomRatioReported;
    status.result = kResultDone;
}

void C_CUSTOM_RATIO_SETTING::SetItem(ItemStatus& status) {
    // For 255 the base class is not called, so the stored byte keeps its content while the caller
    // still sees success.
    if (status.value != kCustomRatioUnchanged)
        OcSettingsItem::SetItem(status);
    status.result = kResultDone;
}

void C_AI_OVERCLOCKING::GetItem(ItemStatus& status) {
    OcSettingsItem::GetItem(status);
    status.result = kResultDone;
}

void C_AI_OVERCLOCKING::SetItem(ItemStatus& status) {
    OcSettingsItem::SetItem(status);
    status.result = kResultDone;
}

void C_AI_OPTIMIZED::GetItem(ItemStatus& status) {
    ItemStatus field{};
    kPerformanceRatioSettingField->GetItem(field);
    status.value = field.value == kAiOptimizedRatioMode ? 1 : 0;
    status.result = kResultDone;
}

void C_AI_OPTIMIZED::SetItem(ItemStatus& status) {
    // Zero writes nothing and does not undo an earlier preset.
    if (status.value != 0) {
        for (const PresetWrite& write : kAiOptimizedWrites) {
            status.value = write.value;
            // The entries that use the caller's operation must stay at the head of the table. The
            // first store-only entry overwrites status.operation, and the caller's other bits are
            // gone from then on.
            status.operation =
                write.callersOperation ? status.operation | kOperationStore : kOperationStore;
            (*write.field)->SetItem(status);
        }
    }
    status.result = kResultDone;
}

namespace {

constexpr const char* kAiOverclockingOptions[] = {"Auto",    "Manual", nullptr,
                                                  "Profile", nullptr,  "Memory EPP"};

// Group 0x09.
constexpr ItemDef kOcProfile[] = {
    PublicItem<0x09060001, C_CUSTOM_RATIO_SETTING, VariableField{.offset = 55, .size = 1}>(
        {.name = "Customized ratio setting", .flags = kFlagHostAuxiliary, .count = 4}),
    PublicItem<0x09080000, C_AI_OVERCLOCKING, VariableField{.offset = 0, .size = 1}>(
        {.name = "AI Overclocking", .options = kAiOverclockingOptions}),
};

// Group 0x0B, after the turbo profile fields.
constexpr ItemDef kPerformanceProfile[] = {
    PublicItem<0x0B060001, C_SYSTEM_PERFORMANCE>(
        {.name = "System Performance", .flags = kFlagAdvanced}),
    PublicItem<0x0B060024, C_TURBO_PROFILE>({.name = "Set Turbo Profile", .step = 1, .count = 3}),
};

// Group 0x0B, last: it writes the group 0x03 overclocking fields and the fields before it.
constexpr ItemDef kAiOptimized[] = {
    PublicItem<0x0B060025, C_AI_OPTIMIZED>({.name = "Set AI Optimized", .step = 1, .count = 3}),
};

}  // namespace

constinit const ItemTable kOcProfileItems = kOcProfile;
constinit const ItemTable kPerformanceProfileItems = kPerformanceProfile;
constinit const ItemTable kAiOptimizedItems = kAiOptimized;

}  // namespace items
