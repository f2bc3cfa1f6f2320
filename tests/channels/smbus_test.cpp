// SMBus byte-data transactions against the chipset's host controller and the DDR5 PMICs.
#include <gtest/gtest.h>

#include "board/ddr5_pmic.h"
#include "board/smbus_host.h"
#include "board_fixture.h"
#include "port_ops.h"
#include "smbus.h"

namespace {

using board::AccessKind;
using nlohmann::json;
using testing_support::PortOp;
using testing_support::PortOps;
using testing_support::R;
using testing_support::W;

// The tests hard-code this base, so the simulated host controller has to be programmed to 0xEFA0;
// the ports below are offsets from it.
constexpr uint16_t kBase = 0xEFA0;
constexpr uint16_t kStatus = kBase + 0x0;
constexpr uint16_t kControl = kBase + 0x2;
constexpr uint16_t kCommand = kBase + 0x3;
constexpr uint16_t kAddress = kBase + 0x4;
constexpr uint16_t kData0 = kBase + 0x5;
constexpr uint16_t kAux = kBase + 0xD;
// Reads of this port pace the polling: the expected sequences show one before each completion
// poll, and their data is not used.
constexpr uint16_t kDelayPort = 0xED;
// Bit 6 of the status port works as a claim. A read returns the old state and sets the bit, so
// 0x00 means the reader now owns the controller; writing the bit as 1 gives it back. That is why
// status is cleared with 0xBF, which is every bit except 0x40.
constexpr uint8_t kInUse = 0x40;

// A module in slot A1 as well as the default A2 and B2.
json WithModuleAt0x48(json overlay = json::object()) {
    // Indexing creates the missing levels, so this works on an empty overlay and keeps whatever
    // other settings the caller passed in.
    overlay["pmic"]["modules"]["0x48"]["registers"] = {{"0x29", "0x14"}};
    return overlay;
}

class SmbusTest : public testing_support::BoardTest {
  protected:
    // The channel code keeps the I/O base outside the board object, so it would survive from one
    // test to the next. Forgetting it here makes the map counts independent of test order.
    void SetUp() override {
        BoardTest::SetUp();
        channels::ForgetSmbusBase();
    }
    // Use this instead of Reset when changing the overlay: a base remembered from the previous
    // board would hide how the new one answers the lookup.
    board::Board& ResetWith(const json& overlay) {
        channels::ForgetSmbusBase();
        return Reset(overlay);
    }
    // The result is dereferenced at once, so the address must belong to a populated module, such
    // as 0x49 or 0x4B in the default profile.
    board::Ddr5Pmic& Pmic(uint8_t address) {
        return *Board().Find<board::Ddr5Pmics>()->At(address);
    }
    // Asks the engine object instead of the port, because a port read would itself claim the
    // controller.
    uint8_t HostStatus() { return Board().Find<board::SmbusHost>()->Engine().PeekStatus(); }
    size_t StatusReads() { return Log().Count(AccessKind::PortRead, kStatus); }
    size_t PortWrites() { return Log().Count(AccessKind::PortWrite); }
};

TEST_F(SmbusTest, ByteReadOfPmic0x48Register0x29) {
    ResetWith(WithModuleAt0x48());
    Log().Clear();
    EXPECT_EQ(channels::SmbusReadByteData(0x48, 0x29), 0x14);
    // The base comes from 0:31.4 register 0x20 through one page of the window.
    auto maps = Log().Filter({AccessKind::Map});
    ASSERT_EQ(maps.size(), 1u);
    // Function 0:31.4 lies at (31 << 15) + (4 << 12) = 0xFC000 inside the configuration window,
    // which gives 0xC00FC000.
    EXPECT_EQ(maps[0].address, 0xC00FC000u);
    // The address byte is the module address shifted left with the read bit added: 0x48 << 1 | 1 =
    // 0x91. The second control write, 0x48, is 0x08 with bit 6 added and has nothing to do with
    // the module address.
    EXPECT_EQ(PortOps(Log()),
              (std::vector<PortOp>{
                  R(kStatus, 0x00),  // in-use clear: the controller is ours
                  R(kStatus, kInUse), W(kStatus, 0xBF), W(kCommand, 0x29), W(kAddress, 0x91),
                  W(kControl, 0x08), W(kControl, 0x48), R(kDelayPort, 0xFF),
                  R(kStatus, kInUse | 0x01),                                           // busy
                  R(kDelayPort, 0xFF), R(kStatus, kInUse | 0x02),                      // done
                  R(kData0, 0x14), R(kStatus, kInUse | 0x02),                          // clean-up
                  W(kStatus, 0xBF), R(kAux, 0x00), W(kAux, 0x00), W(kStatus, kInUse),  // released
              }));
    EXPECT_EQ(HostStatus(), 0x00);
}

TEST_F(SmbusTest, ByteWriteReachesThePmicAndTheBaseIsReadOnce) {
    uint8_t value = 0;
    EXPECT_EQ(channels::SmbusWriteByteData(0x49, 0x21, 0x7A), channels::kSmbusSuccess);
    EXPECT_EQ(channels::SmbusReadByteData(0x49, 0x21, &value), channels::kSmbusSuccess);
    EXPECT_EQ(value, 0x7A);
    EXPECT_EQ(Pmic(0x49).Register(0x21), 0x7A);
    // The second module keeps its initial 0x78, so the write went to the addressed module alone.
    EXPECT_EQ(Pmic(0x4B).Register(0x21), 0x78);
    // Two transactions share one mapping because a base that was found is remembered.
    EXPECT_EQ(Log().Count(AccessKind::Map), 1u);
    // Each transaction cleared status on taking the controller and after it, then released.
    EXPECT_EQ(Log().Count(AccessKind::PortWrite, kStatus), 6u);
    EXPECT_EQ(HostStatus() & kInUse, 0);
    auto writes = Log().Filter({AccessKind::PortWrite});
    // Index 3 counts port writes only. In a read the fourth write is already the control register;
    // here the data byte takes that place.
    EXPECT_EQ(writes[3].address, kData0);  // the byte goes out before the start
    EXPECT_EQ(writes[3].value, 0x7Au);
}

// Each fault ends in the failure result within the time its waits allow, and leaves the
// controller as the result says.
struct FaultCase {
    const char* name;
    json overlay;
    uint8_t address;
    // Bound for one transaction; the test runs three and scales it.
    uint64_t maxVirtualMs;
    bool touchesController;
};

class SmbusFaults : public SmbusTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SmbusFaults, FailWithSmbusResult) {
    const FaultCase& c = GetParam();
    ResetWith(c.overlay);
    Log().Clear();
    const uint64_t start = Board().Clock().NowUs();
    // A marker value: a failed read must leave the caller's byte as it was.
    uint8_t value = 0x5A;
    EXPECT_EQ(channels::SmbusReadByteData(c.address, 0x29, &value), channels::kSmbusFailed);
    EXPECT_EQ(value, 0x5A);
    // This overload has no room for a result code, so a failure comes back as 0 and looks the same
    // as a register holding 0.
    EXPECT_EQ(channels::SmbusReadByteData(c.address, 0x29), 0);
    EXPECT_EQ(channels::SmbusWriteByteData(c.address, 0x21, 0x01), channels::kSmbusFailed);
    EXPECT_LE(Board().Clock().NowUs() - start, 3 * c.maxVirtualMs * 1000) << c.name;
    // Three transactions with three status writes each, two clears and one release, make 9.
    if (c.touchesController) {
        // Released after every attempt.
        EXPECT_EQ(Log().Count(AccessKind::PortWrite, kStatus), 9u) << c.name;
        EXPECT_EQ(HostStatus() & kInUse, 0) << c.name;
    }
    for (uint8_t address : {0x49, 0x4B}) EXPECT_EQ(Pmic(address).Register(0x21), 0x78);
}

// The name becomes part of the generated test name, so it may hold only letters, digits and
// underscores. EmptySlot needs no overlay because the default board has no module at 0x48.
INSTANTIATE_TEST_SUITE_P(
    Knobs, SmbusFaults,
    ::testing::Values(
        FaultCase{"EmptySlot", json::object(), 0x48, 10, true},
        FaultCase{"NoAcknowledge", {{"smbus", {{"no_acknowledge", {"0x49"}}}}}, 0x49, 10, true},
        FaultCase{"BusError", {{"smbus", {{"bus_error", true}}}}, 0x49, 10, true},
        FaultCase{"NeverCompletes", {{"smbus", {{"never_completes", true}}}}, 0x49, 10, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SmbusTest, NeverCompletingTransactionPollsItsBoundsThenCleansUp) {
    ResetWith({{"smbus", {{"never_completes", true}}}});
    Log().Clear();
    EXPECT_EQ(channels::SmbusReadByteData(0x49, 0x29), 0);
    EXPECT_EQ(Log().Count(AccessKind::PortRead, kDelayPort), 0x6000u);
    // Two reads claim the controller, 0x6000 polls wait for completion with a delay read each, and
    // 0x3FFF clean-up polls follow without one: 2 + 24576 + 16383 = 40961.
    EXPECT_EQ(StatusReads(), 2u + 0x6000u + 0x3FFFu);
    EXPECT_EQ(Log().Count(AccessKind::PortRead, kData0), 0u);
}

TEST_F(SmbusTest, ControllerHeldByAnotherOwnerIsLeftAlone) {
    ResetWith({{"smbus", {{"in_use_held", true}}}});
    Log().Clear();
    const uint64_t start = Board().Clock().NowUs();
    EXPECT_EQ(channels::SmbusWriteByteData(0x49, 0x21, 0x01), channels::kSmbusFailed);
    const uint64_t elapsedUs = Board().Clock().NowUs() - start;
    EXPECT_EQ(StatusReads(), 1000u);
    EXPECT_EQ(PortWrites(), 0u);  // not even the release: the claim is not ours
    // A release write here would have dropped the other owner's claim.
    EXPECT_EQ(HostStatus() & kInUse, kInUse);
    EXPECT_EQ(Board().Find<board::SmbusHost>()->Engine().TransactionsStarted(), 0u);
    // 1000 waits of 1 ms: about one second, bounded by two.
    EXPECT_GE(elapsedUs, 1000u * 1000u);
    EXPECT_LE(elapsedUs, 2100u * 1000u);
    EXPECT_EQ(Pmic(0x49).Register(0x21), 0x78);
}

TEST_F(SmbusTest, ControllerReleasedByItsOwnerIsTakenOnTheNextAttempt) {
    ResetWith({{"smbus", {{"in_use_held", true}, {"in_use_release_ms", 5}}}});
    Log().Clear();
    EXPECT_EQ(channels::SmbusWriteByteData(0x49, 0x21, 0x01), channels::kSmbusSuccess);
    EXPECT_EQ(Pmic(0x49).Register(0x21), 0x01);
    EXPECT_LE(Board().Clock().NowUs(), 15u * 1000u);
    auto ops = PortOps(Log());
    // Waited while in-use read set, then found it clear.
    size_t busy = 0;
    while (busy < ops.size() && ops[busy] == R(kStatus, kInUse)) ++busy;
    // Each wait takes one to two milliseconds, so a release after 5 ms is seen after roughly 3 to
    // 5 busy reads; the bounds allow one more on either side.
    EXPECT_GE(busy, 2u);
    EXPECT_LE(busy, 6u);
    EXPECT_EQ(ops[busy], R(kStatus, 0x00));
}

TEST_F(SmbusTest, UnsetBaseTouchesNoPortAndIsReadAgainEachTime) {
    // Two ways to have no base: the register holds none, or the page that contains it, the one
    // mapped in the read test, cannot be mapped.
    for (const json& overlay : {json{{"smbus", {{"base_unprogrammed", true}}}},
                                testing_support::MapFailureProfile(0xC00FC000, 0x1000)}) {
        ResetWith(overlay);
        Log().Clear();
        EXPECT_EQ(channels::SmbusReadByteData(0x49, 0x29), 0);
        EXPECT_EQ(channels::SmbusWriteByteData(0x49, 0x21, 0x01), channels::kSmbusFailed);
        EXPECT_TRUE(PortOps(Log()).empty());
        // One mapping per transaction shows that a failed lookup is not remembered. The count is
        // taken before SmbusIoBase is called, since that call may look the base up again.
        EXPECT_EQ(Log().Count(AccessKind::Map), 2u);
        EXPECT_EQ(channels::SmbusIoBase(), 0);
    }
}

}  // namespace
