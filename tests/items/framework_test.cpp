// The item framework built into the test process: initializer chains, registration with the
// host, the entry wrappers and the arena, observed through orkex and the debug channel.
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arena.h"
#include "board_fixture.h"
#include "chains.h"
#include "orkex/orkex.h"

namespace {

using namespace items;

// Adds up objectSize over the chain's records, which is the arena growth the tests expect from
// running it. An empty chain gives 0.
uint32_t ChainBytes(ItemChain chain) {
    return std::accumulate(chain.begin(), chain.end(), 0u,
                           [](uint32_t sum, const ItemDef& d) { return sum + d.objectSize; });
}

// Runs the library's attach once for the whole suite, on a board of its own.
class Attach : public ::testing::Test {
  protected:
    // The board has to be current and the host's list empty before InitializeItems runs, and the
    // two arena readings sit directly around that call so their difference is its use alone. Lines
    // and registrations are copied out because CustomChain below calls orkex::Clear, after which
    // the live list no longer describes this attach.
    static void SetUpTestSuite() {
        board::Board::Install(board::Board::MakeDefault());
        orkex::Clear();
        arenaBefore_ = ArenaUsed();
        InitializeItems();
        arenaAfter_ = ArenaUsed();
        lines_ = board::Board::Current().DebugLines();
        const auto registered = orkex::Registered();
        registered_.assign(registered.begin(), registered.end());
    }

    // googletest builds a new fixture object for each test, so results shared by the suite must be
    // static.
    static inline uint32_t arenaBefore_;
    static inline uint32_t arenaAfter_;
    static inline std::vector<std::string> lines_;
    static inline std::vector<orkex::Trio> registered_;
};

// What the host should see for one item. value is the answer to a get, not the descriptor's
// default: "Item flag" answers 0x40 while its defaultValue is 0. A null name stands for a
// descriptor whose name word is 0.
struct Group00Row {
    uint32_t id;
    const char* name;
    int32_t value;
    int32_t step;
    int32_t count;
};

constexpr Group00Row kGroup00[] = {
    {0x000600A0, nullptr, 0, 0, 0},
    {0x00060001, "Item flag", 0x40, 0, 0},
    {0x00060008, "Item capability", 0, 0, 0},
    {0x00060009, "Item control", 0, 0, 0},
    {0x00070005, "New CPU Installed", 0, 1, 2},
    {0x0006000C, nullptr, 0, 0, 0},
};

TEST_F(Attach, Group00RegistersInOrderWithItsDescriptors) {
    ASSERT_GE(registered_.size(), std::size(kGroup00));
    for (size_t i = 0; i < std::size(kGroup00); ++i) {
        const auto& row = kGroup00[i];
        orkex::Descriptor d = orkex::Describe(registered_[i]);
        EXPECT_EQ(d.id, row.id);
        if (row.name) {
            ASSERT_NE(d.name, 0u);
            EXPECT_STREQ(reinterpret_cast<const char*>(d.name), row.name);
        } else {
            EXPECT_EQ(d.name, 0u);
        }
        EXPECT_EQ(d.flags, 0x40000000u);
        EXPECT_EQ(d.defaultValue, 0);
        EXPECT_EQ(d.minimum, 0u);
        EXPECT_EQ(d.step, row.step);
        EXPECT_EQ(d.count, row.count);
        EXPECT_EQ(d.options, 0u);
        EXPECT_EQ(d.lower, 0);
        EXPECT_EQ(d.upper, 0);
    }
}

TEST_F(Attach, Group00TracesEachItemInCreationOrder) {
    std::vector<std::string> expected;
    for (const auto& row : kGroup00) {
        char text[64];
        // The longer line has 29 characters: 19 of text, 8 hex digits and the two line-end
        // characters, so both fit in 64 bytes with the terminator.
        std::snprintf(text, sizeof text, "to initialize item %08X\r\n", row.id);
        expected.push_back(text);
        std::snprintf(text, sizeof text, "register item %08X\r\n", row.id);
        expected.push_back(text);
    }
    ASSERT_GE(lines_.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines_.begin(), lines_.begin() + expected.size()), expected);
}

TEST_F(Attach, GetAnswersFixedValuesAndSetIsRefusedLeavingReservedWords) {
    for (size_t i = 0; i < std::size(kGroup00); ++i) {
        // Result and value start as patterns that none of these items answers with, so a get that
        // left them alone would show. Each reserved word has its own pattern, which also reveals
        // words that were swapped.
        orkex::Status status{};
        status.result = 0x5555;
        status.value = 0x7777;
        status.reserved = 0xA1A1A1A1;
        status.reserved2 = 0xB2B2B2B2;
        status.reserved3 = 0xC3C3C3C3;
        // The returned record goes on into the set, so the reserved words checked at the end have
        // passed through both calls.
        status = orkex::Get(registered_[i], status);
        EXPECT_EQ(status.result, 1);
        EXPECT_EQ(status.value, kGroup00[i].value);

        status.value = 5;
        status.operation = 3;
        status = orkex::Set(registered_[i], status);
        EXPECT_EQ(status.result, 2);
        EXPECT_EQ(status.value, 5);
        EXPECT_EQ(status.reserved, 0xA1A1A1A1u);
        EXPECT_EQ(status.reserved2, 0xB2B2B2B2u);
        EXPECT_EQ(status.reserved3, 0xC3C3C3C3u);
    }
}

TEST_F(Attach, ArenaHoldsExactlyTheItemObjects) {
    uint32_t expected = 0;
    // Attach may take arena space for item objects and nothing else: a further allocation that
    // stayed in the arena after InitializeItems would break the equality.
    for (ItemChain chain : AttachOrder()) expected += ChainBytes(chain);
    EXPECT_EQ(arenaAfter_ - arenaBefore_, expected);

    // Serving the host after start-up asks the arena for nothing.
    const uint32_t served = ArenaUsed();
    for (const orkex::Trio& trio : registered_) {
        orkex::Describe(trio);
        orkex::Get(trio);
        orkex::Set(trio, orkex::Status{.operation = 0x3});
    }
    EXPECT_EQ(ArenaUsed(), served);
}

TEST_F(Attach, SlotsHoldTheObjects) {
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    ASSERT_NE((ItemAt<FlagItem, 0x00060001>()), nullptr);
    ItemStatus status{};
    ItemAt<FlagItem, 0x00060001>()->GetItem(status);
    EXPECT_EQ(status.value, 0x40);
}

// --- custom chains: the initializer patterns and the wrappers -------------------------------

constexpr ItemId kProbedAbsent = 0x7F060001;
constexpr ItemId kLeavesInvalid = 0x7F060002;
constexpr ItemId kInternalField = 0x7F000003;

// A constructor that finds its hardware absent.
class AbsentHardwareItem : public Item {
  public:
    // The flag is raised during construction, before the initializer registers the item, so a
    // record written with PublicItem still ends up internal and hidden from the host.
    explicit AbsentHardwareItem(const ItemDescriptor& d) : Item(d) { AddFlags(ITEM_INTERNAL); }
};

// An item whose operations forget to set a result.
class ForgetfulItem : public Item {
  public:
    using Item::Item;
    // With the result left untouched, the wrapper reports -1 and writes a trace, while the 9 still
    // reaches the host.
    void GetItem(ItemStatus& status) override { status.value = 9; }
    void SetItem(ItemStatus&) override {}
};

constexpr ItemDef kTestChain[] = {
    PublicItem<kProbedAbsent, AbsentHardwareItem>({.name = "Absent", .defaultValue = 3}),
    PublicItem<kLeavesInvalid, ForgetfulItem>({.name = "Forgetful"}),
    InternalItem<kInternalField, ConstantItem>(),
};

class CustomChain : public testing_support::BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        orkex::Clear();
    }
};

TEST_F(CustomChain, InitializerPatterns) {
    // The arena is shared by the whole process and earlier tests may have used it, so growth is
    // measured as a difference.
    const uint32_t before = ArenaUsed();
    RunChain(kTestChain);
    EXPECT_EQ(ArenaUsed() - before, ChainBytes(kTestChain));

    const std::vector<std::string> expected = {
        "to initialize item 7F060001\r\n",
        "register internal item 7F060001\r\n",
        "to initialize item 7F060002\r\n",
        "register item 7F060002\r\n",
    };
    EXPECT_EQ(Board().DebugLines(), expected);  // the internal initializer writes no trace

    // Only the forgetful item reached the host; every item has its object in its slot.
    ASSERT_EQ(orkex::Registered().size(), 1u);
    EXPECT_EQ(orkex::Describe(orkex::Registered()[0]).id, kLeavesInvalid);
    ASSERT_NE((ItemAt<Item, kProbedAbsent>()), nullptr);
    ASSERT_NE((ItemAt<Item, kInternalField>()), nullptr);

    ItemDescriptor d;
    ItemAt<Item, kProbedAbsent>()->Describe(d);
    EXPECT_EQ(d.flags, ITEM_INTERNAL);
    EXPECT_EQ(d.defaultValue, 3);
    ItemAt<Item, kInternalField>()->Describe(d);
    EXPECT_EQ(d.id, kInternalField);
    EXPECT_EQ(d.name, nullptr);
    // An item that InternalItem keeps from the host carries no flag for it, unlike kProbedAbsent,
    // whose constructor set ITEM_INTERNAL.
    EXPECT_EQ(d.flags, 0u);
}

TEST_F(CustomChain, WrapperTracesAnInvalidStatusOnceAndHostSeesIt) {
    RunChain(kTestChain);
    Board().ClearDebugLines();
    ASSERT_FALSE(orkex::Registered().empty());
    const orkex::Trio& trio = orkex::Registered()[0];

    // The host passes in 1, the result of a successful get, so the -1 shows that an incoming
    // result is not mistaken for the item's own.
    orkex::Status status = orkex::Get(trio, orkex::Status{.result = 1});
    EXPECT_EQ(status.result, -1);
    EXPECT_EQ(status.value, 9);  // the record is left as the item left it
    status = orkex::Set(trio, orkex::Status{.result = 1});
    EXPECT_EQ(status.result, -1);

    const std::vector<std::string> expected = {
        "item 7F060002 GetItem function return invalid status\r\n",
        "item 7F060002 SetItem function return invalid status\r\n",
    };
    EXPECT_EQ(Board().DebugLines(), expected);
}

TEST(ItemModel, MinimumWordAndAccessors) {
    ConstantItem bclk({.id = 0x03010011, .minimum = 0xFF009C40, .step = 10, .count = 49801});
    ItemDescriptor d;
    bclk.Describe(d);
    EXPECT_EQ(d.minimum, 0xFF009C40u);
    EXPECT_EQ(bclk.Minimum(), 40000);
    // 40000 + 6000 * 10 = 100000: the index is multiplied by the step and added to the decoded
    // minimum, and the top byte 0xFF takes no part.
    EXPECT_EQ(bclk.PhysicalOf(6000), 100000);
    EXPECT_EQ(MinimumOf(0xFEFFFD85), -635);
    // Bit 23 is the sign: 0xFFFD85 is 0x27B, or 635, short of 0x1000000. Changing the top byte
    // from 0xFE to 0x00 leaves the result alone.
    EXPECT_EQ(MinimumOf(0x00FFFD85), -635);
}

TEST(ItemModel, OptionTableWithNullEntries) {
    static const char* const kAiOverclocking[] = {"Auto",    "Manual", nullptr,
                                                  "Profile", nullptr,  "Memory EPP"};
    ConstantItem item({.id = 0x09080000, .count = 6, .options = kAiOverclocking});
    ItemDescriptor d;
    item.Describe(d);
    EXPECT_EQ(d.count, 6);
    EXPECT_EQ(d.options[2], nullptr);
    EXPECT_STREQ(d.options[5], "Memory EPP");
}

}  // namespace
