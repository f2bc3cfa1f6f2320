// Value-backed item kinds: an item whose value lives in a backing store, read once and cached,
// and the firmware-variable kind whose store is one field of a UEFI variable reached through
// the variable mailbox.
#pragma once

#include <cstdint>

#include "firmware_variables.h"
#include "item.h"

namespace items {

class ValueBackedItem : public Item {
  public:
    explicit ValueBackedItem(const ItemDescriptor& descriptor) : Item(descriptor) {}

    // Answer from the cache, reading the store first while it is unknown (-1); result 1, or
    // 0x21 when the value equals the descriptor's default.
    void GetItem(ItemStatus& status) override;
    // With the store bit: cache the value, then write it to the store. Always result 1.
    void SetItem(ItemStatus& status) override;

    // Slots 3 and 4: the backing store. This kind has none: it reads -1 and writes nothing.
    virtual void ReadRaw(int32_t& value);
    virtual void WriteRaw(int32_t value);

  protected:
    int32_t cachedValue = -1;  // -1: not read yet
};

class FirmwareVariableItem : public ValueBackedItem {
  public:
    FirmwareVariableItem(const ItemDescriptor& descriptor, const char16_t* name,
                         const hal::Guid& guid, uint32_t size, uint32_t offset)
        : ValueBackedItem(descriptor), name(name), guid(guid), offset(offset), size(size) {}
    FirmwareVariableItem(const ItemDescriptor& descriptor, const FirmwareVariableRef& variable,
                         uint32_t size, uint32_t offset)
        : FirmwareVariableItem(descriptor, variable.name, variable.guid, size, offset) {}

    // The field through the mailbox, kept to its width (8, 16 or 32 bits).
    void ReadRaw(int32_t& value) override;
    void WriteRaw(int32_t value) override;

  protected:
    const char16_t* name;
    hal::Guid guid;
    uint32_t offset;
    uint32_t size;
};

// Items bound to the fixed variables; their constructors take the field's size and offset.
template <const FirmwareVariableRef& Variable>
class FixedVariableItem : public FirmwareVariableItem {
  public:
    FixedVariableItem(const ItemDescriptor& descriptor, uint32_t size, uint32_t offset)
        : FirmwareVariableItem(descriptor, Variable, size, offset) {}
};

class SetupVariableItem : public FixedVariableItem<kSetupVariable> {
    using FixedVariableItem::FixedVariableItem;
};
class GyreSetupItem : public FixedVariableItem<kGyreSetupVariable> {
    using FixedVariableItem::FixedVariableItem;
};
class OcSettingsItem : public FixedVariableItem<kOcSettingsVariable> {
    using FixedVariableItem::FixedVariableItem;
};
class OcApDataItem : public FixedVariableItem<kOcApDataVariable> {
    using FixedVariableItem::FixedVariableItem;
};

}  // namespace items
