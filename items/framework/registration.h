// Start-up: the initializer chains that build every item in the arena, the per-item slots,
// the callback trio handed to the host, and the entry wrappers behind it.
//
// A group's chain is a table of ItemDefs in creation order. Running an initializer builds its
// item and yields the next initializer, until the chain ends:
//
//     constexpr ItemDef kGroup10Chain[] = {
//         GroupHeader<0x10, 0>(),
//         PublicItem<0x10080003, SetupVariableItem, 1, 2>({.name = "Fast Boot", ...}),
//         ...
//     };
#pragma once

#include <cstdint>
#include <new>
#include <span>

#include "item.h"
#include "os/abi.h"

namespace items {

// ---------------------------------------------------------------------------------------------
// Per-item slots: every item has its own process-wide pointer, set once its initializer ran.

template <ItemId Id>
inline Item* g_itemSlot = nullptr;

// The object of item `Id` as its class; null before its initializer ran.
template <class T, ItemId Id>
T* ItemAt() {
    return static_cast<T*>(g_itemSlot<Id>);
}

// ---------------------------------------------------------------------------------------------
// The entry wrappers: preset result -1, run the operation, trace an item that left it.

void ItemGetEntry(Item* item, ItemStatus& status);
void ItemSetEntry(Item* item, ItemStatus& status);

// The callback trio of item `Id`: `Register` passes no context, so each callback is bound to
// its item's slot.
using ItemCallback = void(TL_C_CALL*)(void* record);

template <ItemId Id>
void TL_C_CALL DescribeCallback(void* record) {
    g_itemSlot<Id>->Describe(*static_cast<ItemDescriptor*>(record));
}
template <ItemId Id>
void TL_C_CALL GetCallback(void* record) {
    ItemGetEntry(g_itemSlot<Id>, *static_cast<ItemStatus*>(record));
}
template <ItemId Id>
void TL_C_CALL SetCallback(void* record) {
    ItemSetEntry(g_itemSlot<Id>, *static_cast<ItemStatus*>(record));
}

// ---------------------------------------------------------------------------------------------
// Initializers

enum class Visibility : uint8_t { Public, Internal };

struct ItemDef {
    ItemDescriptor descriptor;  // the constant words; id included
    Visibility visibility;
    uint32_t objectSize;
    Item* (*construct)(void* block, const ItemDescriptor& descriptor);
    Item** slot;
    ItemCallback describe;
    ItemCallback get;
    ItemCallback set;
};

template <class T, auto... Args>
Item* Construct(void* block, const ItemDescriptor& descriptor) {
    return new (block) T(descriptor, Args...);
}

// A public item: traced, built, described and registered unless its constructor made it
// internal. `Args` follow the descriptor in the class's constructor.
template <ItemId Id, class T, auto... Args>
constexpr ItemDef PublicItem(ItemDescriptor descriptor) {
    descriptor.id = Id;
    return ItemDef{descriptor,      Visibility::Public,    sizeof(T),        &Construct<T, Args...>,
                   &g_itemSlot<Id>, &DescribeCallback<Id>, &GetCallback<Id>, &SetCallback<Id>};
}

// An internal item: built silently with a descriptor of only its id, never registered.
template <ItemId Id, class T, auto... Args>
constexpr ItemDef InternalItem() {
    ItemDescriptor descriptor{};
    descriptor.id = Id;
    return ItemDef{descriptor,      Visibility::Internal,
                   sizeof(T),       &Construct<T, Args...>,
                   &g_itemSlot<Id>, nullptr,
                   nullptr,         nullptr};
}

// The header item of a group: no name, flags 0x40000000, constant value.
template <uint32_t Group, int32_t Value>
constexpr ItemDef GroupHeader() {
    return PublicItem<GroupHeaderId(Group), ConstantItem>(
        ItemDescriptor{.flags = kFlagHostAuxiliary, .defaultValue = Value});
}

using ItemChain = std::span<const ItemDef>;

// Run one initializer; returns the next one of `chain`, or null at its end.
const ItemDef* RunInitializer(ItemChain chain, const ItemDef& def);

// Run a whole chain from its first initializer.
void RunChain(ItemChain chain);

// Every chain of the library in attach order.
std::span<const ItemChain> AttachOrder();

// Build every item (the attach notification with reason 1).
void InitializeItems();

}  // namespace items
