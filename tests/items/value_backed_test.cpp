// Value-backed and firmware-variable items: one read through the mailbox, then the cache;
// stores only with the store bit; the field kept to its width.
#include <gtest/gtest.h>

#include "acpi.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "value_backed.h"
#include "variable_mailbox.h"

namespace {

using board::AccessKind;
using namespace items;
using nlohmann::json;

// Address of the board's mailbox record. Replies are written and requests read here, so it must
// equal the address the items find through the ACPI name RAMB.
constexpr uint64_t kMailbox = 0x3FE00000;
const board::Guid kSetupGuid = board::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

class ValueBacked : public testing_support::BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        Forget();
    }
    void Forget() {
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
    }
    board::VariableStore& Store() { return *Board().Find<board::VariableStore>(); }
    uint8_t SetupByte(uint32_t offset) {
        return Store().Find(u"Setup", kSetupGuid)->data.at(offset);
    }
    void SetSetupByte(uint32_t offset, uint8_t value) {
        Store().WriteField(u"Setup", kSetupGuid, offset, 1, value);
    }
    // A firmware that answers every read with `answer`.
    void AnswerEveryRead(uint32_t answer) {
        Forget();
        Reset({{"variable_mailbox", {{"enabled", false}}}});
        // A firmware that answers every read with `answer` and status done.
        Board().Smi().Register(0xB2, 0x90, [this, answer](board::SmiContext&) {
            Board().Memory().Write32(kMailbox + channels::kRecordValueField, answer);
            Board().Memory().Write32(kMailbox + channels::kRecordCommandField, 0);
        });
    }
    ItemStatus Get(Item& item) {
        ItemStatus status{};
        status.result = kResultNotHandled;
        item.GetItem(status);
        return status;
    }
    ItemStatus Set(Item& item, int32_t value, uint32_t operation) {
        ItemStatus status{};
        status.result = kResultNotHandled;
        status.value = value;
        status.operation = operation;
        item.SetItem(status);
        return status;
    }
};

const ItemDescriptor kFastBoot{.id = 0x10080003, .name = "Fast Boot", .count = 2};

TEST_F(ValueBacked, FirstGetReadsThroughTheMailboxAndTheSecondFromTheCache) {
    SetSetupByte(2, 1);
    // The numbers after the descriptor are the field's size in bytes and its offset in the
    // variable: one byte at offset 2, which SetSetupByte has just filled.
    SetupVariableItem item(kFastBoot, 1, 2);
    Log().Clear();
    ItemStatus status = Get(item);
    EXPECT_EQ(status.result, kResultDone);
    EXPECT_EQ(status.value, 1);
    EXPECT_EQ(Log().Count(AccessKind::Smi), 1u);

    SetSetupByte(2, 0);  // the firmware changed: the item keeps what it read
    Log().Clear();
    status = Get(item);
    EXPECT_EQ(status.value, 1);
    EXPECT_TRUE(Log().Entries().empty());
}

TEST_F(ValueBacked, DefaultValueIsReportedAs0x21) {
    SetupVariableItem atDefault(kFastBoot, 1, 2);
    EXPECT_EQ(Get(atDefault).result, kResultDoneDefault);
    SetSetupByte(0xD2F, 1);
    // Neither descriptor names a default, so zero counts as the default: the 0 at offset 2 gives
    // the default result, the 1 at 0xD2F the plain one.
    SetupVariableItem notDefault({.id = 0x10080004, .count = 2}, 1, 0xD2F);
    EXPECT_EQ(Get(notDefault).result, kResultDone);
}

TEST_F(ValueBacked, SetStoresOnlyWithTheStoreBit) {
    SetupVariableItem item(kFastBoot, 1, 2);
    // The first get fills the cache, so the get after the apply-only set compares against a known
    // 0.
    ASSERT_EQ(Get(item).value, 0);

    Log().Clear();
    EXPECT_EQ(Set(item, 1, kOperationApply).result, kResultDone);
    EXPECT_TRUE(Log().Entries().empty());  // no mailbox request at all
    EXPECT_EQ(Get(item).value, 0);         // cache unchanged
    EXPECT_EQ(SetupByte(2), 0);

    Log().Clear();
    EXPECT_EQ(Set(item, 1, kOperationStore | kOperationApply).result, kResultDone);
    EXPECT_EQ(Log().Count(AccessKind::Smi), 1u);
    EXPECT_EQ(SetupByte(2), 1);

    // Storing the default: the following get answers from the cache with 0x21.
    EXPECT_EQ(Set(item, 0, kOperationStore).result, kResultDone);
    EXPECT_EQ(SetupByte(2), 0);
    Log().Clear();
    ItemStatus status = Get(item);
    EXPECT_EQ(status.result, kResultDoneDefault);
    EXPECT_EQ(status.value, 0);
    EXPECT_TRUE(Log().Entries().empty());
}

TEST_F(ValueBacked, SetWithNoOperationBitsChangesNothingAndSucceeds) {
    SetupVariableItem item(kFastBoot, 1, 2);
    Log().Clear();
    EXPECT_EQ(Set(item, 1, 0).result, kResultDone);
    EXPECT_TRUE(Log().Entries().empty());
    EXPECT_EQ(SetupByte(2), 0);
}

TEST_F(ValueBacked, FieldIsKeptToItsWidth) {
    // The answer is cut to its low `size` bytes and zero-extended: 0x1234 at size 1 gives 0x34,
    // and all ones give 255 or 65535 rather than -1. At size 4 the bits are kept, so 0xFFAB1234
    // comes back negative.
    struct Case {
        uint32_t answer;
        uint32_t size;
        int32_t value;
    } cases[] = {
        {0x1234, 1, 0x34},
        {0xFFAB1234, 2, 0x1234},
        {0xFFAB1234, 4, static_cast<int32_t>(0xFFAB1234)},
        {0xFFFFFFFF, 1, 0xFF},
        {0xFFFFFFFF, 2, 0xFFFF},
    };
    for (const auto& c : cases) {
        AnswerEveryRead(c.answer);
        OcSettingsItem item({.id = 0x0300FF13}, c.size, 0x40);
        EXPECT_EQ(Get(item).value, c.value) << c.size;
    }
}

TEST_F(ValueBacked, ReadOfMinusOneLeavesTheCacheUnknown) {
    AnswerEveryRead(0xFFFFFFFF);
    // -1 doubles as the mark for a value not read yet. A four-byte field of all ones reads as that
    // mark, so the item asks the firmware again on the next get.
    OcApDataItem item({.id = 0x03FF0001}, 4, 0);
    EXPECT_EQ(Get(item).value, -1);
    Log().Clear();
    EXPECT_EQ(Get(item).value, -1);
    EXPECT_EQ(Log().Count(AccessKind::Smi), 1u);  // read again

    // With no variable behind it the base item keeps -1, and a default of -1 still matches, so the
    // result is the default one.
    ValueBackedItem bare({.id = 0x7F060001, .defaultValue = -1});
    ItemStatus status = Get(bare);
    EXPECT_EQ(status.value, -1);
    EXPECT_EQ(status.result, kResultDoneDefault);
}

// Without "RAMB" nothing is read: the get fails, nothing is cached, and the next get looks
// for the mailbox again. A store through it fails and keeps the cache as it was.
TEST_F(ValueBacked, UnreachableMailboxFailsAndNothingIsCached) {
    Forget();
    Reset({{"acpi", {{"omit_names", {"RAMB"}}}}});
    SetSetupByte(2, 1);
    GyreSetupItem item({.id = 0x04070010, .defaultValue = 1}, 1, 0);
    ItemStatus status = Get(item);
    EXPECT_EQ(status.result, kResultFailed);
    Log().Clear();
    EXPECT_EQ(Get(item).result, kResultFailed);
    EXPECT_FALSE(Log().Entries().empty()) << "the discovery runs again";
    EXPECT_EQ(Set(item, 0, kOperationStore).result, kResultFailed);
    EXPECT_EQ(Get(item).result, kResultFailed) << "the failed store cached nothing";
}

// A firmware that does not serve the request leaves the read command in the record: the
// value word holds only the 0 the request carried.
TEST_F(ValueBacked, UnservedReadFailsAndLeavesTheCacheUnknown) {
    Forget();
    Reset({{"variable_mailbox", {{"enabled", false}}}});
    SetSetupByte(2, 1);
    SetupVariableItem item(kFastBoot, 1, 2);
    EXPECT_EQ(Get(item).result, kResultFailed);
    Log().Clear();
    EXPECT_EQ(Get(item).result, kResultFailed);
    EXPECT_EQ(Log().Count(AccessKind::Smi), 1u) << "read again";
    // A store the firmware did not serve fails; the cache stays unknown, the field as it was.
    EXPECT_EQ(Set(item, 0, kOperationStore).result, kResultFailed);
    EXPECT_EQ(SetupByte(2), 1);
    Log().Clear();
    EXPECT_EQ(Get(item).result, kResultFailed);
    EXPECT_EQ(Log().Count(AccessKind::Smi), 1u) << "nothing was cached";
}

// A store into a variable the firmware does not have is refused by it: the set fails.
TEST_F(ValueBacked, StoreIntoAMissingVariableFails) {
    FirmwareVariableItem item({.id = 0x10080003}, u"NoSuchVariable", hal::Guid{}, 1, 2);
    EXPECT_EQ(Set(item, 1, kOperationStore).result, kResultFailed);
    EXPECT_EQ(Get(item).result, kResultFailed);
}

TEST_F(ValueBacked, FixedSubclassesAddressTheirVariables) {
    AnswerEveryRead(0);
    std::vector<std::u16string> names;
    Board().Smi().Register(0xB2, 0x90, [&](board::SmiContext&) {
        std::u16string name;
        // The name in the record is UTF-16 ended by a zero unit, hence the steps of two bytes. It
        // is copied during the SMI, before the next request overwrites it.
        for (uint64_t at = kMailbox + channels::kRecordNameField;; at += 2) {
            const char16_t unit = Board().Memory().Read16(at);
            if (!unit)
                break;
            name += unit;
        }
        names.push_back(name);
    });
    SetupVariableItem a({}, 1, 0);
    GyreSetupItem b({}, 1, 0);
    OcSettingsItem c({}, 1, 0);
    OcApDataItem d({}, 1, 0);
    for (Item* item : std::initializer_list<Item*>{&a, &b, &c, &d}) Get(*item);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Setup", u"KeltGyreSetupData",
                                                  u"VARSTORE_OCMR_SETTINGS_NAME",
                                                  u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME"}));
}

// The first three groups of a GUID are stored low byte first, the rest as written: A3A3B874 begins
// with 0x74, 7636 at bytes 4 and 5 ends with 0x76, and BA1E at byte 8 begins with 0xBA.
static_assert(hal::GuidFromRegistry("A3A3B874-7636-4182-BA1E-F52C584494E3").bytes[0] == 0x74);
static_assert(hal::GuidFromRegistry("A3A3B874-7636-4182-BA1E-F52C584494E3").bytes[5] == 0x76);
static_assert(hal::GuidFromRegistry("A3A3B874-7636-4182-BA1E-F52C584494E3").bytes[8] == 0xBA);

}  // namespace
