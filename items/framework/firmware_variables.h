// The UEFI variables whose fields the items read and write through the variable mailbox:
// UTF-16 name and vendor GUID (parsed from registry form at compile time).
#pragma once

#include "guid.h"

namespace items {

// Name and GUID together identify a variable. The name is a bare pointer, here to string literals,
// so copies of the record stay valid.
struct FirmwareVariableRef {
    const char16_t* name;
    hal::Guid guid;
};

// Shared by the four setup variables below that name it; changing it redirects them all.
inline constexpr hal::Guid kSetupVendorGuid =
    hal::GuidFromRegistry("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline constexpr hal::Guid kOcSettingsVendorGuid =
    hal::GuidFromRegistry("A3A3B874-7636-4182-BA1E-F52C584494E3");
// The UEFI global variable GUID (EFI_GLOBAL_VARIABLE).
inline constexpr hal::Guid kGlobalVariableGuid =
    hal::GuidFromRegistry("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

inline constexpr FirmwareVariableRef kSetupVariable{u"Setup", kSetupVendorGuid};
// Holds one record of kGyreSetupRecordSize bytes per fan; auto detect reads the record's first
// byte as the fan's control byte.
inline constexpr FirmwareVariableRef kGyreSetupVariable{u"KeltGyreSetupData", kSetupVendorGuid};
// Auto detect reads the byte at the fan's own index as the detected mode, used when the control
// byte is 0.
inline constexpr FirmwareVariableRef kFanSetupFeaturesVariable{u"KeltFanSetupFeatures",
                                                               kSetupVendorGuid};
inline constexpr FirmwareVariableRef kSetupLedDataVariable{u"SetupLedData", kSetupVendorGuid};
// The upper-case text is the literal variable name used for the lookup, not a macro to be
// expanded.
inline constexpr FirmwareVariableRef kOcSettingsVariable{u"VARSTORE_OCMR_SETTINGS_NAME",
                                                         kOcSettingsVendorGuid};
inline constexpr FirmwareVariableRef kOcApDataVariable{u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                                                       kOcSettingsVendorGuid};
inline constexpr FirmwareVariableRef kCpuSetupVariable{
    u"CpuSetup", hal::GuidFromRegistry("B08F97FF-E6E8-4193-A997-5E9E9B0ADB32")};
inline constexpr FirmwareVariableRef kPchSetupVariable{
    u"PchSetup", hal::GuidFromRegistry("4570B7F1-ADE8-4943-8DC3-406472842384")};
inline constexpr FirmwareVariableRef kSaSetupVariable{
    u"SaSetup", hal::GuidFromRegistry("72C5E28C-7783-43A1-8767-FAD73FCCAFA4")};
inline constexpr FirmwareVariableRef kAiSetupVariable{
    u"KELTAiSetup", hal::GuidFromRegistry("5E4CA5E2-C07F-455A-A4EB-D28550884E47")};
// Defined by the UEFI specification, hence the global GUID instead of a vendor's.
inline constexpr FirmwareVariableRef kOsIndicationsVariable{u"OsIndications", kGlobalVariableGuid};

}  // namespace items
