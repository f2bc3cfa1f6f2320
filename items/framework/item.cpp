#include "item.h"

#include <new>

#include "arena.h"

namespace items {
namespace {

// Items built unavailable, newest first. Arena blocks are never reused, so an object's
// address names it for the life of the process.
struct UnavailableItem {
    const Item* item;
    UnavailableItem* next;
};
UnavailableItem* g_unavailableItems = nullptr;

}  // namespace

void Item::Describe(ItemDescriptor& out) const {
    out = m_item_descriptor;
}

void Item::MarkUnavailable(const ItemDescriptor& built) {
    const uint32_t internal = m_item_descriptor.flags & ITEM_INTERNAL;
    m_item_descriptor = built;
    m_item_descriptor.flags |= kFlagUnavailable | internal;
    void* block = ArenaAllocate(sizeof(UnavailableItem), alignof(UnavailableItem));
    if (block != nullptr)
        g_unavailableItems = new (block) UnavailableItem{this, g_unavailableItems};
}

bool Item::Unavailable() const {
    for (const UnavailableItem* entry = g_unavailableItems; entry; entry = entry->next) {
        if (entry->item == this)
            return true;
    }
    return false;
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
