#include "boot_items.h"

#include "firmware_variables.h"
#include "variable_mailbox.h"

namespace items {
namespace {

constexpr uint32_t kOsIndicationsByte = 0;
constexpr uint32_t kByteField = 1;
constexpr uint8_t kBootToFirmwareUi = 0x01;

}  // namespace

void EnterSetupItem::SetItem(ItemStatus& status) {
    // The status value and operation bits are not looked at: any set requests the setup.
    const auto& v = kOsIndicationsVariable;
    const uint8_t indications = static_cast<uint8_t>(
        channels::ReadFirmwareVariable(v.name, v.guid, kOsIndicationsByte, kByteField));
    channels::WriteFirmwareVariable(v.name, v.guid, kOsIndicationsByte, kByteField,
                                    indications | kBootToFirmwareUi);
    status.result = kResultDone;
}

}  // namespace items
