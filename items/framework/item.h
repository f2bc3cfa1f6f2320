// The item model: identifiers, the descriptor and status records exchanged with the host, the
// result codes and operation bits, and the three base kinds whose value is fixed.
#pragma once

#include <cstdint>
#include <type_traits>

namespace items {

// Identifier: group in bits 31-24, type in 23-16, element in 15-0; always compared whole.
using ItemId = uint32_t;

constexpr ItemId GroupHeaderId(uint32_t group) {
    return group << 24 | 0x000600A0;
}

// Descriptor flags. Only ITEM_INTERNAL is acted on by the library; the rest go to the host.
// 0x40000000 also marks an item whose hardware refused the setting, is absent, or did not
// answer the constructor's probe (kFlagUnavailable).
inline constexpr uint32_t kFlagHostAuxiliary = 0x40000000;
inline constexpr uint32_t kFlagUnavailable = kFlagHostAuxiliary;
inline constexpr uint32_t kFlagReadOnly = 0x20000000;
inline constexpr uint32_t kFlagAdvanced = 0x08000000;
inline constexpr uint32_t ITEM_INTERNAL = 0x04000000;  // built, not registered
inline constexpr uint32_t kFlagBclkLocked = 0x02000000;

// Result codes.
inline constexpr int32_t kResultNotHandled = -1;
inline constexpr int32_t kResultFailed = 0;
inline constexpr int32_t kResultDone = 1;
inline constexpr int32_t kResultNotSupported = 2;
inline constexpr int32_t kResultDefaultBit = 0x20;
inline constexpr int32_t kResultDoneDefault = kResultDone | kResultDefaultBit;  // 0x21
inline constexpr int32_t kResultBufferTooSmall = 0x40;

// Operation bits of SetItem.
inline constexpr uint32_t kOperationStore = 0x1;
inline constexpr uint32_t kOperationApply = 0x2;

// Ten 32-bit words, in the order the host reads them.
// Words an item does not use are 0.
struct ItemDescriptor {
    ItemId id = 0;
    const char* name = nullptr;  // null on group headers and internal items
    uint32_t flags = 0;
    int32_t defaultValue = 0;
    uint32_t minimum = 0;  // bits 23-0: signed minimum; bits 31-24: scale byte for the host
    int32_t step = 0;
    int32_t count = 0;
    const char* const* options = nullptr;  // option-name table of `count` entries, or null
    int32_t lower = 0;
    int32_t upper = 0;
};
static_assert(sizeof(void*) == 4,
              "item records hold 32-bit pointers: build the item library 32-bit");
static_assert(sizeof(ItemDescriptor) == 40);

// Eight 32-bit words passed to GetItem and SetItem.
struct ItemStatus {
    int32_t result;
    uint32_t reserved;  // never touched
    int32_t value;
    uint32_t operation;
    uint32_t reserved2;  // never touched
    uint32_t reserved3;  // never touched
    uint32_t bufferSize;
    void* buffer;
};
static_assert(sizeof(ItemStatus) == 32);

// Sign-extended low 24 bits of a `minimum` word.
constexpr int32_t MinimumOf(uint32_t minimumWord) {
    return static_cast<int32_t>(minimumWord << 8) >> 8;
}

inline constexpr int32_t kMinimumLowest = -0x800000;  // what 24 signed bits hold
inline constexpr int32_t kMinimumHighest = 0x7FFFFF;

namespace detail {
// Not constexpr: reaching it while a table is constant-evaluated stops the build.
inline void MinimumOutsideTwentyFourBits() {}
}  // namespace detail

// The `minimum` word of a descriptor: the signed physical minimum in bits 23-0 and the scale
// byte the host reads in bits 31-24 (PackMinimum(-635, 0xFE) == 0xFEFFFD85). A constant
// minimum outside 24 signed bits does not compile; at run time it is cut to 24 bits.
constexpr uint32_t PackMinimum(int32_t minimum, uint8_t scale = 0) {
    if (std::is_constant_evaluated() && (minimum < kMinimumLowest || minimum > kMinimumHighest))
        detail::MinimumOutsideTwentyFourBits();
    return static_cast<uint32_t>(scale) << 24 | (static_cast<uint32_t>(minimum) & 0xFFFFFF);
}

class Item {
  public:
    explicit Item(const ItemDescriptor& descriptor) : m_item_descriptor(descriptor) {}

    // Slot 0: one shared implementation, never overridden.
    virtual void Describe(ItemDescriptor& out) const;
    // Slots 1 and 2 of the base kind: not supported.
    virtual void GetItem(ItemStatus& status);
    virtual void SetItem(ItemStatus& status);

    ItemId Id() const { return m_item_descriptor.id; }
    uint32_t Flags() const { return m_item_descriptor.flags; }
    void AddFlags(uint32_t flags) { m_item_descriptor.flags |= flags; }

    int32_t DefaultValue() const { return m_item_descriptor.defaultValue; }
    void SetDefaultValue(int32_t value) { m_item_descriptor.defaultValue = value; }
    int32_t Step() const { return m_item_descriptor.step; }
    int32_t Minimum() const { return MinimumOf(m_item_descriptor.minimum); }
    uint32_t MinimumWord() const { return m_item_descriptor.minimum; }

    // Physical value of an index: minimum + index * step.
    int32_t PhysicalOf(int32_t index) const { return Minimum() + index * Step(); }

    // The constructor's probe did not complete: the descriptor goes back to the table's words
    // (`built`) with flag 0x40000000 (ITEM_INTERNAL as the constructor left it), and every
    // get and set through the entry wrappers answers 0 without touching the hardware. The
    // mark is kept in a list carved from the arena, so the object's layout stays the one the
    // host and the tables see.
    void MarkUnavailable(const ItemDescriptor& built);
    bool Unavailable() const;

  protected:
    ItemDescriptor m_item_descriptor;
};

// Value fixed by the descriptor's defaultValue (every group header is one).
class ConstantItem : public Item {
  public:
    using Item::Item;
    void GetItem(ItemStatus& status) override;
};

// Value fixed at construction.
class FlagItem : public Item {
  public:
    FlagItem(const ItemDescriptor& descriptor, int32_t flag) : Item(descriptor), m_flag(flag) {}
    void GetItem(ItemStatus& status) override;

  private:
    int32_t m_flag;
};

}  // namespace items
