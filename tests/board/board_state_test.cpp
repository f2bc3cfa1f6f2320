// A board that stays powered between runs: what one board left in its registers is what the
// next board made over the same state folder reads, until a power cycle; files of a run that
// changed nothing stay as they were; a bad volatile-state file is refused naming the entry.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "board/acpi_tables.h"
#include "board/board.h"
#include "board/cmos.h"
#include "board/pci_config.h"
#include "board/spi_flash.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

constexpr uint32_t kMsrIndex = 0x1A0;  // IA32_MISC_ENABLE: a plain register of the profile
// What the register reads on a board that took over no volatile state; it differs from the values
// the tests write.
constexpr uint64_t kMsrPowerOn = 0x850089;

// A device as one written elsewhere adopts the volatile-state API: a latch that holds a
// value while powered, and counts the power cycles it has seen (a non-volatile counter).
class PowerLatch : public board::Device, public board::PortDevice {
  public:
    static constexpr uint16_t kPort = 0x6F0;
    void Configure(const board::ProfileNode&) override {}
    void Attach(board::Board& board) override {
        board.Ports().Claim(kPort, kPort + 1, this, "test latch");
    }
    void LoadState(const std::filesystem::path& dir) override {
        if (std::filesystem::exists(dir / "latch-cycles"))
            cycles_ = static_cast<uint8_t>(board::ReadWholeFile(dir / "latch-cycles").at(0));
    }
    void SaveState(const std::filesystem::path& dir) const override {
        board::WriteFileIfChanged(dir / "latch-cycles", &cycles_, 1);
    }
    std::span<const board::StateField> VolatileFields() const override {
        static constexpr board::StateField kFields[] = {
            board::Field<&PowerLatch::latch_>("latch", 0xFF, board::Missing::Zero),
        };
        return kFields;
    }
    void PowerCycle() override { ++cycles_; }
    // kPort: the latch; kPort + 1: power cycles seen.
    uint32_t PortRead(uint16_t port, uint32_t) override { return port == kPort ? latch_ : cycles_; }
    void PortWrite(uint16_t, uint32_t value, uint32_t, const board::SmiRegisters&) override {
        latch_ = static_cast<uint8_t>(value);
    }

  private:
    uint8_t latch_ = 0;
    uint8_t cycles_ = 0;
};
constexpr board::DeviceEntry kPowerLatch{
    "test_power_latch", [] { return std::unique_ptr<board::Device>(new PowerLatch()); }};

class BoardStateTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeTempDir("tl_board_state_"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A new board over the folder, as the next tool run makes it.
    std::unique_ptr<board::Board> Next(bool powered = true) {
        auto board = std::make_unique<board::Board>(board::Profile::Load(json()),
                                                    std::span(&kPowerLatch, 1));
        board->LoadState(dir_, powered);
        return board;
    }
    std::filesystem::path Path(const char* file) const {
        return std::filesystem::path(dir_) / file;
    }
    ino_t Inode(const char* file) const {
        struct stat st {};
        return ::stat(Path(file).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    void WriteVolatile(const std::string& text) const {
        std::ofstream(Path(board::Board::kVolatileStateFile)) << text;
    }

    std::string dir_;
};

// Reads the global lock word at offset 16 of the FACS, where bit 1 means owned; the value 2 is
// therefore a held lock with no waiter.
uint64_t FacsLock(board::Board& b) {
    auto* acpi = b.Find<board::AcpiTables>();
    return b.Memory().Read32(acpi->FacsAddress() + 16);
}

// The first board is destroyed at the end of its block, so whatever the second one reads can only
// have come through the folder.
TEST_F(BoardStateTest, RegistersWrittenInOneRunAreReadInTheNext) {
    const uint64_t smbusBase = board::PciConfigAddress(0, 31, 4, 0x20);
    {
        auto first = Next();
        first->MsrWrite(kMsrIndex, 0x1234);
        first->PortWrite(board::Cmos::kIndexPort, 0x0E, 1);  // index latch only
        first->PortWrite(PowerLatch::kPort, 0x5A, 1);
        first->Memory().Write32(smbusBase, 0xEF81);
        auto* acpi = first->Find<board::AcpiTables>();
        first->Memory().Write32(acpi->FacsAddress() + 16, 2);  // lock owned
        first->Clock().SleepMs(1500);
        first->SaveState(dir_);
    }
    auto second = Next();
    EXPECT_EQ(second->MsrRead(kMsrIndex), 0x1234u);
    EXPECT_EQ(second->PortRead(PowerLatch::kPort, 1), 0x5Au);
    EXPECT_EQ(second->Find<board::Cmos>()->Index(), 0x0E);
    EXPECT_EQ(second->Memory().Read32(smbusBase), 0xEF81u);
    EXPECT_EQ(FacsLock(*second), 2u);
    // The virtual clock goes on from the 1500 ms slept in the first run instead of starting at 0.
    EXPECT_EQ(second->Clock().NowMs(), 1500u);
}

// Three runs over one folder: the first leaves values, the second cycles the power and saves, and
// the third shows what was left.
TEST_F(BoardStateTest, PowerCycleDropsVolatileStateKeepsNonVolatileAndRunsTheHooks) {
    {
        auto first = Next();
        first->MsrWrite(kMsrIndex, 0x1234);
        first->PortWrite(PowerLatch::kPort, 0x5A, 1);
        // The index port selects the byte that the data port then writes, so this order puts 0xA5
        // into byte 0x40.
        first->PortWrite(board::Cmos::kIndexPort, 0x40, 1);
        first->PortWrite(board::Cmos::kDataPort, 0xA5, 1);  // battery-backed byte
        first->SaveState(dir_);
    }
    {
        auto cycled = Next(false);
        cycled->PowerCycle();
        cycled->SaveState(dir_);
    }
    auto after = Next();
    EXPECT_EQ(after->MsrRead(kMsrIndex), kMsrPowerOn);
    EXPECT_EQ(after->PortRead(PowerLatch::kPort, 1), 0u);
    // The first run saved 0, the second loaded it, added one and saved 1. A hook that ran twice,
    // or a count that was not saved, would show here.
    EXPECT_EQ(after->PortRead(PowerLatch::kPort + 1, 1), 1u) << "one power cycle";
    EXPECT_EQ(after->Find<board::Cmos>()->Index(), 0);
    EXPECT_EQ(after->Find<board::Cmos>()->Byte(0x40), 0xA5);
    EXPECT_EQ(after->Clock().NowMs(), 0u);
}

TEST_F(BoardStateTest, ARunThatChangesNothingRewritesNoFile) {
    {
        auto first = Next();
        first->MsrWrite(kMsrIndex, 0x1234);
        first->SaveState(dir_);
    }
    // The order matters: before[0] and before[1] are used below for the volatile state and the
    // CMOS file.
    const char* files[] = {board::Board::kVolatileStateFile, board::Cmos::kStateFile,
                           "variables.json", "latch-cycles"};
    std::vector<ino_t> before;
    for (const char* f : files) before.push_back(Inode(f));
    {
        auto reader = Next();
        reader->MsrRead(kMsrIndex);
        // The volatile file carries the clock as well, so a plain comparison of its contents would
        // see a difference here.
        reader->Clock().SleepMs(100);  // time alone is no change
        reader->SaveState(dir_);
    }
    for (size_t i = 0; i < std::size(files); ++i) {
        // A missing file gives 0 both times and would pass as unchanged, hence this check first.
        EXPECT_NE(before[i], 0u) << files[i];
        EXPECT_EQ(Inode(files[i]), before[i]) << files[i] << " rewritten";
    }
    auto writer = Next();
    writer->MsrWrite(kMsrIndex, 0x99);
    writer->SaveState(dir_);
    // The counterpart: a changed register replaces the volatile file, while the CMOS file stays
    // untouched.
    EXPECT_NE(Inode(board::Board::kVolatileStateFile), before[0]);
    EXPECT_EQ(Inode(board::Cmos::kStateFile), before[1]);
}

// Covers wrong types, ranges and names. The index 128 is one past 0x7F and 4294967296 is one past
// the largest 32-bit value. The key 416 is 0x1A0 in decimal, so that entry gives the same MSR
// twice and the error names the whole list. Text that is cut off has no entry to name, only the
// file.
TEST_F(BoardStateTest, ABadVolatileFileIsRefusedNamingTheEntry) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"format": 2, "devices": {}})", "format"},
        {R"({"format": 1, "devices": {"cpu": {"msr": {"0x1A0": "12z"}}}})", "cpu.msr.0x1A0"},
        {R"({"format": 1, "devices": {"cpu": {"msr": {"0x1A0": 1e300}}}})", "cpu.msr.0x1A0"},
        {R"({"format": 1, "devices": {"cpu": {"msr": {"0x1A0": -1}}}})", "cpu.msr.0x1A0"},
        {R"({"format": 1, "devices": {"cpu": {"msr": {"0x1A0": 1, "416": 2}}}})", "cpu.msr"},
        {R"({"format": 1, "devices": {"cmos": {"index": 128}}})", "cmos.index"},
        {R"({"format": 1, "devices": {"acpi": {"global_lock": 4294967296}}})", "acpi.global_lock"},
        {R"({"format": 1, "devices": {"no_device": {}}})", "devices.no_device"},
        {R"({"format": 1, "devices": {"cpu": {"msr": {}, "extra": 1}}})", "cpu.extra"},
        {R"({"format": 1, "clock_us": "soon"})", "clock_us"},
        {R"([1, 2])", "not a JSON object"},
        {R"({"format": 1, )", "volatile.json"},
    };
    for (const auto& [text, named] : cases) {
        WriteVolatile(text);
        try {
            Next();
            ADD_FAILURE() << text << " accepted";
        } catch (const board::ProfileError& e) {
            const std::string message = e.what();
            // The file name is required in each message, besides the entry.
            EXPECT_NE(message.find("volatile.json"), std::string::npos) << message;
            EXPECT_NE(message.find(named), std::string::npos) << message;
        }
    }
}

// The chip is non-volatile per operation: what was programmed is in flash.bin at once, with
// no save at the end of the run (a run killed half-way keeps it).
TEST_F(BoardStateTest, AProgrammedBlockIsInTheStateFileBeforeAnySave) {
    constexpr uint32_t kBlock = 0x1400000;
    const std::vector<uint8_t> data(0x1000, 0x5A);
    {
        auto first = Next();
        auto* flash = first->Find<board::SpiFlash>();
        flash->EraseBlock(kBlock);
        ASSERT_TRUE(std::filesystem::exists(Path(board::SpiFlash::kStateFile)));
        flash->Program(kBlock, data);
        auto onDisk = board::ReadWholeFile(Path(board::SpiFlash::kStateFile));
        ASSERT_EQ(onDisk.size(), board::kFlashSize);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), onDisk.begin() + kBlock));
        flash->EraseBlock(kBlock + 0x1000);
    }
    auto next = Next();
    auto* flash = next->Find<board::SpiFlash>();
    EXPECT_EQ(flash->Read(kBlock, 0x1000), data);
    EXPECT_EQ(flash->Read(kBlock + 0x1000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
}

TEST_F(BoardStateTest, RegistersOfADeviceAreInspectedAndPokedWithoutTheBus) {
    auto b = Next();
    b->PortWrite(board::Cmos::kIndexPort, 0x22, 1);
    // Drops the entry of the port write above, so that an empty log below speaks for the
    // inspection calls alone.
    b->Log().Clear();
    ASSERT_TRUE(b->InspectWrite("cmos", 0x40, 0x7E));
    EXPECT_EQ(b->InspectRead("cmos", 0x40), 0x7Eu);
    EXPECT_EQ(b->Find<board::Cmos>()->Index(), 0x22) << "the index latch is not used";
    EXPECT_TRUE(b->Log().Entries().empty());
    // Refusals come back as an empty result, not an exception: 0x80 is past the last CMOS byte,
    // 0x100 does not fit in a byte, and no device is called ec9.
    EXPECT_FALSE(b->InspectRead("cmos", 0x80));
    EXPECT_FALSE(b->InspectWrite("cmos", 0x40, 0x100));
    EXPECT_FALSE(b->InspectRead("ec9", 0));
}

}  // namespace
