// CPU internal voltages (the sub-item list in the parameter buffer) and the V/F point items:
// what reaches the overclocking mailbox, the FIVR step, and the refusals.
#include "cpu_items_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CpuItemsTest;

constexpr uint32_t kCore = 0x030D0012;
constexpr uint32_t kSystemAgent = 0x030D0022;
constexpr uint32_t kL2 = 0x030D0026;
constexpr uint32_t kCache = 0x030D0028;
constexpr uint32_t kPointSelect = 0x030600F6;
constexpr uint32_t kPointDefault = 0x03060043;
constexpr uint32_t kPointVoltage = 0x03060042;
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kListBytes = 88;

json Point0(uint32_t domain, const json& point) {
    return {
        {"oc_mailbox", {{"domains", {{std::to_string(domain), {{"points", {{"0", point}}}}}}}}}};
}

class Voltages : public CpuItemsTest {
  protected:
    std::vector<uint32_t> GetList(uint32_t id, int32_t* result) {
        std::vector<uint32_t> buffer(32, 0xCCCCCCCC);
        const orkex::Status s = GetBuffer(id, buffer, 128);
        *result = s.result;
        EXPECT_EQ(s.bufferSize, s.result == 1 ? kListBytes : 128u);
        buffer.resize(22);
        return buffer;
    }
    orkex::Status SetPairs(uint32_t id, std::vector<uint32_t> pairs) {
        return SetBuffer(id, pairs, static_cast<uint32_t>(pairs.size() * 4));
    }
    // The data dword of the only V/F write (command 0x11) sent.
    uint32_t VfWriteData() {
        for (const auto& w : MailboxWrites()) {
            if ((w.commandWord & 0xFF) == 0x11)
                return w.data;
        }
        ADD_FAILURE() << "no V/F write";
        return 0;
    }
};

TEST_F(Voltages, GetFillsTheSubItemList) {
    Build(Point0(0, {{"ratio", 57}, {"mode", 1}, {"target_mv", 1200}, {"offset_mv", -50}}));
    int32_t result = 0;
    const auto words = GetList(kCore, &result);
    EXPECT_EQ(result, 1);
    const std::vector<uint32_t> expected = {
        0,   949, 0x08000000, 0,   0x00FFFC19, 1, 1999,  // offset -50 mV
        1,   950, 0x08000000, 750, 250,        1, 1671,  // target 1200 mV
        2,   1,   0x08000000, 0,   0,          1, 2,     // mode
        kEnd};
    EXPECT_EQ(words, expected);
    EXPECT_TRUE(Traced("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x030D0012\r\n"));
    EXPECT_EQ(MailboxWrites().size(), 1u);
    EXPECT_EQ(MailboxWrites()[0].commandWord, 0x10u);
}

TEST_F(Voltages, SystemAgentListHasItsOwnRanges) {
    Build(Point0(4, {{"target_mv", 1000}, {"offset_mv", 50}}));
    int32_t result = 0;
    const auto words = GetList(kSystemAgent, &result);
    EXPECT_EQ(result, 1);
    const std::vector<uint32_t> expected = {
        0,   50, 0x08000000, 0, 0, 1,          1000, 1, 300, 0x08000000, 300,
        700, 1,  1101,       2, 0, 0x08000000, 0,    0, 1,   2,          kEnd};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(MailboxWrites()[0].commandWord, 0x0410u);
}

TEST_F(Voltages, LowTargetReadsZero) {
    Build(Point0(2, {{"target_mv", 250}}));
    int32_t result = 0;
    EXPECT_EQ(GetList(kCache, &result)[8], 0u);
}

TEST_F(Voltages, SmallOrMissingBufferIsRefusedAndLeftAlone) {
    std::vector<uint32_t> buffer(22, 0xCCCCCCCC);
    EXPECT_EQ(GetBuffer(kCore, buffer, 87).result, 0x40);
    EXPECT_EQ(buffer, std::vector<uint32_t>(22, 0xCCCCCCCC));
    std::vector<uint32_t> none;
    EXPECT_EQ(GetBuffer(kCore, none, 88).result, 0x40);  // a null buffer is never written
    EXPECT_EQ(SetBuffer(kCore, none, 88).result, 0x40);
    // The refused set sent nothing; the gets read the settings only.
    for (uint8_t command : MailboxCommands()) EXPECT_EQ(command, 0x10);
}

TEST_F(Voltages, SetSendsFivrThenTheSettingsWithThePairsApplied) {
    Build(Point0(0, {{"ratio", 57}, {"mode", 1}, {"target_mv", 1200}, {"offset_mv", -50}}));
    EXPECT_EQ(SetPairs(kCore, {0, 999, 1, 750, kEnd}).result, 1);
    // FIVR read, FIVR write with bit 3 cleared, V/F read, V/F write.
    const auto writes = MailboxWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].commandWord, 0x14u);
    EXPECT_EQ(writes[1].commandWord, 0x15u);
    EXPECT_EQ(writes[1].data, 0x4u);
    EXPECT_EQ(writes[2].commandWord, 0x10u);
    EXPECT_EQ(writes[3].commandWord, 0x11u);
    // Offset 0, target 1000 mV (0x400), mode and ratio as read.
    EXPECT_EQ(writes[3].data, 57u | 0x400u << 8 | 1u << 20);
    EXPECT_EQ(Mailbox().FivrData(), 0x4u);
    EXPECT_TRUE(Traced("*ptr  : 0x0, *(ptr + 1)  : 0x3E7\r\n"));
    EXPECT_TRUE(Traced("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x030D0012\r\n"));
}

TEST_F(Voltages, SetPairsTable) {
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint32_t> pairs;
        uint32_t data;  // of the V/F write; settings read: ratio 57, mode 1, 1200 mV, -50 mV
    } cases[] = {
        {"only the end marker: the settings go back as read",
         kCore,
         {kEnd},
         57u | 0x4CDu << 8 | 1u << 20 | 0x7CDu << 21},
        {"target 0 is no target", kCore, {1, 0, kEnd}, 57u | 1u << 20 | 0x7CDu << 21},
        {"mode 0", kCore, {2, 0, kEnd}, 57u | 0x4CDu << 8 | 0x7CDu << 21},
        {"offset -999 mV", kCache, {0, 0, kEnd}, 57u | 0x4CDu << 8 | 1u << 20 | 0x401u << 21},
        {"offset +999 mV", kCache, {0, 1998, kEnd}, 57u | 0x4CDu << 8 | 1u << 20 | 0x3FFu << 21},
        {"unknown index ignored", kCore, {7, 5, kEnd}, 57u | 0x4CDu << 8 | 1u << 20 | 0x7CDu << 21},
        {"system agent: +50 mV, 1000 mV",
         kSystemAgent,
         {0, 50, 1, 300, kEnd},
         57u | 0x400u << 8 | 1u << 20 | 0x033u << 21},
        {"target 1920 mV", kCore, {1, 1670, kEnd}, 57u | 0x7AEu << 8 | 1u << 20 | 0x7CDu << 21},
    };
    for (const auto& c : cases) {
        const json point = {{"ratio", 57}, {"mode", 1}, {"target_mv", 1200}, {"offset_mv", -50}};
        Build(testing_support::MergedWith(
            testing_support::MergedWith(Point0(0, point), Point0(2, point)), Point0(4, point)));
        EXPECT_EQ(SetPairs(c.id, c.pairs).result, 1) << c.what;
        EXPECT_EQ(VfWriteData(), c.data) << c.what << std::hex << " " << VfWriteData();
    }
}

// Values outside a sub-item's range are refused before anything is sent: the encoders would
// turn +1000 mV into about -1 V and targets above 3999 mV into a low voltage.
TEST_F(Voltages, OutOfRangeValuesAreRefusedUnsent) {
    struct Case {
        uint32_t id;
        std::vector<uint32_t> pairs;
    } cases[] = {
        {kCore, {0, 1999, kEnd}},            // +1000 mV
        {kCore, {0, 0xFFFFFFFF - 1, kEnd}},  // negative index value
        {kCore, {1, 1671, kEnd}},            // 1921 mV
        {kCore, {1, 3750, kEnd}},            // 4000 mV
        {kCore, {2, 2, kEnd}},
        {kSystemAgent, {0, 1000, kEnd}},
        {kSystemAgent, {1, 1101, kEnd}},
        {kCore, {1, 750, 0, 5000, kEnd}},  // one bad pair refuses the list
    };
    for (const auto& c : cases) {
        Log().Clear();
        EXPECT_EQ(SetPairs(c.id, c.pairs).result, 0) << c.pairs[1];
        EXPECT_TRUE(MailboxWrites().empty()) << c.pairs[1];
    }
}

TEST_F(Voltages, ListWalkStopsAtTheBufferEnd) {
    Build(Point0(0, {{"target_mv", 1200}, {"offset_mv", -50}}));
    // One whole pair inside 12 bytes, no end marker inside the size: the half pair after it
    // and what lies beyond are not read.
    std::vector<uint32_t> words = {0, 949, 1, 5000, 2, 1};
    EXPECT_EQ(SetBuffer(kCore, words, 12).result, 1);
    EXPECT_EQ(VfWriteData(), 57u | 0x4CDu << 8 | 0x7CDu << 21);
}

TEST_F(Voltages, LimitedBinsSendNoTargetInModeZero) {
    Build(testing_support::MergedWith(testing_support::LimitedBinsProfile(),
                                      Point0(0, {{"target_mv", 1200}})));
    EXPECT_EQ(SetPairs(kCore, {1, 750, kEnd}).result, 1);
    EXPECT_EQ(VfWriteData() & 0xFFF00, 0u);
    Log().Clear();
    EXPECT_EQ(SetPairs(kCore, {1, 750, 2, 1, kEnd}).result, 1);
    EXPECT_EQ(VfWriteData(), 57u | 0x400u << 8 | 1u << 20);
}

TEST_F(Voltages, FivrAndSettingsFailures) {
    // A failed FIVR read skips the FIVR write (its zeroed record would clear bit 2 as well);
    // the voltage set goes on.
    Build(testing_support::ForcedStatus("0x14", 1));
    EXPECT_EQ(SetPairs(kCore, {0, 949, kEnd}).result, 1);
    EXPECT_EQ(MailboxCommands(), (std::vector<uint8_t>{0x14, 0x10, 0x11}));
    EXPECT_EQ(Mailbox().FivrData(), 0xCu);
    EXPECT_TRUE(Traced("GetFivrConfig error!!! error code:0x1 \r\n"));

    Build(testing_support::ForcedStatus("0x15", 1));
    EXPECT_EQ(SetPairs(kCore, {0, 949, kEnd}).result, 1);
    EXPECT_TRUE(Traced("SetFivrConfig error!!! error code:0x1 \r\n"));

    // A refused settings read stops before the write.
    Build(testing_support::ForcedStatus("0x10.0", 5));
    EXPECT_EQ(SetPairs(kCore, {0, 949, kEnd}).result, 0);
    EXPECT_EQ(MailboxCommands(), (std::vector<uint8_t>{0x14, 0x15, 0x10}));
    int32_t result = 0;
    GetList(kCore, &result);
    EXPECT_EQ(result, 0);

    Build(testing_support::ForcedStatus("0x11.0", 5));
    EXPECT_EQ(SetPairs(kCore, {0, 949, kEnd}).result, 0);
    EXPECT_TRUE(
        Traced("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x5 \r\n"));
}

TEST_F(Voltages, L2IsNotRegisteredWithoutEfficientCores) {
    EXPECT_TRUE(FindRegistered(kL2));
    Build(testing_support::NoEfficientCoresProfile());
    EXPECT_FALSE(FindRegistered(kL2));
}

// --- V/F points ---

TEST_F(Voltages, VfPointVoltageReadsAndSetsOnlyTheOffsetOfPointSPlusOne) {
    EXPECT_EQ(Describe(kPointSelect).count, 11);
    EXPECT_EQ(Describe(kPointVoltage).count, 1499);
    Build(json{
        {"oc_mailbox",
         {{"domains",
           {{"0",
             {{"points", {{"4", {{"ratio", 24}, {"target_mv", 900}, {"offset_mv", -50}}}}}}}}}}}});
    ASSERT_EQ(Set(kPointSelect, 3, 0).result, 1);
    const orkex::Status s = Get(kPointVoltage);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.value, 949);
    EXPECT_EQ(MailboxWrites()[0].commandWord, 0x040010u);

    Log().Clear();
    EXPECT_EQ(Set(kPointVoltage, 1498, 0).result, 1);  // +499 mV
    const auto writes = MailboxWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].commandWord, 0x040011u);
    EXPECT_EQ(writes[1].data, 0x1FFu << 21);  // ratio, mode and target 0
    EXPECT_EQ(Mailbox().Point(0, 4)->maxRatio, 0);
    EXPECT_EQ(Set(kPointVoltage, 0, 0).result, 1);  // -999 mV
    EXPECT_EQ(MailboxWrites().back().data, 0x401u << 21);
}

TEST_F(Voltages, VfPointVoltageRefusalsAndPointsPastTheCurve) {
    // Values past the range would reach the encoder; refused unsent.
    for (int32_t value : {1499, -1}) {
        Log().Clear();
        EXPECT_EQ(Set(kPointVoltage, value, 0).result, 0);
        EXPECT_TRUE(MailboxWrites().empty());
    }
    Set(kPointSelect, 11, 0);
    Log().Clear();
    EXPECT_EQ(Set(kPointVoltage, 949, 0).result, 1);  // nothing to set
    orkex::Status status{};
    status.value = 77;
    status = orkex::Get(Trio(kPointVoltage), status);
    EXPECT_EQ(status.result, -1);  // left untouched: the wrapper reports it
    EXPECT_EQ(status.value, 77);
    EXPECT_TRUE(Traced("item 03060042 GetItem function return invalid status\r\n"));
    EXPECT_TRUE(MailboxWrites().empty());
}

TEST_F(Voltages, VfPointDefaultReportsTargetAndFusedRatio) {
    struct Case {
        int32_t point;
        uint32_t target, ratio;
    } cases[] = {{0, 700, 8}, {2, 780, 18}, {9, 1250, 57}, {10, 1350, 60}, {11, 0, 0}};
    for (const auto& c : cases) {
        Set(kPointSelect, c.point, 0);
        std::vector<uint32_t> buffer(4, 0xCCCCCCCC);
        EXPECT_EQ(GetBuffer(kPointDefault, buffer, 16).result, 1) << c.point;
        EXPECT_EQ(buffer, (std::vector<uint32_t>{0x030D0012, c.target, 0x03060013, c.ratio}))
            << c.point;
    }
    // The ratio of the last point comes from the mailbox: 0 when it fails.
    Build(testing_support::ForcedStatus("0x10", 2));
    Set(kPointSelect, 10, 0);
    std::vector<uint32_t> buffer(4, 0);
    EXPECT_EQ(GetBuffer(kPointDefault, buffer, 16).result, 1);
    EXPECT_EQ(buffer[3], 0u);
    // A buffer that cannot hold the four words is refused and left alone.
    std::vector<uint32_t> small(4, 0xCCCCCCCC), none;
    EXPECT_EQ(GetBuffer(kPointDefault, small, 15).result, 0x40);
    EXPECT_EQ(small, std::vector<uint32_t>(4, 0xCCCCCCCC));
    EXPECT_EQ(GetBuffer(kPointDefault, none, 16).result, 0x40);
}

}  // namespace
