// The simulated board's core as the system sees it through the driver-access exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board_fixture.h"
#include "hwax.h"

namespace {

using board::AccessKind;
using testing_support::BoardTest;

// Exercises the board's shared services: port claims, physical memory and its mappings, the
// allocation pool, software SMIs, MSRs, the virtual clock and the profile loader. Most tests act
// through an exported call and confirm the effect on the board object or in the access log, or the
// other way round. A test that needs special settings calls `Reset` with a profile overlay before
// its first access. The last tests do without the fixture and load profiles or create boards
// directly.
class BoardCore : public BoardTest {};

TEST_F(BoardCore, UnclaimedPortsReadAllOnesAndClaimsMayNotOverlap) {
    uint32_t receiver = 0x12345678;
    GetPortVal(0x3F8, &receiver, 1);
    EXPECT_EQ(receiver, 0x123456FFu);  // only the low byte is written by a byte read
    GetPortVal(0x3F8, &receiver, 4);
    EXPECT_EQ(receiver, 0xFFFFFFFFu);

    struct Dummy : board::PortDevice {
        uint32_t PortRead(uint16_t, uint32_t) override { return 0; }
        void PortWrite(uint16_t, uint32_t, uint32_t, const board::SmiRegisters&) override {}
    } a, b;
    Board().Ports().Claim(0x400, 0x40F, &a, "a");
    // Claimed ranges include both ends, so the two share port 0x40F.
    EXPECT_THROW(Board().Ports().Claim(0x40F, 0x410, &b, "b"), std::logic_error);
    // Port 0x410 was part of the refused claim; that it can be claimed now shows the refusal left
    // nothing behind.
    EXPECT_NO_THROW(Board().Ports().Claim(0x410, 0x410, &b, "b"));
}

TEST_F(BoardCore, MappingIsCoherentWithBoardMemory) {
    HwaxHandle handle = 0;
    uint8_t* linear = MapPhysToLin(0x10000, 0x2000, &handle);
    ASSERT_NE(linear, nullptr);
    // The last dword of the two-page mapping: 0x10000 + 0x1FFC = 0x11FFC. `volatile` keeps the
    // compiler from dropping or caching the access, which it cannot know is visible elsewhere.
    auto* volatile_linear = reinterpret_cast<volatile uint32_t*>(linear + 0x1FFC);
    *volatile_linear = 0xCAFEF00D;
    EXPECT_EQ(Board().Memory().Read32(0x11FFC), 0xCAFEF00Du);
    Board().Memory().Write32(0x10004, 0x11223344);
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(linear + 4), 0x11223344u);
    UnmapPhysicalMemory(handle, linear);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

TEST_F(BoardCore, MappingAnUnbackedRangeFails) {
    HwaxHandle handle = 0x77;
    // The last page of conventional RAM below 640 KiB is backed, the hole above is not.
    EXPECT_NE(MapPhysToLin(0x9E000, 0x1000, &handle), nullptr);
    // This range adds the page at 0x9F000, which has no backing, and one such page fails the whole
    // mapping.
    EXPECT_EQ(MapPhysToLin(0x9E000, 0x2000, &handle), nullptr);
    EXPECT_EQ(MapPhysToLin(0xF8000000, 16, &handle), nullptr);
}

TEST_F(BoardCore, AliasedRangesShareTheirBytes) {
    auto file = std::make_shared<board::MemoryFile>("alias", 0x4000);
    Board().Memory().AddFileRange(0xA0000000, 0x4000, file, 0, "low");
    // Starts at file offset 0x2000, so 0xB0002010 and 0xA0002010 both land on file offset 0x2010.
    Board().Memory().AddFileRange(0xB0002000, 0x2000, file, 0x2000, "high half");
    Board().Memory().Write32(0xA0002010, 0xABCD1234);
    EXPECT_EQ(Board().Memory().Read32(0xB0002010), 0xABCD1234u);
    HwaxHandle handle = 0;
    uint8_t* linear = MapPhysToLin(0xB0002000, 0x2000, &handle);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(linear + 0x10), 0xABCD1234u);
    UnmapPhysicalMemory(handle, linear);
}

TEST_F(BoardCore, ConstantPagesDropWrites) {
    HwaxHandle handle = 0;
    // In the PCI configuration window a device number is shifted left by 15, so device 5 gives
    // 0x28000. All ones is how an absent function reads.
    uint8_t* linear = MapPhysToLin(0xC0028000, 4, &handle);  // 0:5.0, absent
    ASSERT_NE(linear, nullptr);
    *reinterpret_cast<volatile uint32_t*>(linear) = 0;
    UnmapPhysicalMemory(handle, linear);
    EXPECT_EQ(Board().Memory().Read32(0xC0028000), 0xFFFFFFFFu);
    // A second mapping must show the ones again, so the zero stored through the first has not
    // stayed in the page.
    linear = MapPhysToLin(0xC0028000, 4, &handle);
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(linear), 0xFFFFFFFFu);
    UnmapPhysicalMemory(handle, linear);
}

TEST_F(BoardCore, InjectedMapFailureHitsOnlyOverlappingMappings) {
    Reset(testing_support::MapFailureProfile(0x200000, 0x1000));
    HwaxHandle handle = 0;
    // The last byte of this range is 0x200000, the first one set to fail. The next call is a byte
    // shorter, ends at 0x1FFFFF and succeeds.
    EXPECT_EQ(MapPhysToLin(0x1FF000, 0x1001, &handle), nullptr);
    uint8_t* ok = MapPhysToLin(0x1FF000, 0x1000, &handle);
    EXPECT_NE(ok, nullptr);
    UnmapPhysicalMemory(handle, ok);
    // Failed attempts are logged too, in call order.
    auto maps = Log().Filter({AccessKind::Map});
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].value, 0u);  // failed: no handle
    EXPECT_NE(maps[1].value, 0u);
}

TEST_F(BoardCore, AllocationsComeFromThePoolAndAreReused) {
    HwaxHandle a = 0, b = 0, c = 0;
    HwaxPhysical pa = AllocatePhysMemory(512, &a);
    HwaxPhysical pb = AllocatePhysMemory(0x10000, &b);
    EXPECT_EQ(pa, 0x7E000000u);
    EXPECT_EQ(pb, 0x7E001000u);  // page granular
    HwaxHandle mapHandle = 0;
    uint8_t* linear = MapPhysToLin(pb, 0x10000, &mapHandle);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear[0xFFFF], 0);
    UnmapPhysicalMemory(mapHandle, linear);
    FreePhysMemory(a);
    // The freed first page is handed out again, although the request is smaller than the one that
    // held it.
    EXPECT_EQ(AllocatePhysMemory(256, &c), pa);
    EXPECT_EQ(AllocatePhysMemory(0x4000000, &c), 0u);  // larger than the pool
    // Counts the attempts, including the one that was too large and returned 0.
    EXPECT_EQ(Log().Count(AccessKind::Allocate), 4u);
    EXPECT_EQ(Log().Count(AccessKind::Free), 1u);
}

TEST_F(BoardCore, SoftwareSmiRunsItsHandlerWithTheRegisterBlock) {
    board::SmiRegisters seen{};
    int calls = 0;
    // The handler is tied to this port and this value, and it captures locals by reference, so it
    // may only run while this test does.
    Board().Smi().Register(0xB2, 0x1E, [&](board::SmiContext& ctx) {
        seen = ctx.regs;
        ++calls;
        // The handler completes inside the port write: its effect is visible right after.
        Board().Memory().Write8(0x500000, 0x42);
    });
    const uint32_t regs[7] = {0, 0x7E000000, 0, 0, 0, 0, 0};
    SetPortValReg(0xB2, 0x1E, 1, regs);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen[1], 0x7E000000u);
    EXPECT_EQ(Board().Memory().Read8(0x500000), 0x42);

    SetPortVal(0xB2, 0x55, 1);  // no handler: logged, nothing happens
    auto smis = Log().Filter({AccessKind::Smi});
    ASSERT_EQ(smis.size(), 2u);
    EXPECT_EQ(smis[0].value, 0x1Eu);
    EXPECT_EQ(smis[0].regs[1], 0x7E000000u);
    EXPECT_EQ(smis[1].value, 0x55u);
    // A port write without registers is logged with an empty register block, not with the one from
    // the previous call.
    EXPECT_EQ(smis[1].regs, board::SmiRegisters{});
}

TEST_F(BoardCore, MsrFileKeepsValuesFromTheProfile) {
    Reset({{"cpu", {{"msr", {{"0x1AD", "0x2B2B2B2B2B2B2B2B"}}}}}});
    uint64_t value = 0;
    HWAX_ReadMSR(0x1AD, &value);
    EXPECT_EQ(value, 0x2B2B2B2B2B2B2B2Bull);
    const uint64_t written = 0x1F;
    // This register is not in the profile; a write alone is enough to make it readable.
    HWAX_WriteMSR(0x620, &written);
    HWAX_ReadMSR(0x620, &value);
    EXPECT_EQ(value, 0x1Full);
}

TEST_F(BoardCore, AccessLogIsOrderedAndStampedWithVirtualTime) {
    uint32_t receiver = 0;
    GetPortVal(0x62, &receiver, 1);
    Board().Clock().SleepMs(3);
    SetPortVal(0x80, 0x11, 1);
    auto ports = Log().Filter({AccessKind::PortRead, AccessKind::PortWrite});
    ASSERT_EQ(ports.size(), 2u);
    // Exactly the 3 ms of sleep, so the port accesses themselves take no virtual time. The stamp
    // of 3000 below then puts the read at time 0.
    EXPECT_EQ(ports[1].timeUs - ports[0].timeUs, 3000u);
    EXPECT_EQ(board::ToJsonLine(ports[1]),
              R"({"t":3000,"op":"port_write","port":"0x80","size":1,"value":"0x11"})");
}

// A faulty profile overlay and the text its error message must contain, so that a user can find
// the offending entry.
struct BadProfile {
    nlohmann::json overlay;
    std::string mustName;
};

class ProfileRefusal : public ::testing::TestWithParam<BadProfile> {};

// Passes only on a `ProfileError` that names the key; any other exception escapes the handler and
// fails the case.
TEST_P(ProfileRefusal, NamesTheKey) {
    try {
        board::Board::FromJson(GetParam().overlay);
        FAIL() << "profile accepted";
    } catch (const board::ProfileError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().mustName), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRefusal,
    ::testing::Values(
        BadProfile{{{"bogus", 1}}, "'bogus'"},
        BadProfile{{{"clock", {{"tick_quantum", 5}}}}, "'clock.tick_quantum'"},
        BadProfile{{{"clock", {{"tick_quantum_us", "fast"}}}}, "clock.tick_quantum_us"},
        BadProfile{{{"clock", {{"tick_quantum_us", 0}}}}, "'clock.tick_quantum_us': 1 to 1000000"},
        BadProfile{{{"clock", {{"tick_quantum_us", 1000001}}}}, "clock.tick_quantum_us"},
        BadProfile{{{"cpu", {{"msr", {{"0x1AD", -1}}}}}}, "cpu.msr.0x1AD"},
        BadProfile{{{"pci", {{"0:40.0", {{"0x00", 1}}}}}}, "pci.0:40.0"},
        BadProfile{{{"pci", {{"0:2.0", {{"0x02", 1}}}}}}, "pci.0:2.0.0x02"},
        BadProfile{{{"memory", {{"map_failures", {{"0x1000"}}}}}}, "memory.map_failures"},
        BadProfile{{{"smi", {{"ports", {"0x10000"}}}}}, "smi.ports"},
        BadProfile{{{"sensor_window",
                     {{"signals", {{{"at", 1650}, {"register", "0x46"}, {"fan_rpm", 2600}}}}}}},
                   "sensor_window.signals[0].at"},
        BadProfile{{{"pci", {{"0:2.99999999999999999999", {{"0x00", 1}}}}}},
                   "no such PCI function"},
        BadProfile{{{"pci", {{"4294967296:2.0", {{"0x00", 1}}}}}}, "no such PCI function"}));

TEST(Profile, FileThatIsNotJsonIsRefusedWithItsName) {
    auto path = std::filesystem::temp_directory_path() / "tl_bad_profile.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the profile is read.
    std::ofstream(path) << "{ not json";
    try {
        board::Profile::FromFile(path.string());
        FAIL();
    } catch (const board::ProfileError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
    }
    std::filesystem::remove(path);
}

// Both writes go to the same address, so memory shared between boards would show 2 in both.
TEST(Board, TwoBoardsAreIndependent) {
    auto a = board::Board::MakeDefault();
    auto b = board::Board::MakeDefault();
    a->Memory().Write32(0x1000, 1);
    b->Memory().Write32(0x1000, 2);
    EXPECT_EQ(a->Memory().Read32(0x1000), 1u);
    EXPECT_EQ(b->Memory().Read32(0x1000), 2u);
}

}  // namespace
