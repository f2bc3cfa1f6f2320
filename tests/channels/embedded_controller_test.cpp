// The embedded-controller protocol as the board sees it: the bytes on the data and
// command/status ports in order, the status polls between them, and the virtual time the
// waits take when a controller does not answer.
#include <gtest/gtest.h>

#include "board/embedded_controller.h"
#include "board_fixture.h"
#include "embedded_controller.h"

namespace {

using board::Access;
using board::AccessKind;
using nlohmann::json;

class EmbeddedController : public testing_support::BoardTest {
  protected:
    board::Board& ResetWith(const json& overlay) {
        board::Board& b = Reset(overlay);
        start_ = b.Clock().NowUs();
        return b;
    }
    board::EmbeddedController& Ec(int number) {
        return board::FindEmbeddedController(Board(), number);
    }
    uint64_t ElapsedUs() { return Board().Clock().NowUs() - start_; }
    std::vector<Access> Writes() { return Log().Filter({AccessKind::PortWrite}); }

  private:
    uint64_t start_ = 0;
};

struct PortByte {
    uint16_t port;
    uint32_t value;
};

void ExpectWrites(const std::vector<Access>& writes, std::initializer_list<PortByte> expected) {
    ASSERT_EQ(writes.size(), expected.size());
    size_t i = 0;
    for (const PortByte& e : expected) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].address, e.port);
        EXPECT_EQ(writes[i].value, e.value);
        EXPECT_EQ(writes[i].width, 1u);
        ++i;
    }
}

TEST_F(EmbeddedController, BankedReadOfEc1Register0x14) {
    ResetWith({{"ec1", {{"banks", {{"1", {{"0x14", "0x2D"}}}}}}}});
    EXPECT_EQ(channels::EcReadBanked(channels::kEcSelectorEc1, 1, 0x14), 0x2D);
    ExpectWrites(Writes(), {{0x66, 0x91}, {0x62, 0xFF}, {0x62, 0x01}, {0x66, 0x90}, {0x62, 0x14}});
    // One read of the data port, once the status before it showed the output buffer full;
    // every byte went in only after a status read with IBF and 0x04 clear.
    const auto& entries = Log().Entries();
    size_t dataReads = 0;
    const Access* lastStatus = nullptr;
    for (const Access& a : entries) {
        if (a.kind == AccessKind::PortRead && a.address == 0x66)
            lastStatus = &a;
        if (a.kind == AccessKind::PortRead && a.address == 0x62) {
            ++dataReads;
            ASSERT_NE(lastStatus, nullptr);
            EXPECT_TRUE(lastStatus->value & channels::EC_SC_OBF);
        }
        if (a.kind == AccessKind::PortWrite) {
            ASSERT_NE(lastStatus, nullptr);
            EXPECT_EQ(lastStatus->value & 0x06, 0u);
        }
    }
    EXPECT_EQ(dataReads, 1u);
    EXPECT_EQ(Ec(1).SelectedBank(), 1);
    EXPECT_EQ(Log().Count(AccessKind::PortRead, 0x6C) + Log().Count(AccessKind::PortWrite, 0x68),
              0u);
}

TEST_F(EmbeddedController, BankedWriteOfEc2StoresInItsBankOnly) {
    channels::EcWriteBanked(channels::kEcSelectorEc2, 2, 0x50, 0x07);
    ExpectWrites(
        Writes(),
        {{0x6C, 0x91}, {0x68, 0xFF}, {0x68, 0x02}, {0x6C, 0x91}, {0x68, 0x50}, {0x68, 0x07}});
    EXPECT_EQ(Ec(2).Register(2, 0x50), 0x07);
    EXPECT_EQ(Ec(2).Register(0, 0x50), 0x00);
    EXPECT_EQ(Ec(1).Register(2, 0x50), 0x00);
    EXPECT_EQ(channels::EcRead(channels::kEc2, 0x50), 0x07);  // bank 2 stays selected
}

TEST_F(EmbeddedController, OtherSelectorTouchesNoPort) {
    EXPECT_EQ(channels::EcReadBanked(2, 1, 0x14), 0);
    channels::EcWriteBanked(2, 1, 0x14, 0x55);
    EXPECT_TRUE(Log().Entries().empty());
}

// Each fault reaches the end of the read within the time its timed-out waits bound (4000 ms
// each, plus the polls' quanta), and the read goes on to give what the data port holds.
TEST_F(EmbeddedController, FaultKnobsCostAtMostTheirTimedOutWaits) {
    struct Case {
        const char* name;
        json ec1;
        uint64_t waitedMs;  // the virtual time the waits account for
        uint8_t expected;
    };
    const Case kCases[] = {
        // Status 0xFF: IBF never clears (four timed-out input waits), OBF reads set.
        {"absent", {{"present", false}}, 4 * channels::kEcTimeoutMs, 0xFF},
        // Every one of the five waits times out; the data port keeps its reset value.
        {"stuck 0x02", {{"stuck_status", 2}}, 5 * channels::kEcTimeoutMs, 0x00},
        {"stuck 0x04", {{"stuck_status", 4}}, 5 * channels::kEcTimeoutMs, 0x00},
        {"no output", {{"no_output", true}}, channels::kEcTimeoutMs, 0x00},
        {"slow bytes", {{"byte_busy_us", 50000}}, 100, 0x2D},
        // 6 s a byte: the wait after the command times out at 4 s, the one before the
        // register ends at 6 s, the one after it times out at 10 s, the output is there at 12.
        {"bytes slower than the wait", {{"byte_busy_us", 6000000}}, 12000, 0x2D},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        json ec1 = c.ec1;
        ec1["banks"] = {{"0", {{"0x14", "0x2D"}}}};
        ResetWith({{"ec1", ec1}});
        const uint8_t value = channels::EcRead(channels::kEc1, 0x14);
        EXPECT_EQ(value, c.expected);
        // Each of the five waits ends within a poll (two quanta) of its bound.
        const uint64_t slack = 5 * 2 * Board().Clock().QuantumUs() + 2000;
        EXPECT_GE(ElapsedUs(), c.waitedMs * 1000);
        EXPECT_LE(ElapsedUs(), c.waitedMs * 1000 + slack);
        // The bytes are written whatever the waits said.
        ExpectWrites(Writes(), {{0x66, 0x90}, {0x62, 0x14}});
    }
}

// A wait that starts near the wrap of the tick count waits its 4000 ms: a deadline of
// start + 4000 would wrap below the start and end the wait at once.
TEST_F(EmbeddedController, WaitsAcrossTheTickWrapLastTheirTime) {
    for (uint32_t startTick : {0xFFFFFFFFu - 4000, 0xFFFFFFFFu - 1000, 0xFFFFFFFFu}) {
        SCOPED_TRACE(startTick);
        ResetWith({{"clock", {{"start_tick_ms", startTick}}}, {"ec1", {{"stuck_status", 2}}}});
        EXPECT_FALSE(channels::EcWaitInputFree(channels::kEc1, channels::kEcTimeoutMs));
        EXPECT_GE(ElapsedUs(), 4000000u);
        EXPECT_LE(ElapsedUs(), 4000000u + 2 * Board().Clock().QuantumUs() + 1000);
    }
    // A healthy controller near the wrap answers as usual.
    ResetWith({{"clock", {{"start_tick_ms", 0xFFFFFFFFu}}},
               {"ec1", {{"banks", {{"3", {{"0x0E", "0x01"}}}}}}}});
    EXPECT_EQ(channels::EcReadBanked(channels::kEcSelectorEc1, 3, 0x0E), 0x01);
    EXPECT_LT(ElapsedUs(), 100000u);
}

TEST_F(EmbeddedController, WriteThenReadThroughTheRegisterFile) {
    channels::EcWrite(channels::kEc1, 0x43, 0x06);
    ExpectWrites(Writes(), {{0x66, 0x91}, {0x62, 0x43}, {0x62, 0x06}});
    EXPECT_EQ(Ec(1).Register(0, 0x43), 0x06);
    EXPECT_EQ(channels::EcRead(channels::kEc1, 0x43), 0x06);
    EXPECT_EQ(channels::EcRead(channels::kEc1, channels::EC_BANK_SELECT), 0);
}

}  // namespace
