/*
 * Supplies the fallback behaviour of items: the base kind answers get and set as not supported,
 * while constant and flag items report a fixed value as done.
 */
#include "item.h"

namespace items {

void Item::Describe(ItemDescriptor& out) const {
    out = m_item_descriptor;
}

void Item::GetItem(ItemStatus& status) {
    status.result = kResultNotSupported;
}

void Item::SetItem(ItemStatus& status) {
    status.result = kResultNotSupported;
}

void ConstantItem::GetItem(ItemStatus& status) {
    status.value = m_item_descriptor.defaultValue;
    status.result = kResultDone;
}

void FlagItem::GetItem(ItemStatus& status) {
    status.value = m_flag;
    status.result = kResultDone;
}

}  // namespace items
