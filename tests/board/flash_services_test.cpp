// The flash services 0x20 to 0x24 through the driver-access exports, with their fault knobs.
#include <gtest/gtest.h>

#include "board/flash_services.h"
#include "board/spi_flash.h"
#include "board_fixture.h"
#include "flash_requests.h"

namespace {

using board::AccessKind;
using board::FlashStatus;
using testing_support::BoardTest;

constexpr uint32_t kBlock = 0x1400000;  // in the used part of "FV_MAIN"

// Byte i is seed + 13 * i modulo 256, so Pattern(0x5A) starts 0x5A, 0x67, 0x74. As 13 is odd, each
// run of 256 bytes holds every value once, and a block left erased (0xFF throughout) cannot
// compare equal to it.
std::vector<uint8_t> Pattern(uint8_t seed, size_t length = 0x1000) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// Gives the raw byte that Send returns, so both sides of a comparison are plain integers.
uint8_t Status(FlashStatus s) {
    return static_cast<uint8_t>(s);
}

class FlashServicesTest : public BoardTest {
  protected:
    board::SpiFlash& Flash() { return *Board().Find<board::SpiFlash>(); }
    // The requester keeps a board reference and addresses worked out when it is made, so a test
    // that calls Reset has to get its requester afterwards.
    flash_test::FlashRequester Requester() { return flash_test::PublishedRequester(Board()); }

    // Erase and write one block inside begin ... end; the statuses of both.
    std::pair<uint8_t, uint8_t> Rewrite(uint32_t block, const std::vector<uint8_t>& data) {
        auto r = Requester();
        r.Send(board::kSmiFlashBegin);
        uint8_t erase = r.Send(board::kSmiFlashErase, block, 0x1000);
        // The write is sent even when the erase failed, so the two statuses are independent: a
        // failed erase can be followed by a write that reports 0 although the block does not hold
        // the data.
        uint8_t write = r.Write(block, data);
        r.Send(board::kSmiFlashEnd);
        return {erase, write};
    }
};

TEST_F(FlashServicesTest, ReadFillsTheTransferBufferAndLogsOneSmiWithTheRecord) {
    auto r = Requester();
    // Cleared after the requester is set up, so the single SMI counted below can only come from
    // the read.
    Log().Clear();
    // 0x20000 is the largest length a request may carry; the last check of this test asks for one
    // byte more and is refused.
    auto data = r.Read(0x3000, 0x20000);
    EXPECT_EQ(data, Flash().Read(0x3000, 0x20000));
    auto smis = Log().Filter({AccessKind::Smi});
    ASSERT_EQ(smis.size(), 1u);
    EXPECT_EQ(smis[0].address, 0xB2u);
    EXPECT_EQ(smis[0].value, board::kSmiFlashRead);
    EXPECT_EQ(smis[0].regs,
              (board::SmiRegisters{0, static_cast<uint32_t>(r.record), 0, 0, 0, 0, 0}));
    // 0x1FFF000 + 0x2000 = 0x2001000, one block past the end of the flash at 0x2000000.
    EXPECT_EQ(r.Send(board::kSmiFlashRead, 0x1FFF000, 0x2000), Status(FlashStatus::BadRequest));
    EXPECT_EQ(r.Send(board::kSmiFlashRead, 0, 0x20001), Status(FlashStatus::BadRequest));
}

TEST_F(FlashServicesTest, WriteWithoutEraseShowsTheAndOfOldAndNew) {
    auto r = Requester();
    auto old = Flash().Read(kBlock, 0x1000);
    auto data = Pattern(0x5A);
    r.Send(board::kSmiFlashBegin);
    EXPECT_EQ(r.Write(kBlock, data), 0);
    std::vector<uint8_t> expected(0x1000);
    // Programming can only clear bits: 0x5A written over 0x0F leaves 0x0A. The erase below sets
    // each bit again, which is why the same write then reads back exactly.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = old[i] & data[i];
    EXPECT_EQ(Flash().Read(kBlock, 0x1000), expected);
    EXPECT_EQ(r.Send(board::kSmiFlashErase, kBlock, 0x1000), 0);
    EXPECT_EQ(Flash().Read(kBlock, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(r.Write(kBlock, data), 0);
    EXPECT_EQ(Flash().Read(kBlock, 0x1000), data);
}

TEST_F(FlashServicesTest, RequestsOutsideTheRulesAreRefusedAndChangeNothing) {
    auto r = Requester();
    // Two blocks are kept because the misaligned erase at kBlock + 0x800 would reach into the
    // second one.
    auto before = Flash().Read(kBlock, 0x2000);
    EXPECT_EQ(r.Send(board::kSmiFlashErase, kBlock, 0x1000), Status(FlashStatus::NotEnabled));
    // Write fills the transfer buffer before it sends the request, so a refusal leaves new data in
    // memory but none in the flash.
    EXPECT_EQ(r.Write(kBlock, Pattern(1)), Status(FlashStatus::NotEnabled));
    r.Send(board::kSmiFlashBegin);
    // Inside begin ... end each refusal has a cause of its own: a start off the 0x1000 grid, a
    // length below one block, a range past the end, a length above the transfer limit, and a
    // locked region.
    EXPECT_EQ(r.Send(board::kSmiFlashErase, kBlock + 0x800, 0x1000),
              Status(FlashStatus::BadRequest));
    EXPECT_EQ(r.Send(board::kSmiFlashErase, kBlock, 0x800), Status(FlashStatus::BadRequest));
    EXPECT_EQ(r.Send(board::kSmiFlashErase, 0x1FFF000, 0x2000), Status(FlashStatus::BadRequest));
    EXPECT_EQ(r.Send(board::kSmiFlashWrite, kBlock, 0x20001), Status(FlashStatus::BadRequest));
    EXPECT_EQ(r.Send(board::kSmiFlashErase, 0x6FF000, 0x1000), Status(FlashStatus::Protected))
        << "the ME region is locked by the descriptor";
    r.Send(board::kSmiFlashEnd);
    EXPECT_EQ(r.Send(board::kSmiFlashErase, kBlock, 0x1000), Status(FlashStatus::NotEnabled));
    EXPECT_EQ(Flash().Read(kBlock, 0x2000), before);
    EXPECT_FALSE(Flash().Changed());
}

TEST_F(FlashServicesTest, ClearNvMarkerIsCounted) {
    auto r = Requester();
    const char marker[] = "ClearNV";
    // Eight bytes: the seven letters and the terminating zero.
    Board().Memory().Write(r.buffer, std::span(reinterpret_cast<const uint8_t*>(marker), 8));
    // Length 0 leaves no flash data to copy over the marker in the same buffer; the request only
    // gives the firmware an occasion to look at it.
    r.Send(board::kSmiFlashRead, 0, 0);
    EXPECT_EQ(Board().Find<board::FlashServices>()->Counts().clearNvRequests, 1u);
}

TEST_F(FlashServicesTest, FaultKnobsFailWhereTheySay) {
    struct Case {
        const char* name;
        nlohmann::json services;
        uint8_t eraseStatus, writeStatus;
        bool holds;  // the block reads back the data afterwards
    };
    const std::string block = "0x1400000";
    // The lost write reports 0 twice, so only reading back reveals it. The protected range starts
    // one block early and is 0x2000 long, ending at 0x1401000, so it covers kBlock as its second
    // block.
    const Case cases[] = {
        {"erase fails", {{"erase_fail_blocks", {block}}}, 1, 0, false},
        {"write fails", {{"write_fail_blocks", {block}}}, 0, 1, false},
        {"lost write", {{"lost_write_blocks", {block}}}, 0, 0, false},
        {"protected",
         {{"protected_ranges",
           nlohmann::json::array({nlohmann::json::array({"0x13FF000", "0x2000"})})}},
         3,
         3,
         false},
        {"other block fails", {{"erase_fail_blocks", {"0x1401000"}}}, 0, 0, true},
        {"unlocked ME does not matter here", {{"me_region_locked", false}}, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile for each case, so no knob or flash content carries over from the case
        // before.
        Reset({{"flash_services", c.services}});
        auto data = Pattern(0x33);
        auto [erase, write] = Rewrite(kBlock, data);
        EXPECT_EQ(erase, c.eraseStatus);
        EXPECT_EQ(write, c.writeStatus);
        EXPECT_EQ(Flash().Read(kBlock, 0x1000) == data, c.holds);
    }
}

TEST_F(FlashServicesTest, WeakBlockHoldsOnlyFromItsKthWrite) {
    Reset({{"flash_services",
            {{"weak_blocks", nlohmann::json::array({nlohmann::json::array({"0x1400000", 3})})}}}});
    auto data = Pattern(0x77);
    // Each attempt is a full begin, erase, write, end, so the write count of the block has to
    // survive both the erase and the end of the session. Attempts 1 and 2 report success without
    // holding the data; the third holds.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto [erase, write] = Rewrite(kBlock, data);
        EXPECT_EQ(erase, 0);
        EXPECT_EQ(write, 0) << "a weak block reports success";
        EXPECT_EQ(Flash().Read(kBlock, 0x1000) == data, attempt == 3) << "attempt " << attempt;
    }
}

class FlashFaultPlanTest : public FlashServicesTest {
  protected:
    // Statuses of 64 erase-and-write rounds on a board with `overlay`.
    std::vector<uint8_t> Statuses(const nlohmann::json& overlay) {
        // The reset restarts the fault sequence, without which two runs with one seed could not be
        // compared.
        Reset(overlay);
        std::vector<uint8_t> statuses;
        auto r = Requester();
        r.Send(board::kSmiFlashBegin);
        for (uint32_t i = 0; i < 64; ++i) {
            // Erase and write alternate: round i puts its erase status at index 2 * i and its
            // write status at 2 * i + 1, 128 entries in all.
            statuses.push_back(r.Send(board::kSmiFlashErase, kBlock + 0x1000 * i, 0x1000));
            statuses.push_back(r.Write(kBlock + 0x1000 * i, Pattern(static_cast<uint8_t>(i))));
        }
        return statuses;
    }
};

TEST_F(FlashFaultPlanTest, SeededRandomFaultsReproduceRunToRun) {
    auto run = [&](uint64_t seed) {
        return Statuses({{"faults", {{"seed", seed}, {"probability", 0.3}}}});
    };
    auto first = run(7);
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));
    // With probability 0.3, about 38 of 128 requests should fail. The bounds are wide, and the
    // seed is fixed, so the count does not vary between runs.
    auto failures = std::count(first.begin(), first.end(), 1);
    EXPECT_GT(failures, 20);
    EXPECT_LT(failures, 60);
    // Injected faults appear as status 1 and everything else as 0; another status, such as a
    // refusal, would break this sum.
    EXPECT_EQ(std::count(first.begin(), first.end(), 0) + failures, 128);
}

TEST_F(FlashFaultPlanTest, TheDevicesOwnEntryMatchesTheBoardsPlan) {
    const auto plan = Statuses({{"faults", {{"seed", 7}, {"probability", 0.3}}}});
    EXPECT_EQ(
        plan,
        Statuses({{"faults",
                   {{"seed", 7}, {"devices", {{"flash_services", {{"probability", 0.3}}}}}}}}));
    EXPECT_EQ(
        plan,
        Statuses({{"faults",
                   {{"devices", {{"flash_services", {{"probability", 0.3}, {"seed", 7}}}}}}}}));
    // The plan is the one way: the device's section has no fault-rate key of its own.
    EXPECT_THROW(Reset({{"flash_services", {{"random_faults", {{"probability", 0.3}}}}}}),
                 board::ProfileError);
    // The device's own probability wins over the board's.
    const auto none = Statuses({{"faults",
                                 {{"seed", 7},
                                  {"probability", 0.3},
                                  {"devices", {{"flash_services", {{"probability", 0}}}}}}}});
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), 128);
    const auto all = Statuses({{"faults", {{"probability", 1.0}}}});
    EXPECT_EQ(std::count(all.begin(), all.end(), 1), 128);
}

TEST_F(FlashFaultPlanTest, ASeedFailsTheSameRequestsInBothWidths) {
    // splitmix64 in integer arithmetic: this pattern is the same on every machine and width.
    const auto statuses = Statuses({{"faults", {{"seed", 7}, {"probability", 0.3}}}});
    std::string pattern;
    // The first 16 rounds, one digit per status. The 11 at positions 2 and 3 means that erase and
    // write of the second round both failed. Drawing more or fewer random numbers per request
    // would shift this pattern.
    for (size_t i = 0; i < 32; ++i) pattern += static_cast<char>('0' + statuses[i]);
    EXPECT_EQ(pattern, "00110000000000100011111111100000");
}

TEST_F(FlashFaultPlanTest, BadPlansAreRefusedNamingTheKey) {
    // Covers a value out of range, a wrong type, a negative seed, an unknown device and an unknown
    // key; the expected text is the full path down to the offending key.
    const std::pair<nlohmann::json, const char*> cases[] = {
        {{{"probability", -0.1}}, "faults.probability"},
        {{{"probability", "0.5"}}, "faults.probability"},
        {{{"seed", -1}}, "faults.seed"},
        {{{"devices", {{"no_such_device", {{"probability", 0.5}}}}}},
         "faults.devices.no_such_device"},
        {{{"devices", {{"flash_services", {{"probability", 2}}}}}},
         "faults.devices.flash_services.probability"},
        {{{"rate", 0.5}}, "faults.rate"},
    };
    for (const auto& [faults, key] : cases) {
        try {
            Reset({{"faults", faults}});
            // Reached only if Reset did not throw; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << key << " accepted";
        } catch (const board::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

TEST_F(FlashServicesTest, BadKnobsAreRefusedNamingTheKey) {
    const std::pair<nlohmann::json, const char*> cases[] = {
        {{{"weak_blocks", {"0x1000"}}}, "flash_services.weak_blocks"},
        {{{"erase_fail_blocks", {"0x2000000"}}}, "flash_services.erase_fail_blocks"},
        {{{"erase_fail_once", {{"0x1000", 0}}}}, "flash_services.erase_fail_once"},
        {{{"write_fail_once", {"0x1000"}}}, "flash_services.write_fail_once"},
        {{{"protected_ranges", {{"0x1000"}}}}, "flash_services.protected_ranges"},
    };
    for (const auto& [services, key] : cases) {
        try {
            Reset({{"flash_services", services}});
            ADD_FAILURE() << key << " accepted";
        } catch (const board::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

}  // namespace
