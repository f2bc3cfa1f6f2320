// The devices' declared volatile state through the board's own save and load: what a run
// leaves in a device is in the state file as the hardware's numbers, and the next run made
// over the file holds it again (one row per device class); a file written by the earlier
// hand-written savers loads unchanged; a field the file lacks keeps or clears as declared;
// a bad entry is refused naming it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "board/acpi_tables.h"
#include "board/board.h"
#include "board/cmos.h"
#include "board/ddr5_pmic.h"
#include "board/ec_fan_sources.h"
#include "board/embedded_controller.h"
#include "board/hardware_monitor.h"
#include "board/oc_mailbox.h"
#include "board/super_io.h"
#include "board/vrm_controller.h"
#include "board/vrm_rails.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

// A device as one written elsewhere declares its state: a counter the test bumps so that
// the second board of a round trip has something to save.
class Odometer : public board::Device {
  public:
    void Configure(const board::ProfileNode&) override {}
    void Attach(board::Board&) override {}
    std::span<const board::StateField> VolatileFields() const override {
        static constexpr board::StateField kFields[] = {
            board::Field<&Odometer::trips_>("trips", 1000),
        };
        return kFields;
    }
    void Bump() { ++trips_; }

  private:
    uint16_t trips_ = 0;
};
constexpr board::DeviceEntry kOdometer{
    "test_odometer", [] { return std::unique_ptr<board::Device>(new Odometer()); }};

constexpr uint16_t kEc1Data = 0x62;
constexpr uint16_t kEc1Command = 0x66;

// A register write as the host sends it (command 0x91, register, value), each byte given
// time to be taken, so the devices behind EC1's windows see it.
void EcWrite(board::Board& b, uint8_t reg, uint8_t value) {
    const std::pair<uint16_t, uint8_t> bytes[] = {
        {kEc1Command, 0x91}, {kEc1Data, reg}, {kEc1Data, value}};
    for (auto [port, byte] : bytes) {
        b.PortWrite(port, byte, 1);
        b.Clock().SleepMs(1);
    }
}

void PortBytes(board::Board& b, std::initializer_list<std::pair<uint16_t, uint8_t>> writes) {
    for (auto [port, byte] : writes) b.PortWrite(port, byte, 1);
}

uint64_t FacsLockAddress(board::Board& b) {
    return b.Find<board::AcpiTables>()->FacsAddress() + 16;
}

struct RoundTrip {
    const char* device;                            // its key in the state file
    std::function<void(board::Board&)> act;        // what a run does to it
    json saved;                                    // members of its saved object, as written
    std::function<uint64_t(board::Board&)> probe;  // read back on the next board
    uint64_t expected;
};

const RoundTrip kRoundTrips[] = {
    {"acpi", [](board::Board& b) { b.Memory().Write32(FacsLockAddress(b), 3); },
     json{{"global_lock", 3}},
     [](board::Board& b) -> uint64_t { return b.Memory().Read32(FacsLockAddress(b)); }, 3},
    {"cmos", [](board::Board& b) { b.PortWrite(0x70, 0x8E, 1); }, json{{"index", 14}},
     [](board::Board& b) -> uint64_t { return b.Find<board::Cmos>()->Index(); }, 14},
    {"cpu", [](board::Board& b) { b.MsrWrite(0x1A0, 0x1234); },
     json{{"msr", {{"0x1A0", "0x1234"}, {"0xCE", "0x80838F3012800"}}}},
     [](board::Board& b) { return b.MsrRead(0x1A0).value_or(0); }, 0x1234},
    {"ec1",
     [](board::Board& b) {
         b.InspectWrite("ec1", 0x114, 0x33);
         b.InspectWrite("ec1", 0xFF, 1);
     },
     json{{"bank", 1}, {"registers", {{"0x114", "0x33"}, {"0x408", "0xC9"}}}},
     [](board::Board& b) -> uint64_t {
         const auto* ec = b.Find<board::Ec1>();
         return ec->SelectedBank() << 8 | ec->Register(1, 0x14);
     },
     0x133},
    {"ec2", [](board::Board& b) { b.InspectWrite("ec2", 0x30, 0x44); },
     json{{"bank", 0}, {"registers", {{"0x30", "0x44"}}}},
     [](board::Board& b) -> uint64_t { return b.Find<board::Ec2>()->Register(0, 0x30); }, 0x44},
    {"ec_fan_sources",
     [](board::Board& b) {
         EcWrite(b, 0xFF, 0);
         EcWrite(b, 0x43, 1);
         EcWrite(b, 0x44, 0x24);
         EcWrite(b, 0x5A, 1);
     },
     json{{"fan", 1}, {"fans", {{"1", {{"0x44", "0x24"}, {"0x45", "0xFF"}, {"0x5A", "0x1"}}}}}},
     [](board::Board& b) -> uint64_t { return b.Find<board::EcFanSources>()->Register(1, 0x44); },
     0x24},
    {"graphics_frequency", [](board::Board& b) { b.Memory().Write8(0xFEDC5994, 0x1C); },
     json{{"request_ratio", 28}},
     [](board::Board& b) -> uint64_t { return b.Memory().Read8(0xFEDC5994); }, 0x1C},
    {"hardware_monitor",
     [](board::Board& b) {
         PortBytes(b, {{0x295, 0x4E}, {0x296, 0x82}, {0x295, 0x09}, {0x296, 0x80}});
     },
     json{{"bank_select", 0x82},
          {"index", 9},
          {"registers", {{"0x209", "0x80"}, {"0x200", "0x1C"}}}},
     [](board::Board& b) -> uint64_t { return b.PortRead(0x296, 1); }, 0x80},
    {"oc_mailbox",
     [](board::Board& b) {
         b.MsrWrite(0x150, 0x8000001A00000060);  // AVX ratio offset 3
         b.Clock().SleepMs(1);
         b.MsrRead(0x150);
     },
     json{{"avx_offset", 3}, {"running", false}, {"base_clock_khz", 100000}},
     [](board::Board& b) -> uint64_t { return b.Find<board::OcMailbox>()->AvxOffset(); }, 3},
    {"pci", [](board::Board& b) { b.Memory().Write32(0xC0010010, 0xFE000000); },
     json{{"0:2.0", {{"0x0", "0xA7808086"}, {"0x10", "0xFE000000"}}}},
     [](board::Board& b) -> uint64_t { return b.Memory().Read32(0xC0010010); }, 0xFE000000},
    {"pm1a", [](board::Board& b) { b.PortWrite(0x1802, 0x21, 1); },
     json{{"enable", 0x121}, {"status", 0}, {"smi_enable", 0}, {"firmware_owns_lock", false}},
     [](board::Board& b) -> uint64_t { return b.PortRead(0x1802, 2); }, 0x121},
    {"pmic", [](board::Board& b) { b.InspectWrite("pmic", 0x4921, 0x7A); },
     json{{"0x49", {{"0x21", "0x7A"}, {"0x25", "0x78"}}}},
     [](board::Board& b) { return b.InspectRead("pmic", 0x4921).value_or(0); }, 0x7A},
    // Two seconds at 95 W in units of 2^-14 J counted before the new limits took over.
    {"rapl",
     [](board::Board& b) {
         b.Clock().SleepMs(2000);
         b.MsrWrite(0x610, 0x4287E800DC87E8);
     },
     json{{"energy_counter_start", 3112960},
          {"counting_from_us", 2000000},
          {"energy_counter_frozen", false},
          {"package_watts", 95.0}},
     [](board::Board& b) { return b.MsrRead(0x611).value_or(0); }, 3112960},
    {"super_io",
     [](board::Board& b) {
         PortBytes(
             b,
             {{0x2E, 0x87}, {0x2E, 0x87}, {0x2E, 0x07}, {0x2F, 0x09}, {0x2E, 0x30}, {0x2F, 0x01}});
     },
     json{{"key", 2}, {"index", 0x30}, {"registers", {{"0x7", "0x9"}, {"0x930", "0x1"}}}},
     [](board::Board& b) -> uint64_t { return b.PortRead(0x2F, 1); }, 0x01},
    {"vrm",
     [](board::Board& b) {
         EcWrite(b, 0xFF, 4);
         EcWrite(b, 0x02, 1);
         EcWrite(b, 0x29, 2);
         EcWrite(b, 0x2A, 7);
         EcWrite(b, 0xFF, 0);
     },
     json{{"settings", {{"1.2", {7, 0, 0, 0, 0, 0, 0, 0, 0}}}}},
     [](board::Board& b) -> uint64_t { return b.Find<board::VrmController>()->Settings(1, 2)[0]; },
     7},
    {"vrm_rails",
     [](board::Board& b) {
         EcWrite(b, 0xFF, 4);
         EcWrite(b, 0x02, 1);
         EcWrite(b, 0x08, 0xD3);
         EcWrite(b, 0xFF, 2);
         EcWrite(b, 0x50, 0x14);
         EcWrite(b, 0x54, 0xC0);
         EcWrite(b, 0xFF, 0);
     },
     json{{"rail", 1},
          {"channel", 0x14},
          {"rails", {{"1", {{"0x8", "0xD3"}}}}},
          {"aux", {{"0x14", "0xC0"}}}},
     [](board::Board& b) -> uint64_t {
         return b.Find<board::VrmRails>()->RailState(1).registers[8];
     },
     0xD3},
};

class VolatileStateTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeTempDir("tl_volatile_state_"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<board::Board> Next() {
        auto b =
            std::make_unique<board::Board>(board::Profile::Load(json()), std::span(&kOdometer, 1));
        b->LoadState(dir_);
        return b;
    }
    std::filesystem::path StateFile() const {
        return std::filesystem::path(dir_) / board::Board::kVolatileStateFile;
    }
    json Saved() const { return json::parse(std::ifstream(StateFile())); }
    void WriteState(const json& doc) const { std::ofstream(StateFile()) << doc.dump(1); }

    std::string dir_;
};

// Every member of `expected` is in `actual` with the same value.
void ExpectHolds(const json& actual, const json& expected, const std::string& where) {
    const json members = expected.flatten();
    for (auto it = members.begin(); it != members.end(); ++it) {
        const json::json_pointer pointer(it.key());
        ASSERT_TRUE(actual.contains(pointer)) << where << it.key() << " missing in " << actual;
        EXPECT_EQ(actual.at(pointer), it.value()) << where << it.key();
    }
}

TEST_F(VolatileStateTest, EachDeviceClassSavesWhatARunLeftAndTheNextRunHoldsIt) {
    for (const RoundTrip& row : kRoundTrips) {
        SCOPED_TRACE(row.device);
        std::filesystem::remove(StateFile());
        {
            auto first = Next();
            row.act(*first);
            first->SaveState(dir_);
        }
        const json firstSaved = Saved();
        ExpectHolds(firstSaved["devices"][row.device], row.saved, row.device);

        auto second = Next();
        EXPECT_EQ(row.probe(*second), row.expected);
        // Saved again by the next run (which changes only its odometer), every device's
        // object is the one it loaded.
        second->Find<Odometer>()->Bump();
        second->SaveState(dir_);
        json secondSaved = Saved();
        EXPECT_EQ(secondSaved["devices"]["test_odometer"], json({{"trips", 1}}));
        secondSaved["devices"].erase("test_odometer");
        json expectedDevices = firstSaved["devices"];
        expectedDevices.erase("test_odometer");
        EXPECT_EQ(secondSaved["devices"], expectedDevices);
    }
}

// volatile.json of a state folder the tools left before the devices declared their state:
// EC, Super I/O, monitor, mailbox, VRM and fan windows, PCI and MSRs all changed.
json Format1File() {
    std::ifstream in(VOLATILE_STATE_FORMAT1);
    return json::parse(in);
}

TEST_F(VolatileStateTest, AFileOfTheHandWrittenSaversLoadsUnchanged) {
    const json file = Format1File();
    WriteState(file);
    auto b = Next();
    EXPECT_EQ(b->Clock().NowUs(), 3329000u);
    EXPECT_EQ(b->Find<board::Cmos>()->Index(), 0x0E);
    EXPECT_EQ(b->MsrRead(0x1A0), std::optional<uint64_t>(0x850088));
    EXPECT_EQ(b->Find<board::Ec1>()->Register(1, 0x14), 0x33);
    EXPECT_EQ(b->Find<board::Ec2>()->Register(0, 0x30), 0x44);
    EXPECT_EQ(b->Find<board::EcFanSources>()->Register(1, 0x44), 0x24);
    EXPECT_EQ(b->Find<board::HardwareMonitor>()->BankSelect(), 0x81);
    EXPECT_EQ(b->Find<board::HardwareMonitor>()->Register(2, 0x09), 0x80);
    EXPECT_EQ(b->Find<board::SuperIo>()->Register(0x09, 0xE1), 0x80);
    EXPECT_EQ(b->Find<board::SuperIo>()->SelectedLogicalDevice(), 0x07);
    EXPECT_EQ(b->Find<board::OcMailbox>()->AvxOffset(), 3);
    EXPECT_EQ(b->Find<board::OcMailbox>()->FivrData(), 4u);
    EXPECT_EQ(b->Memory().Read8(0xFEDC5994), 0x1C);
    EXPECT_EQ(b->Memory().Read32(0xC0010010), 0xFE000000u);
    EXPECT_EQ(b->InspectRead("pmic", 0x4921), 0x7Au);
    EXPECT_EQ(b->Find<board::VrmRails>()->RailState(0).registers[8], 0xD3);

    // One change later the file is the old one with that change alone.
    b->PortWrite(0x70, 0x0F, 1);
    b->SaveState(dir_);
    json expected = file;
    expected["devices"]["cmos"]["index"] = 15;
    expected["devices"]["test_odometer"] = {{"trips", 0}};
    EXPECT_EQ(Saved(), expected);
}

// A field the file does not name: the monitor's bank select and index and the Super I/O key
// are lost (0), the graphics request and the RAPL counter keep their power-on values.
TEST_F(VolatileStateTest, AMissingFieldKeepsOrClearsAsDeclared) {
    WriteState({{"format", 1},
                {"devices",
                 {{"hardware_monitor", json::object()},
                  {"super_io", {{"registers", json::object()}}},
                  {"graphics_frequency", json::object()},
                  {"rapl", {{"energy_counter_start", 77}}}}}});
    auto b = Next();
    EXPECT_EQ(b->Find<board::HardwareMonitor>()->BankSelect(), 0);
    EXPECT_EQ(b->Find<board::HardwareMonitor>()->Register(2, 0x00), 0);
    EXPECT_FALSE(b->Find<board::SuperIo>()->InConfigMode());
    EXPECT_EQ(b->Find<board::SuperIo>()->Register(0, 0x28), 0);
    EXPECT_EQ(b->Memory().Read8(0xFEDC5994), 0xFF);
    EXPECT_EQ(b->MsrRead(0x611), std::optional<uint64_t>(77));
}

TEST_F(VolatileStateTest, AnEntryOutOfRangeIsRefusedNamingIt) {
    const std::pair<json, const char*> cases[] = {
        {{{"super_io", {{"key", 3}}}}, "super_io.key"},
        {{{"hardware_monitor", {{"bank_select", 256}}}}, "hardware_monitor.bank_select"},
        {{{"rapl", {{"package_watts", 4096}}}}, "rapl.package_watts': expected 0 to 4095"},
        {{{"rapl", {{"energy_counter_frozen", 1}}}}, "rapl.energy_counter_frozen"},
        {{{"oc_mailbox", {{"register", "0x1FFFFFFFFFFFFFFFF"}}}}, "oc_mailbox.register"},
        {{{"ec1", {{"registers", {{"0x10000", "0x1"}}}}}}, "ec1.registers.0x10000"},
        {{{"hardware_monitor", {{"registers", {{"0x1000", "0x1"}}}}}},
         "hardware_monitor.registers.0x1000"},
        {{{"ec2", {{"registers", {{"0x20", "0x100"}}}}}}, "ec2.registers.0x20"},
    };
    for (const auto& [devices, named] : cases) {
        WriteState({{"format", 1}, {"devices", devices}});
        try {
            Next();
            ADD_FAILURE() << devices << " accepted";
        } catch (const board::ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
    }
}

}  // namespace
