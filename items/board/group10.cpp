// Group 0x10: boot options.
#include "boot_items.h"
#include "chains.h"
#include "value_backed.h"

namespace items {
namespace {

constexpr const char* kFastBootOptions[] = {"Disabled", "Auto"};
constexpr const char* kAfterG3Options[] = {"Normal Boot", "Fast Boot"};

// "Setup" fields: Fast Boot at byte 2, boot mode after power loss at byte 0xD2F.
constexpr uint32_t kFastBootOffset = 0x2;
constexpr uint32_t kAfterG3Offset = 0xD2F;

constexpr ItemDef kGroup10[] = {
    GroupHeader<0x10, 0>(),
    PublicItem<0x10070002, EnterSetupItem>({.name = "Enter Bios Setting", .step = 1, .count = 2}),
    PublicItem<0x10080003, SetupVariableItem, 1, kFastBootOffset>(
        {.name = "Fast Boot", .count = 2, .options = kFastBootOptions}),
    PublicItem<0x10080004, SetupVariableItem, 1, kAfterG3Offset>(
        {.name = "Boot mode afer G3", .count = 2, .options = kAfterG3Options}),
};

}  // namespace

const ItemChain kGroup10Chain = kGroup10;

}  // namespace items
