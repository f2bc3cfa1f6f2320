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
    // 0x21 when the value equals the descriptor's default. A read of the store that did not
    // complete answers 0 (failed) and leaves the cache unknown.
    void GetItem(ItemStatus& status) override;
    // With the store bit: cache the value, then write it to the store; result 1, or 0 with the
    // cache as it was when the write did not reach the store.
    void SetItem(ItemStatus& status) override;

    // Slots 3 and 4: the backing store. This kind has none: it reads -1 and writes nothing.
    virtual void ReadRaw(int32_t& value);
    virtual void WriteRaw(int32_t value);

  protected:
    int32_t cachedValue = -1;  // -1: not read yet
};

// One field of a firmware variable, named in the item tables:
//     VariableField{.offset = 0xD2F, .size = 1}
// `size` is the field's width in bytes: 1, 2 or 4.
struct VariableField {
    uint32_t offset = 0;
    uint32_t size = 0;
};

class FirmwareVariableItem : public ValueBackedItem {
  public:
    FirmwareVariableItem(const ItemDescriptor& descriptor, const FirmwareVariableRef& variable,
                         VariableField field)
        : ValueBackedItem(descriptor),
          name(variable.name),
          guid(variable.guid),
          offset(field.offset),
          size(field.size) {}
    // The form an item table passes: the variable by address, as a template argument.
    FirmwareVariableItem(const ItemDescriptor& descriptor, const FirmwareVariableRef* variable,
                         VariableField field)
        : FirmwareVariableItem(descriptor, *variable, field) {}
    FirmwareVariableItem(const ItemDescriptor& descriptor, const char16_t* name,
                         const hal::Guid& guid, uint32_t size, uint32_t offset)
        : ValueBackedItem(descriptor), name(name), guid(guid), offset(offset), size(size) {}
    FirmwareVariableItem(const ItemDescriptor& descriptor, const FirmwareVariableRef& variable,
                         uint32_t size, uint32_t offset)
        : FirmwareVariableItem(descriptor, variable.name, variable.guid, size, offset) {}

    // The field through the mailbox, kept to its width (8, 16 or 32 bits).
    void ReadRaw(int32_t& value) override;
    void WriteRaw(int32_t value) override;

    VariableField Field() const { return {.offset = offset, .size = size}; }

  protected:
    const char16_t* name;
    hal::Guid guid;
    uint32_t offset;
    uint32_t size;
};

// Items bound to the fixed variables. Tables give the field as a VariableField; the
// (size, offset) form is the constructor the kinds have always had.
template <const FirmwareVariableRef& Variable>
class FixedVariableItem : public FirmwareVariableItem {
  public:
    FixedVariableItem(const ItemDescriptor& descriptor, VariableField field)
        : FirmwareVariableItem(descriptor, Variable, field) {}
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
