// Group 0x0B: performance, power limits, C-states, PCIe and ASPM.
#include "chains.h"
#include "oc_profile.h"
#include "platform_options.h"
#include "power_limits.h"
#include "setup_variables.h"
#include "value_backed.h"

namespace items {
namespace {

// Field widths in bytes, passed ahead of the offset in the entries below. A width must match the
// field's size in the variable, since a wider one would take in the neighbouring field.
constexpr uint32_t kByte = 1;
// Used for the power limits. The AP data fields show the packing: the word at 12 covers bytes 12
// and 13, the word at 14 covers 14 and 15, and the single-byte fields follow from 16 to 20.
constexpr uint32_t kWord = 2;

// "Hot Plug 1" to "Hot Plug 6": one byte per PCH root port from "PchSetup" 0x53.
constexpr uint32_t kHotPlugBase = 0x53;

// An offset has meaning only together with the item class beside it, which selects the variable:
// 0x53 is native power management under SetupVariableItem but "Hot Plug 1" under PchSetupItem.
// Offsets appear in both hex and decimal, so compare them with care. Entries without a width and
// offset compute their answer or work through other items; C_TURBO_PROFILE, for example, stores
// through the two internal fields at 50 and 51. The hot-plug bytes run from 0x53 to 0x58, one per
// port.
constexpr ItemDef kGroup0B[] = {
    GroupHeader<0x0B, 3>(),
    InternalItem<kTurboProfileField, OcSettingsItem, kByte, 50>(),
    InternalItem<kTurboProfileIsZeroField, OcSettingsItem, kByte, 51>(),
    PublicItem<0x0B060001, C_SYSTEM_PERFORMANCE>(
        {.name = "System Performance", .flags = kFlagAdvanced}),
    PublicItem<0x0B060024, C_TURBO_PROFILE>({.name = "Set Turbo Profile", .step = 1, .count = 3}),

    PublicItem<kSpeedStepItem, CpuSetupItem, kByte, 0x0A>({.name = "Intel(R) SpeedStep(tm)"}),
    PublicItem<kCpuCStatesItem, CpuSetupItem, kByte, 0x15>({.name = "CPU C states"}),
    PublicItem<kPackageCStateLimitItem, CpuSetupItem, kByte, 0x4C>(
        {.name = "Package C State Limit"}),
    PublicItem<0x0B070063, SetupVariableItem, kByte, 0x53>(
        {.name = "PCI Express Native Power Management"}),
    PublicItem<0x0B070064, SetupVariableItem, kByte, 0x54>({.name = "Native ASPM"}),
    PublicItem<0x0B070065, PchSetupItem, kByte, 0x518>({.name = "DMI Link ASPM Control"}),
    PublicItem<0x0B070066, PchSetupItem, kByte, 0x11C>({.name = "ASPM"}),
    PublicItem<0x0B070067, SaSetupItem, kByte, 0xAE>({.name = "DMI ASPM"}),
    PublicItem<0x0B070068, SaSetupItem, kByte, 0xAD>({.name = "DMI Gen3 ASPM"}),
    PublicItem<0x0B070069, SaSetupItem, kByte, 0x37B>({.name = "PEG - ASPM"}),
    PublicItem<0x0B070070, PchSetupItem, kByte, kHotPlugBase + 0>({.name = "Hot Plug 1"}),
    PublicItem<0x0B070071, PchSetupItem, kByte, kHotPlugBase + 1>({.name = "Hot Plug 2"}),
    PublicItem<0x0B070072, PchSetupItem, kByte, kHotPlugBase + 2>({.name = "Hot Plug 3"}),
    PublicItem<0x0B070073, PchSetupItem, kByte, kHotPlugBase + 3>({.name = "Hot Plug 4"}),
    PublicItem<0x0B070074, PchSetupItem, kByte, kHotPlugBase + 4>({.name = "Hot Plug 5"}),
    PublicItem<0x0B070075, PchSetupItem, kByte, kHotPlugBase + 5>({.name = "Hot Plug 6"}),
    PublicItem<0x0B060055, C_POWER_SAVE_C_STATE>(
        {.name = "Set Power Save C-state", .flags = kFlagAdvanced}),

    InternalItem<kUserShortLimitField, OcSettingsItem, kWord, 1220>(),
    InternalItem<kCtdpPowerLimit2Field, OcApDataItem, kWord, 14>(),
    InternalItem<kCpuGenerationField, OcApDataItem, kByte, 16>(),
    InternalItem<kPerformanceCoresField, OcApDataItem, kByte, 17>(),
    InternalItem<kEfficientCoresField, OcApDataItem, kByte, 18>(),
    InternalItem<kUserLongLimitField, OcSettingsItem, kWord, 1216>(),
    InternalItem<kCtdpPowerLimit1Field, OcApDataItem, kWord, 12>(),
    InternalItem<kPowerSavingModeField, OcApDataItem, kByte, 19>(),
    InternalItem<kIsRplRefreshField, OcApDataItem, kByte, 20>(),
    PublicItem<kPptCtrlItem, C_PACKAGE_POWER_ITEM>(
        {.name = "PPT Ctrl", .flags = kFlagAdvanced, .step = 1, .count = 2}),
    PublicItem<kPptLimitItem, C_PACKAGE_POWER_ITEM>(
        {.name = "PPT Limit[W]", .flags = kFlagAdvanced}),
    PublicItem<kPptValueItem, C_PACKAGE_POWER_ITEM>({.name = "PPT Value[W]"}),
    PublicItem<kPptPsFlagItem, C_PACKAGE_POWER_ITEM>(
        {.name = "PPT PS Flag", .step = 1, .count = 2}),
    InternalItem<kCpuSetupProfileField, CpuSetupItem, kByte, 898>(),
    InternalItem<kSaSetupProfileField, SaSetupItem, kByte, 630>(),
};

}  // namespace

// A const at namespace scope has internal linkage by default, so other source files can reach this
// chain only if an extern declaration is visible here first.
const ItemChain kGroup0BChain = kGroup0B;

}  // namespace items
