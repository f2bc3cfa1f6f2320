// Base clock, graphics ratio, cache ratio and AVX offset: what each sends to the overclocking
// mailbox and the other registers, and their refusals.
#include <cstdint>

#include "cpu/graphics_ratio.h"
#include "cpu_items_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CpuItemsTest;

constexpr uint32_t kBclk = 0x03010011;
constexpr uint32_t kGraphics = 0x03010060;
constexpr uint32_t kCache = 0x030600FD;
constexpr uint32_t kAvx = 0x03060F0A;
// Operation bits, which may be combined: 1 writes the settings variable, 2 the processor. The
// graphics item changes the processor with either bit.
constexpr uint32_t kStore = 1, kApply = 2;
constexpr uint64_t kGraphicsRequest = 0xFEDC5994;
constexpr uint32_t kGraphicsRatioSetting = 53;

using Clocks = CpuItemsTest;

json MailboxKnobs(const json& knobs) {
    return {{"oc_mailbox", knobs}};
}

// --- base clock ---

TEST_F(Clocks, BaseClockDescriptorAndLimitedBinsFlag) {
    // Host values count 10 kHz steps from 40000 kHz, which is 0x9C40 in the low half of the
    // minimum. The default 6000 is 40000 + 60000 = 100000 kHz, and the last value, 49800, is
    // 538000 kHz.
    const orkex::Descriptor d = Describe(kBclk);
    EXPECT_EQ(d.minimum, 0xFF009C40u);
    EXPECT_EQ(d.defaultValue, 6000);
    EXPECT_EQ(d.count, 49801);
    EXPECT_EQ(d.flags, 0x08000000u);
    Build(testing_support::LimitedBinsProfile());
    EXPECT_EQ(Describe(kBclk).flags, 0x0A000000u);
    EXPECT_EQ(Get(kBclk).value, 6000);  // still reads and writes
    EXPECT_EQ(Set(kBclk, 6100, kApply).result, 1);
}

// Each case makes a single mailbox request, command 0x22 with data 0, so a failed read is not
// repeated. A clock of 125000 kHz gives (125000 - 40000) / 10 = 8500.
TEST_F(Clocks, BaseClockReadsTheMailbox) {
    struct Case {
        const char* what;
        json knobs;
        int32_t result, value;
    } cases[] = {
        {"stock", {}, 1, 6000},
        {"125 MHz", {{"base_clock_khz", 125000}}, 1, 8500},
        {"0 means stock", {{"base_clock_khz", 0}}, 1, 6000},
        {"highest", {{"base_clock_khz", 538000}}, 1, 49800},
        // A clock the item cannot show, or a failed read, is a failure, not 100 MHz.
        {"below the range", {{"base_clock_khz", 39990}}, 0, -7},
        {"above the range", {{"base_clock_khz", 538010}}, 0, -7},
        {"refused", testing_support::StatusKnobs("0x22", 1), 0, -7},
        {"unstable", {{"unstable_response", true}}, 0, -7},
    };
    for (const auto& c : cases) {
        Build(MailboxKnobs(c.knobs));
        orkex::Status status{};
        // A marker that no successful read gives: a failure must leave the host's value as it
        // came.
        status.value = -7;
        status = orkex::Get(Trio(kBclk), status);
        EXPECT_EQ(status.result, c.result) << c.what;
        EXPECT_EQ(status.value, c.value) << c.what;
        ASSERT_EQ(MailboxWrites().size(), 1u);
        EXPECT_EQ(MailboxWrites()[0].commandWord, 0x22u);
        EXPECT_EQ(MailboxWrites()[0].data, 0u);
    }
}

// The refused values lie one step outside either end: 49801 would be 538010 kHz and -1 would be
// 39990. They must be stopped before the mailbox is touched.
TEST_F(Clocks, BaseClockWritesKilohertzAndRefusesOffRange) {
    struct Case {
        int32_t value;
        int32_t result;
        uint32_t khz;  // 0: nothing sent
    } cases[] = {{0, 1, 40000}, {6000, 1, 100000}, {49800, 1, 538000}, {49801, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        Build();
        EXPECT_EQ(Set(kBclk, c.value, kApply).result, c.result) << c.value;
        if (c.khz == 0) {
            EXPECT_TRUE(MailboxWrites().empty()) << c.value;
            EXPECT_EQ(Mailbox().BaseClockKhz(), 100000u);
        } else {
            ASSERT_EQ(MailboxWrites().size(), 1u);
            EXPECT_EQ(MailboxWrites()[0].commandWord, 0x23u);
            EXPECT_EQ(MailboxWrites()[0].data, c.khz);
            EXPECT_EQ(Mailbox().BaseClockKhz(), c.khz);
        }
    }
    Build(testing_support::ForcedStatus("0x23", 3));
    EXPECT_EQ(Set(kBclk, 6000, kApply).result, 0);  // the processor refused it
}

// --- graphics ---

TEST_F(Clocks, GraphicsDescriptorAndPresenceFlag) {
    // Graphics values start at ratio 1, the low byte of the minimum, so value = ratio - 1 and the
    // count equals the highest ratio.
    const orkex::Descriptor d = Describe(kGraphics);
    EXPECT_EQ(d.minimum, 0x02000001u);
    EXPECT_EQ(d.defaultValue, 22 - 1);  // the boot ratio of the graphics page
    EXPECT_EQ(d.count, 50);             // the domain's maximum ratio
    EXPECT_EQ(d.flags, 0x08000000u);
    EXPECT_EQ(items::IntegratedGraphicsFlag(), 1);

    Build({{"pci", {{"0:0.0", {{"0x50", "0x1C2"}}}}}});  // graphics decode disabled
    EXPECT_EQ(items::IntegratedGraphicsFlag(), 0);
    Build(MailboxKnobs({{"domains", {{"1", {{"ratio_supported", false}}}}}}));
    EXPECT_EQ(Describe(kGraphics).flags, 0x48000000u);
    EXPECT_EQ(Describe(kGraphics).count, 60);
    Build(MailboxKnobs({{"domains", {{"1", {{"max_ratio", 0}}}}}}));
    EXPECT_EQ(Describe(kGraphics).count, 1);  // a maximum of 0 leaves one value

    // Without the device the item is internal and has no trio. Describe would throw, so the flags
    // are read from the object in its slot.
    Build(testing_support::NoGraphicsProfile());
    EXPECT_FALSE(FindRegistered(kGraphics));
    EXPECT_NE(Object(kGraphics)->Flags() & items::ITEM_INTERNAL, 0u);
}

// The ratio comes from the mailbox if it gives one, then from the current request, then from the
// boot ratio. Each is reported less 1, so 30 gives 29.
TEST_F(Clocks, GraphicsReadFallsBackFromTheMailboxToThePage) {
    struct Case {
        const char* what;
        json overlay;
        int32_t value;
    } cases[] = {
        {"mailbox ratio",
         MailboxKnobs({{"domains", {{"1", {{"points", {{"0", {{"ratio", 30}}}}}}}}}}), 29},
        {"current request", {{"graphics_frequency", {{"request_ratio", 25}}}}, 24},
        {"no request: the boot ratio", nullptr, 21},
    };
    for (const auto& c : cases) {
        Build(c.overlay);
        const orkex::Status s = Get(kGraphics);
        EXPECT_EQ(s.result, 1) << c.what;
        EXPECT_EQ(s.value, c.value) << c.what;
    }
    // A refused mailbox read is an error and does not fall back to the page.
    Build(testing_support::ForcedStatus("0x10.1", 4));
    Board().ClearDebugLines();
    EXPECT_EQ(Get(kGraphics).result, 0);
    EXPECT_TRUE(
        Traced("[GT_RATIO_ITEM::GetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
               "error!!! error code:0x4 \r\n"));
}

// Either bit, or both, sends the ratio to domain 1 of the mailbox and to the request register; the
// store bit alone decides whether the settings byte is written too. Value 29 is ratio 30 in all
// three places.
TEST_F(Clocks, GraphicsSetChangesTheProcessorAndStoresOnlyWhenAsked) {
    for (uint32_t operation : {kApply, kStore, kStore | kApply}) {
        Build();
        const orkex::Status s = Set(kGraphics, 29, operation);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.value, 29);
        EXPECT_EQ(Mailbox().Point(1, 0)->maxRatio, 30);
        const auto mmio = Log().Filter({board::AccessKind::MmioWrite});
        ASSERT_EQ(mmio.size(), 1u);
        EXPECT_EQ(mmio[0].address, kGraphicsRequest);
        EXPECT_EQ(mmio[0].value, 30u);
        EXPECT_EQ(SettingsByte(kGraphicsRatioSetting), operation & kStore ? 30 : 0) << operation;
        EXPECT_EQ(Get(kGraphics).value, 29);
    }
    // The int32 limit wraps as the byte does, and the host gets its value back.
    Build();
    // INT32_MAX + 1 is 0x80000000, whose low byte is 0, so ratio 0 reaches the register.
    const orkex::Status wrapped = Set(kGraphics, INT32_MAX, kApply);
    EXPECT_EQ(wrapped.result, 1);
    EXPECT_EQ(wrapped.value, INT32_MAX);
    const auto wrappedMmio = Log().Filter({board::AccessKind::MmioWrite});
    ASSERT_EQ(wrappedMmio.size(), 1u);
    EXPECT_EQ(wrappedMmio[0].value, 0u);

    // A refused write changes neither the page nor the field.
    Build(testing_support::ForcedStatus("0x11.1", 3));
    // The refusal has to end the set before the register and the settings field, even with both
    // operation bits given.
    EXPECT_EQ(Set(kGraphics, 29, kStore | kApply).result, 0);
    EXPECT_TRUE(Log().Filter({board::AccessKind::MmioWrite}).empty());
    EXPECT_EQ(SettingsByte(kGraphicsRatioSetting), 0);
}

// --- cache ---

TEST_F(Clocks, CacheRatioCountFollowsTheBins) {
    EXPECT_EQ(Describe(kCache).minimum, 8u);
    EXPECT_EQ(Describe(kCache).count, 50 - 8 + 1);
    // Limited bins: MSR 0x620 bits 6:0, a maximum ring ratio of 45 gives 8 to 45.
    Build(testing_support::MergedWith(testing_support::LimitedBinsProfile(),
                                      testing_support::Msrs({{"0x620", "0x82D"}})));
    // The low 7 bits of 0x82D are 45, and 45 - 8 + 1 = 38. For 0x805 below they are 5, where the
    // same sum would give -2.
    EXPECT_EQ(Describe(kCache).count, 38);
    Build(testing_support::MergedWith(testing_support::LimitedBinsProfile(),
                                      testing_support::Msrs({{"0x620", "0x805"}})));
    EXPECT_EQ(Describe(kCache).count, 1);  // a maximum below 8 leaves one value
    Build(testing_support::NoRingRatioProfile());
    EXPECT_FALSE(FindRegistered(kCache));
}

TEST_F(Clocks, CacheRatioReadsMsr0x620) {
    EXPECT_EQ(Get(kCache).value, 0x2F - 8);
    // A maximum ring ratio below 8 reads 0, not the -3 a plain subtraction gives.
    Build(testing_support::Msrs({{"0x620", "0x805"}}));
    EXPECT_EQ(Get(kCache).value, 0);
}

TEST_F(Clocks, CacheRatioSetWritesBothLimitsThenTheMailbox) {
    // The starting low word 0x808F has bits 7 and 15 set, beside the ratios 15 and 0. Both 7-bit
    // fields take 37 + 8 = 45, or 0x2D, and with the kept top bits each byte becomes 0xAD.
    Build(testing_support::MergedWith(
        testing_support::Msrs({{"0x620", "0x120000808F"}}),
        MailboxKnobs(
            {{"domains",
              {{"2",
                {{"points",
                  {{"0", {{"ratio", 45}, {"target_mv", 1200}, {"offset_mv", -50}}}}}}}}}})));
    EXPECT_EQ(Set(kCache, 37, kApply).result, 1);
    EXPECT_EQ(Msr(0x620), 0x120000ADADu);  // bits 7, 15 and the upper dword kept
    const auto writes = MailboxWrites();
    ASSERT_EQ(writes.size(), 2u);
    // Bits 15:8 of the command word carry the domain, here 2, and the low byte the command: 0x10
    // reads, 0x11 writes.
    EXPECT_EQ(writes[0].commandWord, 0x0210u);
    EXPECT_EQ(writes[1].commandWord, 0x0211u);
    // Voltages are in units of 1/1024 V: 1200 mV is 1228.8, rounded to 0x4CD, and -50 mV is about
    // -51, or 0x7CD in 11-bit two's complement. Ratio and voltages share one data word, so the
    // write must carry all three.
    EXPECT_EQ(writes[1].data, 45u | 0x4CDu << 8 | 0x7CDu << 21);  // the voltages kept
    // The MSR before the mailbox.
    EXPECT_EQ(Log().Filter({board::AccessKind::MsrWrite}).front().address, 0x620u);
}

TEST_F(Clocks, CacheRatioRefusalsSendNothingOrStopAfterTheRead) {
    // A ratio the MSR fields cannot hold is refused before anything is written.
    EXPECT_EQ(Set(kCache, 0x7F - 8 + 1, kApply).result, 0);
    // This would be ratio 7, below the minimum; the set above asks for 128, one more than 7 bits
    // hold.
    EXPECT_EQ(Set(kCache, -1, kApply).result, 0);
    EXPECT_EQ(Set(kCache, INT32_MAX, kApply).result, 0);  // not wrapped past the minimum
    EXPECT_EQ(Log().Count(board::AccessKind::MsrWrite), 0u);

    // A refused V/F read: the zeroed record is not written back over the ring's voltages.
    Build(testing_support::ForcedStatus("0x10.2", 5));
    EXPECT_EQ(Set(kCache, 37, kApply).result, 0);
    // One 0x10 and no 0x11 shows that the set stopped at the read. Writes to MSR 0x620 do not
    // appear in this list.
    EXPECT_EQ(MailboxCommands(), std::vector<uint8_t>{0x10});
    Build(testing_support::ForcedStatus("0x11.2", 5));
    EXPECT_EQ(Set(kCache, 37, kApply).result, 0);
}

// --- AVX ---

TEST_F(Clocks, AvxOffsetDefaultIsTheOffsetAtLoad) {
    EXPECT_EQ(Describe(kAvx).defaultValue, 0);
    EXPECT_EQ(Describe(kAvx).count, 31);
    // The default is read while the chain is built, so the offset has to be in the overlay.
    Build(MailboxKnobs({{"avx_offset", 3}}));
    EXPECT_EQ(Describe(kAvx).defaultValue, 3);
    EXPECT_EQ(Get(kAvx).value, 3);
}

TEST_F(Clocks, AvxOffsetSetReadsThenWritesTheAnswerWithTheField) {
    // Starting from 5 shows that the old field is cleared first: 5 | 30 would give 31.
    Build(MailboxKnobs({{"avx_offset", 5}}));
    EXPECT_EQ(Set(kAvx, 30, kApply).result, 1);
    const auto writes = MailboxWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].commandWord, 0x1Au);
    EXPECT_EQ(writes[0].data, 0u);
    EXPECT_EQ(writes[1].commandWord, 0x1Au);
    // Read and write share command 0x1A. Bit 31 of the data marks the write and the offset starts
    // at bit 5, giving 0x800003C0.
    EXPECT_EQ(writes[1].data, 0x80000000u | 30u << 5);
    EXPECT_EQ(Mailbox().AvxOffset(), 30);
    // Offset 0 takes effect too.
    EXPECT_EQ(Set(kAvx, 0, kApply).result, 1);
    EXPECT_EQ(Mailbox().AvxOffset(), 0);
    EXPECT_EQ(Get(kAvx).value, 0);
}

TEST_F(Clocks, AvxOffsetRefusesOffRangeAndFailedTransactions) {
    for (int32_t value : {31, 32, -1}) {
        Log().Clear();
        EXPECT_EQ(Set(kAvx, value, kApply).result, 0) << value;
        EXPECT_TRUE(MailboxWrites().empty()) << value;
    }
    // The forced status already hits the read that precedes the write, so the new offset is not
    // sent.
    Build(testing_support::ForcedStatus("0x1A", 1));
    EXPECT_EQ(Set(kAvx, 4, kApply).result, 0);
    EXPECT_EQ(MailboxWrites().size(), 1u);  // the read only
    EXPECT_EQ(Get(kAvx).result, 0);
}

}  // namespace
