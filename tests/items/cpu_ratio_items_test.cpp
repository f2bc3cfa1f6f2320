// Core selection and turbo ratio items over a few processors: descriptor minimum and count,
// reads relative to the minimum, ratios set at once (MSR 0x1AD / 0x650 and the mailbox) or
// for the next boot (the settings fields), and the commit with index 0xFF.
#include <cstdint>

#include "cpu_items_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CpuItemsTest;
using testing_support::MergedWith;
using testing_support::Msrs;

constexpr uint32_t kPSelect = 0x030600F0;
constexpr uint32_t kESelect = 0x030600F5;
constexpr uint32_t kPDefault = 0x030600F9;
constexpr uint32_t kPRatio = 0x03060013;
constexpr uint32_t kERatio = 0x03060015;
constexpr uint32_t kStore = 1, kApply = 2;

// Settings variable offsets of the fields the commits write.
constexpr uint32_t kPRatioSetting = 55, kPRatio0 = 56, kERatioSetting = 73, kERatio0 = 74;

class CpuRatios : public CpuItemsTest {
  protected:
    void SetRatio(uint32_t select, uint32_t ratioItem, int32_t core, int32_t value,
                  uint32_t operation) {
        ASSERT_EQ(Set(select, core, 0).result, 1);
        ASSERT_EQ(Set(ratioItem, value, operation).result, 1);
    }
    orkex::Status Commit(uint32_t select, uint32_t ratioItem, uint32_t operation) {
        Set(select, 0xFF, 0);
        return Set(ratioItem, 0, operation);
    }
    int32_t Read(uint32_t select, uint32_t ratioItem, int32_t core) {
        Set(select, core, 0);
        const orkex::Status s = Get(ratioItem);
        EXPECT_EQ(s.result, 1);
        return s.value;
    }
};

struct Profile {
    const char* what;
    json overlay;
    uint32_t pMinimum, eMinimum;
    int32_t pCount, eCount;
    uint32_t flags;  // both ratio items
};

TEST_F(CpuRatios, DescriptorsFollowTheProcessor) {
    const Profile profiles[] = {
        // Non-turbo ratio 40 (MSR 0xCE), efficient-core base 22 (AP data), maximum 85.
        {"unlimited bins", nullptr, 40, 22, 85 - 40 + 1, 85 - 22 + 1, 0},
        // Highest ratio from byte 0 of the limit registers: 57 and 46.
        {"limited bins", testing_support::LimitedBinsProfile(), 40, 22, 57 - 40 + 1, 46 - 22 + 1,
         0},
        {"flex ratio 42", Msrs({{"0x194", "0xE2A00"}}), 42, 42, 85 - 42 + 1, 85 - 42 + 1, 0},
        {"flex ratio with turbo off",
         MergedWith(Msrs({{"0x194", "0xE2A00"}}), testing_support::TurboOffProfile()), 40, 22,
         85 - 40 + 1, 85 - 22 + 1, 0},
        {"limits not programmable", Msrs({{"0xCE", "0x80838E3012800"}, {"0x194", "0xE2A00"}}), 40,
         22, 85 - 40 + 1, 85 - 22 + 1, 0x40000000},
        {"no turbo in CPUID",
         json{{"cpu", {{"cpuid", {{"0x6", {"0xDEF7D", "0x2", "0x409", "0x10000"}}}}}}}, 40, 22, 46,
         64, 0x40000000},
        {"capabilities refused", testing_support::ForcedStatus("0x01.0", 2), 40, 22, 76, 76, 0},
        {"ratio not supported",
         json{{"oc_mailbox", {{"domains", {{"0", {{"ratio_supported", false}}}}}}}}, 40, 22, 46, 64,
         0x40000000},
        // A highest ratio below the base would give a count of 0 or less: one value is left
        // (the plain subtraction would give 0 - 22 + 1 = -21).
        {"limited bins, empty efficient-core limits",
         MergedWith(testing_support::LimitedBinsProfile(), Msrs({{"0x650", "0x0"}})), 40, 22, 18, 1,
         0},
    };
    for (const auto& p : profiles) {
        Build(p.overlay);
        const orkex::Descriptor pd = Describe(kPRatio), ed = Describe(kERatio);
        EXPECT_EQ(pd.minimum, p.pMinimum) << p.what;
        EXPECT_EQ(ed.minimum, p.eMinimum) << p.what;
        EXPECT_EQ(pd.count, p.pCount) << p.what;
        EXPECT_EQ(ed.count, p.eCount) << p.what;
        EXPECT_EQ(pd.flags, p.flags) << p.what;
        EXPECT_EQ(ed.flags, p.flags) << p.what;
        EXPECT_EQ(pd.step, 1);
        // The default ratio item keeps its constant descriptor.
        EXPECT_EQ(Describe(kPDefault).minimum, 8u);
        EXPECT_EQ(Describe(kPDefault).count, 76);
    }
}

TEST_F(CpuRatios, SelectCountsComeFromTheApData) {
    EXPECT_EQ(Describe(kPSelect).count, 8);
    EXPECT_EQ(Describe(kESelect).count, 16);
    Build(testing_support::NoEfficientCoresProfile());
    EXPECT_EQ(Describe(kESelect).count, 0);
}

TEST_F(CpuRatios, ReadsAreRelativeToTheMinimumAndNeverNegative) {
    // Performance limits 57, 56, 40, 39 ...; efficient 46, 30, 22, 21.
    Build(Msrs({{"0x1AD", "0x3939393927283839"}, {"0x650", "0x2E2E2E2E15161E2E"}}));
    const int32_t pExpected[] = {57 - 40, 56 - 40, 0, 0};
    const int32_t eExpected[] = {46 - 22, 30 - 22, 0, 0};
    for (int core = 0; core < 4; ++core) {
        EXPECT_EQ(Read(kPSelect, kPRatio, core), pExpected[core]) << core;
        EXPECT_EQ(Read(kESelect, kERatio, core), eExpected[core]) << core;
    }
    // AP data default ratios 58, 58, 57 ... over the constant minimum 8.
    EXPECT_EQ(Read(kPSelect, kPDefault, 0), 58 - 8);
    EXPECT_EQ(Read(kPSelect, kPDefault, 7), 55 - 8);
    // An index past the cores leaves the value as the host passed it.
    Set(kPSelect, 9, 0);
    orkex::Status status{};
    status.value = 1234;
    status = orkex::Get(Trio(kPRatio), status);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.value, 1234);
}

TEST_F(CpuRatios, TurboOffReadsZero) {
    Build(testing_support::TurboOffProfile());
    for (uint32_t item : {kPRatio, kERatio, kPDefault}) {
        const uint32_t select = item == kERatio ? kESelect : kPSelect;
        EXPECT_EQ(Read(select, item, 0), 0);
        EXPECT_EQ(Read(select, item, 5), 0);
    }
}

TEST_F(CpuRatios, ApplyStagesPerCoreThenCommitsTheMsrAndTheMailbox) {
    SetRatio(kPSelect, kPRatio, 2, 15, kApply);               // ratio 55
    SetRatio(kPSelect, kPRatio, 5, 20, kApply);               // ratio 60
    EXPECT_EQ(Log().Count(board::AccessKind::MsrWrite), 0u);  // only staged

    EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 1);
    EXPECT_EQ(Msr(0x1AD), 0x39393C3939373939u);
    // Mailbox: V/F read of domain 0 point 0, then the write with the largest staged ratio
    // and the voltages kept.
    const auto writes = MailboxWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].commandWord, 0x10u);
    EXPECT_EQ(writes[1].commandWord, 0x11u);
    EXPECT_EQ(writes[1].data, 60u);
    EXPECT_EQ(Mailbox().Point(0, 0)->maxRatio, 60);
    // The MSR is written before the mailbox.
    const auto msrWrites = Log().Filter({board::AccessKind::MsrWrite});
    EXPECT_EQ(msrWrites.front().address, 0x1ADu);

    // Efficient cores: the limit register only.
    Log().Clear();
    SetRatio(kESelect, kERatio, 1, 10, kApply);  // ratio 32
    EXPECT_EQ(Commit(kESelect, kERatio, kApply).result, 1);
    EXPECT_EQ(Msr(0x650), 0x2E2E2E2E2E2E202Eu);
    EXPECT_TRUE(MailboxWrites().empty());
    // Nothing went to the firmware.
    EXPECT_EQ(SettingsByte(kPRatio0 + 2), 0);
    EXPECT_EQ(SettingsByte(kPRatioSetting), 0);
}

TEST_F(CpuRatios, CommitWithNothingStagedRewritesTheMsrAndSendsRatioZero) {
    EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 1);
    EXPECT_EQ(Msr(0x1AD), 0x3939393939393939u);
    ASSERT_EQ(MailboxWrites().size(), 2u);
    EXPECT_EQ(MailboxWrites()[1].data & 0xFF, 0u);
}

TEST_F(CpuRatios, MaximumScanCoversOnlyThePerformanceCores) {
    auto p = testing_support::Msrs({});
    p["variables"]["A3A3B874-7636-4182-BA1E-F52C584494E3"]["VARSTORE_OCMR_SETTINGS_AP_DATA_NAME"]
     ["bytes"]["0x0"] = {2, 16, 58, 58, 57, 57, 56, 56, 55, 55, 0, 22};  // two performance cores
    Build(p);
    SetRatio(kPSelect, kPRatio, 1, 10, kApply);  // 50
    SetRatio(kPSelect, kPRatio, 6, 30, kApply);  // 70, beyond the cores: MSR only
    EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 1);
    EXPECT_EQ(Msr(0x1AD), 0x3946393939393239u);
    EXPECT_EQ(Mailbox().Point(0, 0)->maxRatio, 50);
}

TEST_F(CpuRatios, LimitedBinsCommitHasNoMailboxStep) {
    Build(testing_support::LimitedBinsProfile());
    SetRatio(kPSelect, kPRatio, 0, 10, kApply);
    EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 1);
    EXPECT_EQ(Msr(0x1AD) & 0xFF, 50u);
    EXPECT_TRUE(MailboxWrites().empty());
}

TEST_F(CpuRatios, StoreStagesThenCommitsTheSettingsFields) {
    SetRatio(kPSelect, kPRatio, 0, 17, kStore);  // 57
    SetRatio(kPSelect, kPRatio, 3, 20, kStore);  // 60
    SetRatio(kESelect, kERatio, 7, 8, kStore);   // 30
    EXPECT_EQ(SettingsByte(kPRatio0), 0);        // only staged

    EXPECT_EQ(Commit(kPSelect, kPRatio, kStore).result, 1);
    EXPECT_EQ(SettingsByte(kPRatio0), 57);
    EXPECT_EQ(SettingsByte(kPRatio0 + 3), 60);
    EXPECT_EQ(SettingsByte(kPRatio0 + 1), 0);  // a ratio of 0 is never stored
    EXPECT_EQ(SettingsByte(kPRatioSetting), 2);
    EXPECT_EQ(SettingsByte(kERatioSetting), 0);
    EXPECT_EQ(Log().Count(board::AccessKind::MsrWrite), 0u);

    EXPECT_EQ(Commit(kESelect, kERatio, kStore).result, 1);
    EXPECT_EQ(SettingsByte(kERatio0 + 7), 30);
    EXPECT_EQ(SettingsByte(kERatioSetting), 2);
}

TEST_F(CpuRatios, ApplyCommitAfterAStoreWritesTheFieldsButNotTheSetting) {
    SetRatio(kPSelect, kPRatio, 4, 12, kStore);  // 52, SwPatchFlag set
    EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 1);
    EXPECT_EQ(SettingsByte(kPRatio0 + 4), 52);
    EXPECT_EQ(SettingsByte(kPRatioSetting), 0);
    EXPECT_EQ(Log().Count(board::AccessKind::MsrWrite, 0x1AD), 0u);
    // That commit cleared the flag: the next one goes to the processor.
    EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 1);
    EXPECT_EQ(Log().Count(board::AccessKind::MsrWrite, 0x1AD), 1u);
}

TEST_F(CpuRatios, InvalidIndexAndTheDefaultItemRefuseOrIgnore) {
    Set(kPSelect, 8, 0);
    EXPECT_EQ(Set(kPRatio, 3, kApply).result, 0);
    EXPECT_EQ(Set(kPRatio, 3, kStore).result, 0);
    EXPECT_EQ(Set(kPRatio, 3, 0).result, 1);  // no operation: nothing to refuse
    EXPECT_EQ(Set(kPDefault, 3, kApply | kStore).result, 1);
    EXPECT_EQ(Log().Count(board::AccessKind::MsrWrite), 0u);
    EXPECT_EQ(Log().Count(board::AccessKind::Smi), 0u);
}

TEST_F(CpuRatios, StagedRatioWrapsToEightBits) {
    // Value + minimum 40, low byte; the int32 limits wrap the same way.
    const struct {
        int32_t value;
        uint64_t ratio;
    } cases[] = {{256 - 40 + 5, 5}, {INT32_MAX, 0x27}, {INT32_MIN, 0x28}};
    for (const auto& c : cases) {
        SetRatio(kPSelect, kPRatio, 0, c.value, kApply);
        Commit(kPSelect, kPRatio, kApply);
        EXPECT_EQ(Msr(0x1AD) & 0xFF, c.ratio) << c.value;
    }
}

// The mailbox step of a commit fails on a refused V/F read or write; a read-back mismatch
// leaves the status 0, so the return code must be tested too.
TEST_F(CpuRatios, MailboxFailuresOfTheCommitGiveResultZero) {
    struct Case {
        const char* what;
        json knobs;
        const char* trace;
        size_t writes;
    } cases[] = {
        {"read refused", testing_support::StatusKnobs("0x10.0", 5),
         "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
         "error!!! error code:0x5 \r\n",
         1},
        {"write refused", testing_support::StatusKnobs("0x11.0", 3),
         "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
         "error!!! error code:0x3 \r\n",
         2},
    };
    for (const auto& c : cases) {
        Build({{"oc_mailbox", c.knobs}});
        SetRatio(kPSelect, kPRatio, 0, 10, kApply);
        Board().ClearDebugLines();
        EXPECT_EQ(Commit(kPSelect, kPRatio, kApply).result, 0) << c.what;
        EXPECT_TRUE(Traced(c.trace)) << c.what;
        EXPECT_EQ(MailboxWrites().size(), c.writes) << c.what;
        EXPECT_EQ(Msr(0x1AD) & 0xFF, 50u) << c.what;  // the MSR write stays
    }
}

// A mailbox whose answers never settle fails the constructor's capability probe: the ratio
// item is built unavailable, with the table's count, and a set answers 0 without a write.
TEST_F(CpuRatios, AnUnstableMailboxAtAttachBuildsTheRatioItemUnavailable) {
    Build({{"oc_mailbox", {{"unstable_response", true}}}});
    const auto descriptor = Describe(kPRatio);
    EXPECT_EQ(descriptor.flags & 0x40000000u, 0x40000000u);
    EXPECT_EQ(descriptor.count, 76);
    const uint64_t before = Msr(0x1AD);
    const size_t writes = MailboxWrites().size();
    EXPECT_EQ(Set(kPRatio, 10, kApply).result, 0);
    EXPECT_EQ(Get(kPRatio).result, 0);
    EXPECT_EQ(MailboxWrites().size(), writes);
    EXPECT_EQ(Msr(0x1AD), before);
}

}  // namespace
