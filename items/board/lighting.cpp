// Group 0x13: lighting items.
#include "lighting.h"

#include "families.h"
#include "global_lock.h"
#include "registration.h"
#include "variable_mailbox.h"

namespace items {
namespace {

constexpr ItemId kS0Switch = 0x13060040;

// The byte "SetupLedData" keeps for a switch: its value and the firmware's flag beside it.
struct LedStoredByte {
    uint8_t stored;
    int32_t switchValue;
    int32_t ledFlag;
};
constexpr LedStoredByte kLedStoredBytes[] = {
    {0, 1, 1},
    {1, 0, 0},
    {2, 1, 0},
    {3, 0, 1},
};
// What a set writes when no row has the asked value with the current flag.
constexpr uint8_t kLedStoredOtherwise = 3;

const LedStoredByte* StoredRow(int32_t stored) {
    for (const LedStoredByte& row : kLedStoredBytes) {
        if (row.stored == stored)
            return &row;
    }
    return nullptr;
}

uint8_t StoredByteFor(int32_t switchValue, int32_t ledFlag) {
    for (const LedStoredByte& row : kLedStoredBytes) {
        if (row.switchValue == switchValue && row.ledFlag == ledFlag)
            return row.stored;
    }
    return kLedStoredOtherwise;
}

template <uint32_t Offset>
constexpr VariableField kLedByte{.offset = Offset, .size = 1};

constexpr ItemDef kLighting[] = {
    PublicItem<kRayxWdl, kLedByte<3>>(
        {.name = "RAYX WDL", .defaultValue = 1, .step = 1, .count = 2}),
    PublicItem<kS0Switch, LedSwitchItem, kLedByte<4>>(
        {.name = "RGB LED S0 Switch", .defaultValue = 1, .step = 1, .count = 2}),
    PublicItem<0x13060044, LedSwitchItem, kLedByte<5>>(
        {.name = "RGB LED S5 Switch", .defaultValue = 1, .step = 1, .count = 2}),
};

}  // namespace

constinit const ItemTable kLightingItems = kLighting;

LedDataItem::LedDataItem(const ItemDescriptor& descriptor, VariableField field)
    : FirmwareVariableItem(descriptor, kSetupLedDataVariable, field) {
    ItemStatus status{};
    ValueBackedItem::GetItem(status);
    ledValue = status.value;
}

void LedDataItem::GetItem(ItemStatus& status) {
    status.value = ledValue;
    status.result = kResultDone;
}

void LedDataItem::SetItem(ItemStatus& status) {
    status.result = kResultDone;
}

LedSwitchItem::LedSwitchItem(const ItemDescriptor& descriptor, VariableField field)
    : LedDataItem(descriptor, field) {
    if (LedDataItem* wdl = kRayxWdl.Get()) {
        ItemStatus status{};
        wdl->GetItem(status);
        wdlValue = status.value;
    }
}

void LedSwitchItem::GetItem(ItemStatus& status) {
    const LedStoredByte* row = StoredRow(ledValue);
    // A stored byte outside the table encodes no switch value.
    if (row == nullptr) {
        status.result = kResultFailed;
        return;
    }
    status.value = row->switchValue;
    ledFlag = row->ledFlag;
    status.result = kResultDone;
}

void LedSwitchItem::SetItem(ItemStatus& status) {
    // With "RAYX WDL" on, the firmware drives the S0 lighting itself.
    if (Id() == kS0Switch && wdlValue == 1) {
        status.result = kResultDone;
        return;
    }
    const uint8_t stored = StoredByteFor(static_cast<uint8_t>(status.value), ledFlag);
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    WriteRaw(stored);
    if (!channels::MailboxLastRequestCompleted()) {
        status.result = kResultFailed;  // the item keeps the setting the store still holds
        return;
    }
    ledValue = stored;
    status.result = kResultDone;
}

}  // namespace items
