// Group 0x10: boot options.
#include "boot.h"

#include "families.h"
#include "firmware_variables.h"
#include "value_backed.h"
#include "variable_mailbox.h"

namespace items {
namespace {

constexpr const char* kFastBootOptions[] = {"Disabled", "Auto"};
constexpr const char* kAfterG3Options[] = {"Normal Boot", "Fast Boot"};

constexpr ItemDef kBoot[] = {
    PublicItem<0x10070002, EnterSetupItem>({.name = "Enter Bios Setting", .step = 1, .count = 2}),
    PublicItem<0x10080003, SetupVariableItem, VariableField{.offset = 0x2, .size = 1}>(
        {.name = "Fast Boot", .options = kFastBootOptions}),
    // Boot mode after power loss.
    PublicItem<0x10080004, SetupVariableItem, VariableField{.offset = 0xD2F, .size = 1}>(
        {.name = "Boot mode afer G3", .options = kAfterG3Options}),
};

// "OsIndications" is a 64-bit mask; the boot-to-setup bit lives in its first byte.
constexpr VariableField kOsIndicationsLowByte{.offset = 0, .size = 1};
constexpr uint8_t kBootToFirmwareUi = 0x01;

}  // namespace

constinit const ItemTable kBootItems = kBoot;

void EnterSetupItem::SetItem(ItemStatus& status) {
    // The status value and operation bits are not looked at: any set requests the setup.
    const auto& v = kOsIndicationsVariable;
    const auto& f = kOsIndicationsLowByte;
    const uint8_t indications =
        static_cast<uint8_t>(channels::ReadFirmwareVariable(v.name, v.guid, f.offset, f.size));
    // Written back with a byte nobody read, the other indications would be lost.
    if (!channels::MailboxLastRequestCompleted()) {
        status.result = kResultFailed;
        return;
    }
    channels::WriteFirmwareVariable(v.name, v.guid, f.offset, f.size,
                                    indications | kBootToFirmwareUi);
    status.result = kResultDone;
}

}  // namespace items
