// The board's variable store: profile content, fields, and persistence in the state folder.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "board/variable_store.h"
#include "board_fixture.h"
#include "run_tool.h"

namespace {

using board::FirmwareVariable;
using board::Guid;
using board::VariableStore;
using nlohmann::json;

const Guid kSetupGuid = Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
const Guid kGlobalGuid = Guid::Parse("{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");

class Variables : public testing_support::BoardTest {
  protected:
    // Looks the store up on each call, because Reset puts another board in place and a kept
    // reference would belong to the old one.
    VariableStore& Store() { return *Board().Find<VariableStore>(); }
};

TEST(VariableGuid, RegistryFormToStandardLayoutAndBack) {
    // The first three groups are stored little-endian, so EC87D643 becomes 43 D6 87 EC and EBA4
    // becomes A4 EB. The last eight bytes keep their written order.
    const std::array<uint8_t, 16> expected = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                                              0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
    EXPECT_EQ(kSetupGuid.bytes, expected);
    EXPECT_EQ(kSetupGuid.ToString(), "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    EXPECT_EQ(Guid::Parse("ec87d643-eba4-4bb5-a1e5-3f3e36b20da9"), kSetupGuid);
    // In turn: one digit short, no dashes, a character that is not hexadecimal, and an opening
    // brace without its closing one. Braces are accepted as a pair, as in kGlobalGuid.
    for (const char* bad :
         {"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA", "EC87D643EBA44BB5A1E53F3E36B20DA9",
          "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DAX", "{EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}) {
        EXPECT_THROW(Guid::Parse(bad), std::invalid_argument) << bad;
    }
}

TEST_F(Variables, ProfileGivesVariablesByGuidAndNameWithSparseBytes) {
    // Keys under `bytes` are offsets, decimal or hexadecimal, and a value is one byte or a run of
    // them. The run at "3" fills offsets 3, 4 and 5 of the 8-byte variable, and the bytes not
    // named stay zero.
    Reset({{"variables",
            {{"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
              {{"Setup", {{"bytes", {{"0x2", 1}}}}},
               {"SetupLedData",
                {{"attributes", 3}, {"size", 8}, {"bytes", {{"3", {1, "0x2", 3}}}}}}}}}}});
    const FirmwareVariable* setup = Store().Find(u"Setup", kSetupGuid);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->data.size(), 0x1000u);  // the rest of the default stays
    EXPECT_EQ(setup->data[2], 1);
    const FirmwareVariable* led = Store().Find(u"SetupLedData", kSetupGuid);
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(led->attributes, 3u);
    EXPECT_EQ(led->data, (std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 0, 0}));
    EXPECT_EQ(Store().Find(u"Setup", kGlobalGuid), nullptr);  // names belong to their GUID
}

TEST_F(Variables, BadProfileIsRefusedNamingTheKey) {
    const std::string guid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
    // The rows cover a malformed GUID, an offset equal to the size, a value of 256 that does not
    // fit a byte, a run that starts inside but ends past the size, and an unknown key. `key` is
    // the part of the path the message has to contain.
    struct Case {
        json variables;
        const char* key;
    } cases[] = {
        {{{"not-a-guid", {{"X", {{"size", 1}}}}}}, "variables.not-a-guid"},
        {{{guid, {{"X", {{"size", 2}, {"bytes", {{"2", 1}}}}}}}}, "bytes.2"},
        {{{guid, {{"X", {{"size", 4}, {"bytes", {{"0", 256}}}}}}}}, "bytes.0"},
        {{{guid, {{"X", {{"size", 2}, {"bytes", {{"1", {1, 2}}}}}}}}}, "bytes.1"},
        {{{guid, {{"X", {{"size", 1}, {"colour", 1}}}}}}, "X.colour"},
    };
    for (const auto& c : cases) {
        try {
            // Building the board is what throws, so the result is not kept. An exception of
            // another type is not caught here and fails the test.
            board::Board::FromJson({{"variables", c.variables}});
            ADD_FAILURE() << "accepted " << c.variables.dump();
        } catch (const board::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

TEST_F(Variables, FieldsAreLittleEndianAndBounded) {
    using R = VariableStore::FieldResult;
    // Fills the upper half of the 8-byte variable; the table below reads parts of this value.
    ASSERT_EQ(Store().WriteField(u"OsIndications", kGlobalGuid, 4, 4, 0x11223344), R::Done);
    EXPECT_EQ(Store().Find(u"OsIndications", kGlobalGuid)->data,
              (std::vector<uint8_t>{0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
    // Offset 5 with size 2 covers 33 22 and gives 0x2233. Offset 6 with size 4 would end at 10,
    // past the 8 bytes, and size 3 is refused although it would fit. Offset 0xFFFFFFFF plus 2
    // wraps to 1 in 32 bits, so a bounds check on a wrapped sum would let it through.
    struct Case {
        const char16_t* name;
        uint32_t offset, size;
        R result;
        uint32_t value;
    } cases[] = {
        {u"OsIndications", 4, 4, R::Done, 0x11223344},
        {u"OsIndications", 5, 2, R::Done, 0x2233},
        {u"OsIndications", 7, 1, R::Done, 0x11},
        {u"OsIndications", 6, 4, R::OutOfRange, 0},
        {u"OsIndications", 8, 1, R::OutOfRange, 0},
        {u"OsIndications", 0, 3, R::OutOfRange, 0},
        {u"OsIndications", 0xFFFFFFFF, 2, R::OutOfRange, 0},
        {u"OsIndicationz", 0, 1, R::NoVariable, 0},
    };
    for (const auto& c : cases) {
        // A marker value that shows a failed read leaves the output untouched.
        uint32_t value = 0xAAAA5555;
        EXPECT_EQ(Store().ReadField(c.name, kGlobalGuid, c.offset, c.size, &value), c.result)
            << c.offset;
        EXPECT_EQ(value, c.result == R::Done ? c.value : 0xAAAA5555) << c.offset;
        // Writing has to give the same result as reading. A successful row writes back the value
        // it just read, so the variable stays as the later rows expect.
        EXPECT_EQ(Store().WriteField(c.name, kGlobalGuid, c.offset, c.size, value), c.result)
            << c.offset;
    }
}

TEST_F(Variables, SetFindDeleteAndIterate) {
    // The default profile already fills the store, so the counts are compared with this starting
    // number.
    const size_t before = Store().Variables().size();
    Store().Set(u"FTMActiveFlag", Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2"), 7, {1});
    // The same name and GUID again replaces the data instead of adding a second entry, so the
    // count grows by one in total.
    Store().Set(u"FTMActiveFlag", Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2"), 7, {0});
    ASSERT_EQ(Store().Variables().size(), before + 1);
    EXPECT_EQ(Store().Variables().back().data, std::vector<uint8_t>{0});
    EXPECT_TRUE(
        Store().Delete(u"FTMActiveFlag", Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2")));
    EXPECT_FALSE(
        Store().Delete(u"FTMActiveFlag", Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2")));
    EXPECT_EQ(Store().Variables().size(), before);
}

class VariablePersistence : public Variables {
  protected:
    void SetUp() override {
        Variables::SetUp();
        dir_ = testing_support::MakeTempDir("tl_variables_");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Meant for the child process of a death test, because the limit and the exit would otherwise
    // hit the test program itself. If the save gets through, the exit code 0 makes the expected
    // kill by signal fail. `_Exit` skips destructors and exit handlers.
    void SaveWithFileSizeLimit(rlim_t bytes) {
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        Board().SaveState(dir_);
        std::_Exit(0);
    }
    std::string dir_;
};

TEST_F(VariablePersistence, NonVolatileVariablesSurviveIntoTheNextBoard) {
    Store().WriteField(u"Setup", kSetupGuid, 2, 1, 1);
    Store().WriteField(u"OsIndicationsSupported", kGlobalGuid, 0, 1, 0x7F);  // volatile
    Board().SaveState(dir_);

    // Drops the values held in memory, so what is read below comes from the profile or from the
    // saved file.
    Reset();
    Board().LoadState(dir_);
    uint32_t value = 0;
    ASSERT_EQ(Store().ReadField(u"Setup", kSetupGuid, 2, 1, &value),
              VariableStore::FieldResult::Done);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(Store().ReadField(u"OsIndicationsSupported", kGlobalGuid, 0, 1, &value),
              VariableStore::FieldResult::Done);
    EXPECT_EQ(value, 1u);  // from the profile again
    // The temporary file must be gone once a save has completed.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/variables.json.tmp"));
}

TEST_F(VariablePersistence, CrashWhileSavingLeavesTheOldStore) {
    Store().WriteField(u"Setup", kSetupGuid, 2, 1, 1);
    Board().SaveState(dir_);
    const std::string saved = testing_support::ReadText(dir_ + "/variables.json");

    // The process dies part-way through writing the new store (file size limit: SIGXFSZ).
    Store().WriteField(u"Setup", kSetupGuid, 2, 1, 0);
    // The limit of 1024 bytes has to stay below the size of the serialized store, or the signal is
    // never raised. The child inherits the changed value 0 and tries to save it.
    EXPECT_EXIT(SaveWithFileSizeLimit(1024), ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(testing_support::ReadText(dir_ + "/variables.json"), saved);

    // A new store written completely but not yet renamed is not the store either.
    std::ofstream(dir_ + "/variables.json.tmp") << Store().SerializeNonVolatile();
    Reset();
    Board().LoadState(dir_);
    uint32_t value = 0;
    Store().ReadField(u"Setup", kSetupGuid, 2, 1, &value);
    EXPECT_EQ(value, 1u);
}

TEST_F(VariablePersistence, DamagedStateFileIsRefusedNamingIt) {
    // The text is well-formed JSON, but its entry has nothing except a name, so the refusal must
    // come from checking the content and not from the parser.
    std::ofstream(dir_ + "/variables.json")
        << "{\"format\": 1, \"variables\": [{\"name\": \"Setup\"}]}";
    try {
        Board().LoadState(dir_);
        ADD_FAILURE() << "accepted a damaged store";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("variables.json"), std::string::npos) << e.what();
    }
}

}  // namespace
