// The item catalogue as data and as built objects: the checks run over every chain of the
// attach order (so over every family added later), and each check fails on a fixture chain
// that breaks its rule.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "catalogue_check.h"
#include "chains.h"
#include "families.h"
#include "orkex/orkex.h"
#include "value_backed.h"

namespace {

using namespace items;
using testing_support::CatalogueCallProblems;
using testing_support::CatalogueObjectProblems;
using testing_support::CatalogueTableProblems;
using testing_support::SensorTableProblems;

// Joins the problems into one string, so that comparing it with "" prints every line when a test
// fails.
std::string Lines(const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& p : problems) text += p + "\n";
    return text;
}

// The library's own catalogue, built once on the default board.
class Catalogue : public ::testing::Test {
  protected:
    // Runs once for the suite, so the tests share the built items and any state that the sets
    // leave in them. The board must be in place and the host's list empty before InitializeItems
    // builds and registers.
    static void SetUpTestSuite() {
        board::Board::Install(board::Board::MakeDefault());
        orkex::Clear();
        InitializeItems();
    }
};

TEST_F(Catalogue, TablesHoldOverTheWholeAttachOrder) {
    size_t items = 0;
    for (const ItemChain& chain : AttachOrder()) items += std::distance(chain.begin(), chain.end());
    // An empty attach order would satisfy every rule, so the test first makes sure that there is
    // something to check.
    EXPECT_GT(items, 0u);
    EXPECT_EQ(Lines(CatalogueTableProblems(AttachOrder())), "");
}

TEST_F(Catalogue, BuiltObjectsHold) {
    EXPECT_EQ(Lines(CatalogueObjectProblems(AttachOrder())), "");
}

TEST_F(Catalogue, DescribeGetAndSetOnEveryItemLeaveNoInvalidResultAndNoReservedWord) {
    EXPECT_EQ(Lines(CatalogueCallProblems(AttachOrder())), "");
}

TEST(SensorTable, OneRowPerSensorItem) {
    EXPECT_EQ(SensorTable().size(), 21u);
    EXPECT_EQ(Lines(SensorTableProblems(SensorTable(), kSensorItems)), "");
}

TEST(SensorTable, ADuplicateAMissingAndAStrayRowAreFound) {
    // The real table with the "CPU Package" row doubled, "AIO Pump" dropped, a row of an id no
    // item has, and "VRM" renamed.
    std::vector<SensorRow> rows;
    for (const SensorRow& row : SensorTable()) {
        if (row.id == 0x0604005F)
            continue;
        rows.push_back(row);
        if (row.id == 0x06030015)
            rows.push_back(row);
        if (row.id == 0x06030021)
            rows.back().name = "VRM Temperature";
    }
    rows.push_back(SensorTable()[0]);
    rows.back().id = 0x06039999;
    EXPECT_EQ(Lines(SensorTableProblems(rows, kSensorItems)),
              "item 06030015: 2 rows in the sensor table\n"
              "item 06030021: row named \"VRM Temperature\", item \"VRM\"\n"
              "item 0604005F: 0 rows in the sensor table\n"
              "item 06039999: a sensor row without a sensor item\n");
}

// --- fixture chains, each breaking one rule ---------------------------------------------------

constexpr const char* kTwoOptions[] = {"Off", "On"};

// Works on a copy and overrides the count afterwards, which gives a table entry whose count
// disagrees with its options.
constexpr ItemDef WithCount(ItemDef def, int32_t count) {
    def.descriptor.count = count;
    return def;
}

// A constructor that claims more options than its table has.
class GrowingOptionsItem : public Item {
  public:
    // The count changes only in the object, after the base class has taken the descriptor. The
    // static definition still looks right, so only the check of built objects can find this.
    explicit GrowingOptionsItem(const ItemDescriptor& d) : Item(d) { m_item_descriptor.count = 5; }
};

// An item whose get forgets its result.
class ForgetfulItem : public Item {
  public:
    using Item::Item;
    // Leaves the status alone, so the result that the entry wrapper put there, -1, is what the
    // caller sees.
    void GetItem(ItemStatus&) override {}
};

// An item whose set scribbles on a reserved word.
class ScribblingItem : public ConstantItem {
  public:
    using ConstantItem::ConstantItem;
    // Sets a valid result on purpose, so that the changed reserved word is the only problem
    // reported.
    void SetItem(ItemStatus& status) override {
        status.reserved2 = 0;
        status.result = kResultDone;
    }
};

// Each fixture chain starts with this item, which breaks no rule. Since the expected lists do not
// mention it, a check that complains about valid items fails as well.
constexpr ItemDef kGood = PublicItem<0x7E060001, ConstantItem>({.name = "Good"});

constexpr ItemDef kDuplicate[] = {
    kGood,
    PublicItem<0x7E060002, ConstantItem>({.name = "Second"}),
    PublicItem<0x7E060002, ConstantItem>({.name = "Second again"}),
};
constexpr ItemDef kOtherGroup[] = {
    kGood,
    PublicItem<0x7D060003, ConstantItem>({.name = "Elsewhere"}),
};
constexpr ItemDef kUnnamed[] = {
    kGood,
    PublicItem<0x7E060004, ConstantItem>({.flags = kFlagHostAuxiliary}),
};
// The table has two options and the count says 3; the mismatch is in the definition itself, so the
// chain need not be run.
constexpr ItemDef kCountTyped[] = {
    kGood,
    WithCount(PublicItem<0x7E080005, ConstantItem>({.name = "Typed", .options = kTwoOptions}), 3),
};
constexpr ItemDef kGrowing[] = {
    kGood,
    PublicItem<0x7E080006, GrowingOptionsItem>({.name = "Growing", .options = kTwoOptions}),
};
// An internal item needs no name, which leaves the width of 3 bytes as its only problem.
constexpr ItemDef kOddField[] = {
    kGood,
    InternalItem<0x7E000007, SetupVariableItem, VariableField{.offset = 0x10, .size = 3}>(),
};
constexpr ItemDef kForgetful[] = {
    kGood,
    PublicItem<0x7E060008, ForgetfulItem>({.name = "Forgetful"}),
};
constexpr ItemDef kScribbling[] = {
    kGood,
    PublicItem<0x7E060009, ScribblingItem>({.name = "Scribbling"}),
};

using Check = std::vector<std::string> (*)(std::span<const ItemChain>);

// One broken rule: the chain, the check that should notice it, and the exact lines expected. The
// lists are compared whole, so an extra or reordered line also fails.
struct FaultCase {
    const char* rule;
    ItemChain chain;
    Check check;
    std::vector<std::string> problems;
};

class FaultyChain : public testing_support::BoardTest {};

TEST_F(FaultyChain, EachRuleNamesTheItemThatBreaksIt) {
    const FaultCase cases[] = {
        {"unique ids",
         {0x7E, kDuplicate},
         CatalogueTableProblems,
         {"item 7E060002: id given to more than one item"}},
        {"group byte",
         {0x7E, kOtherGroup},
         CatalogueTableProblems,
         {"item 7D060003: group byte 0x7D in the chain of group 0x7E"}},
        {"public names",
         {0x7E, kUnnamed},
         CatalogueTableProblems,
         {"item 7E060004: public item without a name"}},
        {"option count",
         {0x7E, kCountTyped},
         CatalogueTableProblems,
         {"item 7E080005: count 3 but 2 options in its table"}},
        {"built option count",
         {0x7E, kGrowing},
         CatalogueObjectProblems,
         {"item 7E080006: count 5 beyond its option table of 2"}},
        {"field size",
         {0x7E, kOddField},
         CatalogueObjectProblems,
         {"item 7E000007: firmware-variable field of 3 bytes (1, 2 or 4)"}},
        {"result -1",
         {0x7E, kForgetful},
         CatalogueCallProblems,
         {"item 7E060008: get without a buffer left result -1",
          "item 7E060008: get with a buffer left result -1"}},
        {"reserved words",
         {0x7E, kScribbling},
         CatalogueCallProblems,
         {"item 7E060009: set without a buffer (operation 0) changed a reserved status word",
          "item 7E060009: set with a buffer (operation 0) changed a reserved status word",
          "item 7E060009: set without a buffer (operation 1) changed a reserved status word",
          "item 7E060009: set with a buffer (operation 1) changed a reserved status word",
          "item 7E060009: set without a buffer (operation 2) changed a reserved status word",
          "item 7E060009: set with a buffer (operation 2) changed a reserved status word",
          "item 7E060009: set without a buffer (operation 3) changed a reserved status word",
          "item 7E060009: set with a buffer (operation 3) changed a reserved status word"}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.rule);
        // The table check reads definitions only. The other two need the objects: without this
        // call the object check would report empty slots and the call check would skip the items.
        if (c.check != CatalogueTableProblems)
            RunChain(c.chain);
        // The checks take a span of chains, so the single chain is passed as a span of length one.
        EXPECT_EQ(c.check(std::span(&c.chain, 1)), c.problems);
    }
}

TEST_F(FaultyChain, DuplicateIdAcrossTwoChainsIsFound) {
    constexpr ItemDef kFirst[] = {PublicItem<0x7E06000A, ConstantItem>({.name = "First"})};
    constexpr ItemDef kSecond[] = {PublicItem<0x7E06000A, ConstantItem>({.name = "Again"})};
    // Each chain is valid by itself, with the right group byte and a named item. The repeat shows
    // only when both go through one call, and it is reported once, at the second item.
    const ItemChain chains[] = {{0x7E, kFirst}, {0x7E, kSecond}};
    EXPECT_EQ(CatalogueTableProblems(chains),
              std::vector<std::string>{"item 7E06000A: id given to more than one item"});
}

}  // namespace
