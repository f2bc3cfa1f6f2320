// The records item tables are written with: the packed minimum word, option tables that give
// the count, family tables walked as one chain, and typed references between items.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "orkex/orkex.h"
#include "registration.h"
#include "value_backed.h"

namespace {

using namespace items;

// The low 24 bits hold the minimum in two's complement and the top byte holds the scale: -635 is
// 0xFFFD85 there, and 0xFE in front of it gives 0xFEFFFD85.
static_assert(PackMinimum(-635, 0xFE) == 0xFEFFFD85);
static_assert(PackMinimum(40000, 0xFF) == 0xFF009C40);
static_assert(PackMinimum(0) == 0);
// Both ends of the range come back unchanged beside a non-zero scale byte, so neither field spills
// into the other.
static_assert(MinimumOf(PackMinimum(kMinimumLowest, 0x02)) == kMinimumLowest);
static_assert(MinimumOf(PackMinimum(kMinimumHighest, 0xFF)) == kMinimumHighest);

TEST(ItemTables, PackedMinimumRoundTripsThroughTheAccessor) {
    struct Case {
        int32_t minimum;
        uint8_t scale;
        uint32_t word;
    } cases[] = {
        {-635, 0xFE, 0xFEFFFD85}, {40000, 0xFF, 0xFF009C40},  {-1, 0x00, 0x00FFFFFF},
        {0, 0x02, 0x02000000},    {-0x800000, 0, 0x00800000},
    };
    // The row with -1 and scale 0 is the telling one: the sign bits above bit 23 must be cut off,
    // giving 0x00FFFFFF, and then restored by MinimumOf.
    for (const Case& c : cases) {
        volatile int32_t minimum = c.minimum;  // the run-time path, as constructors use it
        EXPECT_EQ(PackMinimum(minimum, c.scale), c.word) << c.minimum;
        EXPECT_EQ(MinimumOf(c.word), c.minimum);
    }
}

constexpr const char* kAiOverclocking[] = {"Auto",    "Manual", nullptr,
                                           "Profile", nullptr,  "Memory EPP"};

TEST(ItemTables, OptionTableGivesTheCount) {
    // No count is written here; it comes from the length of the option array, with the two null
    // entries included. A record without options keeps the count it states.
    constexpr ItemDef def =
        PublicItem<0x7C080000, ConstantItem>({.name = "AI", .options = kAiOverclocking});
    static_assert(def.descriptor.count == 6);
    static_assert(def.optionCount == 6);
    static_assert(def.descriptor.options == kAiOverclocking);
    constexpr ItemDef plain =
        PublicItem<0x7C010001, ConstantItem>({.name = "Range", .step = 10, .count = 49801});
    static_assert(plain.descriptor.count == 49801 && plain.descriptor.options == nullptr);
}

// --- chains of several families -------------------------------------------------------------

constexpr ItemDef kFamilyA[] = {
    PublicItem<0x7C060001, ConstantItem>({.name = "A1"}),
    PublicItem<0x7C060002, ConstantItem>({.name = "A2"}),
};
constexpr ItemDef kFamilyC[] = {
    PublicItem<0x7C060003, ConstantItem>({.name = "C1"}),
};
constinit const ItemTable kTableA = kFamilyA;
constinit const ItemTable kTableEmpty{};
constinit const ItemTable kTableC = kFamilyC;
// Empty tables stand first, between and last, so walking the chain has to skip them when it
// starts, when it moves from A2 to C1 and when it looks for the end.
constexpr const ItemTable* kFamilies[] = {&kTableEmpty, &kTableA, &kTableEmpty, &kTableC,
                                          &kTableEmpty};
constinit const ItemChain kChain{0x7C, kFamilies};

class Chains : public testing_support::BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        orkex::Clear();
    }
};

TEST_F(Chains, FamiliesRunInOrderSkippingEmptyOnes) {
    EXPECT_EQ(kChain.Group(), 0x7C);
    // Empty families count here, although only three items come out of the five.
    EXPECT_EQ(kChain.FamilyCount(), 5u);
    RunChain(kChain);
    std::vector<uint32_t> ids;
    for (const auto& trio : orkex::Registered()) ids.push_back(orkex::Describe(trio).id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x7C060001, 0x7C060002, 0x7C060003}));
    EXPECT_EQ(Board().DebugLines().front(), "to initialize item 7C060001\r\n");
}

TEST_F(Chains, AnEmptyChainBuildsNothing) {
    // A chain whose only family is empty and a default-constructed one must both give an empty
    // walk; begin has to equal end even though a family is listed.
    constexpr const ItemTable* kNone[] = {&kTableEmpty};
    const ItemChain empty{0x7C, kNone};
    EXPECT_EQ(empty.begin(), empty.end());
    RunChain(empty);
    RunChain(ItemChain{});
    EXPECT_TRUE(orkex::Registered().empty());
    EXPECT_TRUE(Board().DebugLines().empty());
}

// --- typed references ------------------------------------------------------------------------

inline constexpr ItemRef<FlagItem, 0x7C060010> kSourceFlag;

// Reads another item while it is constructed, as items later in a chain do.
class ReaderItem : public Item {
  public:
    explicit ReaderItem(const ItemDescriptor& d) : Item(d) {
        ItemStatus status{};
        // The source must already be built when this constructor runs, so its record has to come
        // earlier in the table. The value is copied into the default once: 0x2A in kReferring.
        kSourceFlag->GetItem(status);
        SetDefaultValue(status.value);
    }
};

// The first record takes both type and id from the reference, so the table and ReaderItem cannot
// disagree about them; the last passes an unnamed reference in the same way.
constexpr ItemDef kReferring[] = {
    PublicItem<kSourceFlag, 0x2A>({.name = "Source"}),
    PublicItem<0x7C060011, ReaderItem>({.name = "Reader"}),
    InternalItem<ItemRef<ConstantItem, 0x7C000012>{}>(),
};

TEST_F(Chains, ReferenceNamesTheItemForItsTableAndItsReaders) {
    static_assert(kSourceFlag.kId == 0x7C060010);
    EXPECT_FALSE(kSourceFlag);  // nothing before the initializer ran
    RunChain(kReferring);
    ASSERT_TRUE(kSourceFlag);
    EXPECT_EQ(kSourceFlag.Get(), (ItemAt<FlagItem, 0x7C060010>()));
    ItemDescriptor d;
    ItemAt<Item, 0x7C060011>()->Describe(d);
    EXPECT_EQ(d.defaultValue, 0x2A);
    EXPECT_NE((ItemAt<ConstantItem, 0x7C000012>()), nullptr);
    EXPECT_EQ(orkex::Registered().size(), 2u);
}

}  // namespace

namespace {

using namespace items;

// The first record names its variable, while the OcSettingsItem record gives only the field.
// Offset and size are written by name, so the two numbers cannot be swapped unnoticed.
constexpr ItemDef kOwnVariable[] = {
    InternalItem<0x7C000020, FirmwareVariableItem, &kAiSetupVariable,
                 VariableField{.offset = 0x4, .size = 2}>(),
    InternalItem<0x7C000021, OcSettingsItem, VariableField{.offset = 0x1220, .size = 4}>(),
};

TEST_F(Chains, FieldRecordsBindTheirVariableOffsetAndSize) {
    RunChain(kOwnVariable);
    const VariableField own = ItemAt<FirmwareVariableItem, 0x7C000020>()->Field();
    EXPECT_EQ(own.offset, 0x4u);
    EXPECT_EQ(own.size, 2u);
    const VariableField fixed = ItemAt<FirmwareVariableItem, 0x7C000021>()->Field();
    EXPECT_EQ(fixed.offset, 0x1220u);
    EXPECT_EQ(fixed.size, 4u);
}

}  // namespace
