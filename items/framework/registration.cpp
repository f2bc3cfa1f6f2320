#include "registration.h"

#include "arena.h"
#include "orkex_binding.h"
#include "trace.h"
#include "transaction_record.h"

namespace items {
namespace {

bool Succeeded(int32_t result) {
    return result == kResultDone || result == kResultDoneDefault;
}

// Run one operation of the item. A success built on a transaction that did not complete
// (an EC that never answered, a PMIC that did not acknowledge, a mailbox that stayed busy or
// was not served) is a failure: the value was never read, or the setting never reached the
// hardware.
template <class Operation>
void RunOperation(Item* item, ItemStatus& status, const char* invalidTrace, Operation operation) {
    status.result = kResultNotHandled;
    if (item->Unavailable()) {
        status.result = kResultFailed;
        return;
    }
    const int32_t passed = status.value;
    const channels::TransactionWatch watch;
    operation();
    if (Succeeded(status.result) && !watch.AllCompleted()) {
        status.value = passed;  // nothing the hardware said
        status.result = kResultFailed;
    }
    if (status.result == kResultNotHandled) {
        ItemDescriptor descriptor;
        item->Describe(descriptor);
        hal::Trace(invalidTrace, descriptor.id);
    }
}

}  // namespace

void ItemGetEntry(Item* item, ItemStatus& status) {
    RunOperation(item, status, "item %08X GetItem function return invalid status\n",
                 [&] { item->GetItem(status); });
}

void ItemSetEntry(Item* item, ItemStatus& status) {
    RunOperation(item, status, "item %08X SetItem function return invalid status\n",
                 [&] { item->SetItem(status); });
}

namespace {

// Build the item; a probe of the constructor that did not complete leaves it unavailable.
Item* Construct(const ItemDef& def, void* block) {
    const channels::TransactionWatch watch;
    Item* object = def.construct(block, def.descriptor);
    if (!watch.AllCompleted())
        object->MarkUnavailable(def.descriptor);
    return object;
}

void InitializePublic(const ItemDef& def) {
    ItemDescriptor descriptor = def.descriptor;
    const ItemId id = def.descriptor.id;
    hal::Trace("to initialize item %08X\n", id);
    void* block = ArenaAllocate(def.objectSize, def.objectAlignment);
    // Without a block there is no object to describe or register: the item is skipped.
    Item* object = block ? Construct(def, block) : nullptr;
    *def.slot = object;
    if (object == nullptr)
        return;
    object->Describe(descriptor);
    if (descriptor.flags & ITEM_INTERNAL) {
        hal::Trace("register internal item %08X\n", id);
    } else {
        hal::Trace("register item %08X\n", id);
        Register(def.describe, def.get, def.set);
    }
}

void InitializeInternal(const ItemDef& def) {
    void* block = ArenaAllocate(def.objectSize, def.objectAlignment);
    *def.slot = block ? Construct(def, block) : nullptr;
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
