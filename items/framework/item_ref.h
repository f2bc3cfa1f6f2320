// Per-item slots and the typed references through which one item reaches another.
#pragma once

#include <concepts>
#include <type_traits>

#include "item.h"

namespace items {

// Every item has its own process-wide pointer, set once its initializer ran.
template <ItemId Id>
inline constinit Item* g_itemSlot = nullptr;

// The object of item `Id` as its class; null before its initializer ran.
template <class T, ItemId Id>
T* ItemAt() {
    return static_cast<T*>(g_itemSlot<Id>);
}

// A reference to item `Id` of class `T`, declared once beside the family that builds it and
// used both in that family's table and by every item that reads it:
//
//     inline constexpr ItemRef<OcSettingsItem, 0x03FF0001> kRatioLimitField0;
//     ...  InternalItem<kRatioLimitField0, VariableField{.offset = 0x10, .size = 1}>()
//     ...  kRatioLimitField0->GetItem(status);
//
// The chain order guarantees that an item built later finds the object; before its
// initializer ran the reference is null.
template <class T, ItemId Id>
struct ItemRef {
    using Class = T;
    static constexpr ItemId kId = Id;

    T* Get() const { return static_cast<T*>(g_itemSlot<Id>); }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }
};

template <class R>
concept ItemReference = requires {
    typename R::Class;
    { R::kId } -> std::convertible_to<ItemId>;
}
&&std::is_same_v<R, ItemRef<typename R::Class, R::kId>>;

// The type of a reference passed as a template argument.
template <auto Ref>
using RefType = std::remove_cvref_t<decltype(Ref)>;

}  // namespace items
