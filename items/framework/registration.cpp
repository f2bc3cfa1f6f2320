/*
 * Builds the library's items at attach and relays the host's later get and set calls to them.
 * Chains run in attach order, and each definition's build fills the slot through which callbacks
 * and other items reach the object. Public items are then described and, unless flagged internal,
 * registered.
 */
#include "registration.h"

#include "arena.h"
#include "orkex_binding.h"
#include "trace.h"

namespace items {

void ItemGetEntry(Item* item, ItemStatus& status) {
    // An item that returns early, as a sensor does when it fails to get the lock, leaves this
    // preset for the caller to see.
    status.result = kResultNotHandled;
    item->GetItem(status);
    if (status.result == kResultNotHandled) {
        ItemDescriptor descriptor;
        item->Describe(descriptor);
        hal::Trace("item %08X GetItem function return invalid status\n", descriptor.id);
    }
}

void ItemSetEntry(Item* item, ItemStatus& status) {
    status.result = kResultNotHandled;
    item->SetItem(status);
    if (status.result == kResultNotHandled) {
        ItemDescriptor descriptor;
        item->Describe(descriptor);
        hal::Trace("item %08X SetItem function return invalid status\n", descriptor.id);
    }
}

namespace {

void InitializePublic(const ItemDef& def) {
    ItemDescriptor descriptor = def.descriptor;
    const ItemId id = def.descriptor.id;
    hal::Trace("to initialize item %08X\n", id);
    void* block = ArenaAllocate(def.objectSize, def.objectAlignment);
    // Without a block there is no object to describe or register: the item is skipped.
    Item* object = block ? def.construct(block, descriptor) : nullptr;
    *def.slot = object;
    if (object == nullptr)
        return;
    // Reads the descriptor back because a constructor may have added flags that the table's words
    // lack.
    object->Describe(descriptor);
    if (descriptor.flags & ITEM_INTERNAL) {
        hal::Trace("register internal item %08X\n", id);
    } else {
        hal::Trace("register item %08X\n", id);
        // The slot must be filled by now: the callbacks dereference it.
        Register(def.describe, def.get, def.set);
    }
}

void InitializeInternal(const ItemDef& def) {
    void* block = ArenaAllocate(def.objectSize, def.objectAlignment);
    *def.slot = block ? def.construct(block, def.descriptor) : nullptr;
}

}  // namespace

void RunInitializer(const ItemDef& def) {
    if (def.visibility == Visibility::Public) {
        InitializePublic(def);
    } else {
        InitializeInternal(def);
    }
}

void RunChain(const ItemChain& chain) {
    for (const ItemDef& def : chain) RunInitializer(def);
}

void InitializeItems() {
    // Order matters: a constructor may read items built earlier through their slots.
    for (const ItemChain& chain : AttachOrder()) RunChain(chain);
}

}  // namespace items
