#include "value_backed.h"

#include "transaction_record.h"
#include "variable_mailbox.h"

namespace items {

void ValueBackedItem::GetItem(ItemStatus& status) {
    if (cachedValue == -1) {
        // A store that did not answer gave no value: nothing is cached and nothing answered.
        const channels::TransactionWatch watch;
        int32_t read = status.value;
        ReadRaw(read);
        if (!watch.AllCompleted()) {
            status.result = kResultFailed;
            return;
        }
        cachedValue = read;
    }
    status.value = cachedValue;
    status.result = kResultDone;
    if (cachedValue == m_item_descriptor.defaultValue)
        status.result |= kResultDefaultBit;
}

void ValueBackedItem::SetItem(ItemStatus& status) {
    // Only the store bit acts; the value is taken as given and the write is not checked.
    if (status.operation & kOperationStore) {
        const int32_t before = cachedValue;
        const channels::TransactionWatch watch;
        cachedValue = status.value;
        WriteRaw(cachedValue);
        if (!watch.AllCompleted()) {
            cachedValue = before;  // the store still holds what it held
            status.result = kResultFailed;
            return;
        }
    }
    status.result = kResultDone;
}

void ValueBackedItem::ReadRaw(int32_t& value) {
    value = -1;
}

void ValueBackedItem::WriteRaw(int32_t) {}

void FirmwareVariableItem::ReadRaw(int32_t& value) {
    uint32_t raw = channels::ReadFirmwareVariable(name, guid, offset, size);
    if (size == 1) {
        // A one-byte 0xFF thus becomes 255, never the unread mark -1.
        raw &= 0xFF;
    } else if (size == 2) {
        raw &= 0xFFFF;
    }
    value = static_cast<int32_t>(raw);
}

void FirmwareVariableItem::WriteRaw(int32_t value) {
    channels::WriteFirmwareVariable(name, guid, offset, size, static_cast<uint32_t>(value));
}

}  // namespace items
