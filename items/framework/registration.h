// Start-up: the item tables and chains that build every item in the arena, the callback trio
// handed to the host, and the entry wrappers behind it.
//
// An item family is one table of ItemDefs in creation order, defined in the family's file:
//
//     constexpr ItemDef kBoot[] = {
//         PublicItem<0x10080003, SetupVariableItem, VariableField{.offset = 0x2, .size = 1}>(
//             {.name = "Fast Boot", .options = kFastBootOptions}),
//         ...
//     };
//     constinit const ItemTable kBootItems = kBoot;
//
// A group's chain is the ordered list of its family tables (catalogue.cpp); attach runs the
// chains in the fixed group order. Every table and chain is constant-initialised: the attach
// notification may run before any dynamic initializer of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "item.h"
#include "item_ref.h"
#include "os/abi.h"

namespace items {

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
// The constant words of a public item

// An option-name table with its length; the descriptor's `count` is taken from it.
struct OptionTable {
    const char* const* names = nullptr;
    int32_t count = 0;

    constexpr OptionTable() = default;
    template <size_t N>
    constexpr OptionTable(const char* const (&table)[N])
        : names(table), count(static_cast<int32_t>(N)) {}
};

// What a table gives for a public item: the descriptor words but the id (a template argument
// of PublicItem), with the options as a table whose length becomes `count`. The minimum word
// is built with PackMinimum(minimum, scale).
struct ItemDescription {
    const char* name = nullptr;
    uint32_t flags = 0;
    int32_t defaultValue = 0;
    uint32_t minimum = 0;
    int32_t step = 0;
    int32_t count = 0;  // left 0 for option items: the option table gives it
    OptionTable options{};
    int32_t lower = 0;
    int32_t upper = 0;
};

// ---------------------------------------------------------------------------------------------
// Initializers

enum class Visibility : uint8_t { Public, Internal };

struct ItemDef {
    ItemDescriptor descriptor;  // the constant words; id included
    Visibility visibility;
    int32_t optionCount;  // length of the option table, 0 without one
    uint32_t objectSize;
    uint32_t objectAlignment;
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

constexpr ItemDescriptor DescriptorOf(ItemId id, const ItemDescription& description) {
    return ItemDescriptor{
        .id = id,
        .name = description.name,
        .flags = description.flags,
        .defaultValue = description.defaultValue,
        .minimum = description.minimum,
        .step = description.step,
        .count = description.options.names ? description.options.count : description.count,
        .options = description.options.names,
        .lower = description.lower,
        .upper = description.upper,
    };
}

// A public item: traced, built, described and registered unless its constructor made it
// internal. `Args` follow the descriptor in the class's constructor (a VariableField for the
// firmware-variable kinds).
template <ItemId Id, class T, auto... Args>
constexpr ItemDef PublicItem(const ItemDescription& description) {
    return ItemDef{
        .descriptor = DescriptorOf(Id, description),
        .visibility = Visibility::Public,
        .optionCount = description.options.count,
        .objectSize = sizeof(T),
        .objectAlignment = alignof(T),
        .construct = &Construct<T, Args...>,
        .slot = &g_itemSlot<Id>,
        .describe = &DescribeCallback<Id>,
        .get = &GetCallback<Id>,
        .set = &SetCallback<Id>,
    };
}

// The same, named by the item's reference.
template <auto Ref, auto... Args>
requires ItemReference<RefType<Ref>>
constexpr ItemDef PublicItem(const ItemDescription& description) {
    return PublicItem<RefType<Ref>::kId, typename RefType<Ref>::Class, Args...>(description);
}

// An internal item: built silently with a descriptor of only its id, never registered.
template <ItemId Id, class T, auto... Args>
constexpr ItemDef InternalItem() {
    return ItemDef{
        .descriptor = ItemDescriptor{.id = Id},
        .visibility = Visibility::Internal,
        .optionCount = 0,
        .objectSize = sizeof(T),
        .objectAlignment = alignof(T),
        .construct = &Construct<T, Args...>,
        .slot = &g_itemSlot<Id>,
        .describe = nullptr,
        .get = nullptr,
        .set = nullptr,
    };
}

template <auto Ref, auto... Args>
requires ItemReference<RefType<Ref>>
constexpr ItemDef InternalItem() {
    return InternalItem<RefType<Ref>::kId, typename RefType<Ref>::Class, Args...>();
}

// The header item of a group: no name, flags 0x40000000, constant value.
template <uint32_t Group, int32_t Value>
constexpr ItemDef GroupHeader() {
    return PublicItem<GroupHeaderId(Group), ConstantItem>(
        {.flags = kFlagHostAuxiliary, .defaultValue = Value});
}

// ---------------------------------------------------------------------------------------------
// Tables and chains

// One family's items in creation order.
using ItemTable = std::span<const ItemDef>;

// A group's chain: its family tables in creation order, walked as one sequence of
// initializers. A single table also makes a chain (a fixture, or a group of one family).
class ItemChain {
  public:
    static constexpr int kNoGroup = -1;

    constexpr ItemChain() = default;
    template <size_t N>
    constexpr ItemChain(const ItemDef (&table)[N]) : single_(table) {}
    constexpr ItemChain(uint8_t group, ItemTable table) : group_(group), single_(table) {}
    constexpr ItemChain(uint8_t group, std::span<const ItemTable* const> families)
        : group_(group), families_(families) {}

    // The group byte every id of the chain carries; kNoGroup for a chain without one.
    constexpr int Group() const { return group_; }
    constexpr size_t FamilyCount() const { return families_.empty() ? 1 : families_.size(); }
    constexpr ItemTable Family(size_t index) const {
        return families_.empty() ? single_ : *families_[index];
    }

    // The initializers of every family in order, empty families skipped.
    class Iterator {
      public:
        using value_type = ItemDef;
        using difference_type = std::ptrdiff_t;
        using reference = const ItemDef&;
        using pointer = const ItemDef*;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        Iterator(const ItemChain* chain, size_t family) : chain_(chain), family_(family) {
            SkipEmpty();
        }
        const ItemDef& operator*() const { return chain_->Family(family_)[index_]; }
        const ItemDef* operator->() const { return &**this; }
        Iterator& operator++() {
            ++index_;
            SkipEmpty();
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const {
            return family_ == other.family_ && index_ == other.index_;
        }

      private:
        void SkipEmpty() {
            while (family_ < chain_->FamilyCount() && index_ == chain_->Family(family_).size()) {
                ++family_;
                index_ = 0;
            }
        }
        const ItemChain* chain_ = nullptr;
        size_t family_ = 0;
        size_t index_ = 0;
    };

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, FamilyCount()); }

  private:
    int group_ = kNoGroup;
    std::span<const ItemTable* const> families_;
    ItemTable single_;
};

// Run one initializer: build its item (and, for a public one, register it).
void RunInitializer(const ItemDef& def);

// Run a whole chain from its first initializer to its last.
void RunChain(const ItemChain& chain);

// Every chain of the library in attach order.
std::span<const ItemChain> AttachOrder();

// Build every item (the attach notification with reason 1).
void InitializeItems();

}  // namespace items
