// Groups 0x10 and 0x11: the chains register their items with the host, and the boot items
// reach "OsIndications" and "Setup" through the mailbox.
#include <cstring>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "chains.h"
#include "orkex/orkex.h"
#include "registered_item.h"
#include "variable_mailbox.h"

namespace {

using namespace items;

const board::Guid kGlobalGuid = board::Guid::Parse("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
const board::Guid kSetupGuid = board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

class BootItems : public testing_support::BoardTest {
  protected:
    // The ACPI and mailbox state kept from an earlier test is dropped before the chains run, so
    // the items work against this test's board. The host's list is cleared as well because the
    // tests expect exactly five items, with those of group 0x10 ahead of group 0x11.
    void SetUp() override {
        BoardTest::SetUp();
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        orkex::Clear();
        RunChain(kGroup10Chain);
        RunChain(kGroup11Chain);
    }
    board::VariableStore& Store() { return *Board().Find<board::VariableStore>(); }
    const orkex::Trio& Trio(ItemId id) { return testing_support::RegisteredItem(id); }
};

// What the host should see for one item. A null name or an empty option list means that the
// matching descriptor word must be 0.
struct Row {
    ItemId id;
    const char* name;
    uint32_t flags;
    int32_t step, count;
    std::vector<const char*> options;
};

TEST_F(BootItems, ChainsRegisterTheirItemsInOrder) {
    const Row rows[] = {
        {0x100600A0, nullptr, 0x40000000, 0, 0, {}},
        {0x10070002, "Enter Bios Setting", 0, 1, 2, {}},
        {0x10080003, "Fast Boot", 0, 0, 2, {"Disabled", "Auto"}},
        {0x10080004, "Boot mode afer G3", 0, 0, 2, {"Normal Boot", "Fast Boot"}},
        {0x110600A0, nullptr, 0x40000000, 0, 0, {}},
    };
    // This has to be an assertion that stops the test, because the loop below indexes the
    // registered items by the row count.
    ASSERT_EQ(orkex::Registered().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const orkex::Descriptor d = orkex::Describe(orkex::Registered()[i]);
        const Row& row = rows[i];
        EXPECT_EQ(d.id, row.id);
        if (row.name) {
            // The descriptor carries its pointers as integers, so they are cast back before the
            // text is compared.
            EXPECT_STREQ(reinterpret_cast<const char*>(d.name), row.name);
        } else {
            EXPECT_EQ(d.name, 0u);
        }
        EXPECT_EQ(d.flags, row.flags);
        EXPECT_EQ(d.defaultValue, 0);
        EXPECT_EQ(d.step, row.step);
        EXPECT_EQ(d.count, row.count);
        if (row.options.empty()) {
            EXPECT_EQ(d.options, 0u);
        } else {
            auto* options = reinterpret_cast<const char* const*>(d.options);
            for (size_t k = 0; k < row.options.size(); ++k)
                EXPECT_STREQ(options[k], row.options[k]);
        }
    }
    EXPECT_EQ(orkex::Get(Trio(0x110600A0)).result, 1);
}

TEST_F(BootItems, EveryOperationLeavesTheReservedWordsAsTheHostPassedThem) {
    // Without this check, an empty list would let the loops below pass without testing anything.
    ASSERT_EQ(orkex::Registered().size(), 5u);
    for (const orkex::Trio& trio : orkex::Registered()) {
        const uint32_t id = orkex::Describe(trio).id;
        for (uint32_t operation : {0u, 1u, 2u, 3u}) {
            // The three patterns differ from one another, so a word that is cleared or swapped
            // with another shows up.
            const orkex::Status passed{.reserved = 0xA1A1A1A1,
                                       .value = 1,
                                       .operation = operation,
                                       .reserved2 = 0xB2B2B2B2,
                                       .reserved3 = 0xC3C3C3C3};
            // Both calls start from the same constant status and return their own, so the result
            // of the get does not feed the set.
            for (const orkex::Status& status :
                 {orkex::Get(trio, passed), orkex::Set(trio, passed)}) {
                EXPECT_EQ(status.reserved, passed.reserved) << std::hex << id;
                EXPECT_EQ(status.reserved2, passed.reserved2) << std::hex << id;
                EXPECT_EQ(status.reserved3, passed.reserved3) << std::hex << id;
                // -1 is the result of a call that no code answered; other failures are allowed
                // here, since some items cannot be read or set.
                EXPECT_NE(status.result, -1) << std::hex << id;
            }
        }
    }
}

TEST_F(BootItems, EnterBiosSettingAlwaysSetsBit0AndKeepsTheOtherBits) {
    struct Case {
        uint8_t before;
        int32_t value;
        uint32_t operation;
    } cases[] = {{0x00, 0, 0}, {0x00, 1, 1}, {0x40, 0, 3}, {0x41, 0, 1}, {0xFE, 7, 2}};
    for (const auto& c : cases) {
        // The variable is eight bytes long, and the seven after the first have distinct values, so
        // a write that shortens or clears the rest fails the comparison.
        Store().Set(u"OsIndications", kGlobalGuid, 7,
                    {c.before, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
        orkex::Status status{};
        status.value = c.value;
        status.operation = c.operation;
        EXPECT_EQ(orkex::Set(Trio(0x10070002), status).result, 1);
        const std::vector<uint8_t> expected = {
            static_cast<uint8_t>(c.before | 1), 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        EXPECT_EQ(Store().Find(u"OsIndications", kGlobalGuid)->data, expected) << int(c.before);
    }
    EXPECT_EQ(orkex::Get(Trio(0x10070002)).result, 2);  // not readable
}

TEST_F(BootItems, FastBootAndAfterG3AreSetupFields) {
    orkex::Status status{};
    status.value = 1;
    status.operation = 1;
    EXPECT_EQ(orkex::Set(Trio(0x10080003), status).result, 1);
    EXPECT_EQ(orkex::Set(Trio(0x10080004), status).result, 1);
    const auto& setup = Store().Find(u"Setup", kSetupGuid)->data;
    // Each item owns one byte of the variable, at offsets 2 and 0xD2F. The stored byte is the
    // option index, so 1 stands for "Auto" in the first and "Fast Boot" in the second.
    EXPECT_EQ(setup[2], 1);
    EXPECT_EQ(setup[0xD2F], 1);
    status = orkex::Get(Trio(0x10080003));
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.value, 1);
}

}  // namespace
