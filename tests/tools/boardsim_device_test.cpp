// boardsim's debugging commands over a state folder, each a new process: registers poked in
// one run are read in the next while the board stays powered, a power cycle returns them to
// the profile's values, and the ACPI tables it dumps disassemble cleanly with iasl.
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// With configuration space mapped from 0xC0000000, device 31 adds 31 << 15 = 0xF8000, function 4
// adds 4 << 12 = 0x4000 and the register 0x20, which gives 0xC00FC020.
constexpr const char* kSmbusBaseRegister = "0xC00FC020";  // PCI 0:31.4 offset 0x20

// Each test gets its own state folder, filled by "init". Since each command runs as a separate
// process, a value written by one command reaches the next only through that folder.
class BoardsimDevices : public ::testing::Test {
  protected:
    // A failed assertion here skips the test body, so no test runs against a half-made folder;
    // TearDown still removes it.
    void SetUp() override {
        dir_ = testing_support::MakeTempDir("tl_devices_");
        ASSERT_EQ(Boardsim("init").exitCode, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The folder is quoted here but the arguments are spliced in as they are, so one string can
    // hold several words and a caller has to quote its own paths.
    ToolRun Boardsim(const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    // For commands that must succeed. It uses EXPECT because ASSERT cannot return from a function
    // with a result; after a failure the test goes on with whatever was printed. Tests that expect
    // a refusal call Boardsim directly.
    std::string Out(const std::string& arguments) {
        auto run = Boardsim(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments << ": " << run.err;
        return run.out;
    }
    std::string dir_;
};

TEST_F(BoardsimDevices, PokedRegistersStayUntilThePowerCycle) {
    const std::string msrPowerOn = Out("msr read 0x1A0");
    EXPECT_EQ(msrPowerOn, "0x0000000000850089\n");
    const std::string smbusPowerOn = Out(std::string("mem read --size 4 ") + kSmbusBaseRegister);

    Out("msr write 0x1A0 0x123456789ABCDEF0");
    Out(std::string("mem write --size 4 ") + kSmbusBaseRegister + " 0xEF81");
    // Port 0x70 selects the byte that port 0x71 then accesses, so the index has to be written
    // first. The last of these writes leaves 0x41 selected for the read through 0x71 further down.
    Out("port write 0x70 0x40");  // CMOS index latch
    Out("port write 0x71 0xA5");  // battery-backed byte 0x40
    Out("port write 0x70 0x41");

    EXPECT_EQ(Out("msr read 0x1A0"), "0x123456789ABCDEF0\n");
    EXPECT_EQ(Out(std::string("mem read --size 4 ") + kSmbusBaseRegister), "0x0000EF81\n");
    EXPECT_EQ(Out("reg read cmos 0x40"), "0xA5\n");
    // This write names the register directly and leaves the latch alone. Reading 0x3C through port
    // 0x71 then shows that both routes reach the same byte and that the latch outlived several
    // processes.
    Out("reg write cmos 0x41 0x3C");
    EXPECT_EQ(Out("port read 0x71"), "0x3C\n") << "the index latch kept 0x41";

    EXPECT_EQ(Out("power-cycle"), "power-cycled " + dir_ + "\n");
    EXPECT_EQ(Out("msr read 0x1A0"), msrPowerOn);
    EXPECT_EQ(Out(std::string("mem read --size 4 ") + kSmbusBaseRegister), smbusPowerOn);
    EXPECT_EQ(Out("reg read cmos 0x40"), "0xA5\n") << "CMOS is battery-backed";
    // The index is selected again, so this check depends on byte 0x41 surviving the power cycle
    // and not on the latch surviving it.
    Out("port write 0x70 0x41");
    EXPECT_EQ(Out("port read 0x71"), "0x3C\n");
}

TEST_F(BoardsimDevices, EcRegistersKeepTheirValuesUntilThePowerCycle) {
    const std::string powerOn = Out("ec read 1 0x14 --bank 1");
    Out("ec write 1 0x14 0x5A --bank 1");
    Out("ec write 2 0x20 0x33");
    EXPECT_EQ(Out("ec read 1 0x14 --bank 1"), "0x5A\n");
    // The flat register space puts the bank above the 8-bit register number: bank 1, register 0x14
    // is 1 * 0x100 + 0x14 = 0x114.
    EXPECT_EQ(Out("reg read ec1 0x114"), "0x5A\n");
    EXPECT_EQ(Out("ec read 2 0x20"), "0x33\n");
    Out("power-cycle");
    EXPECT_EQ(Out("ec read 1 0x14 --bank 1"), powerOn);
}

// inspect shows what earlier runs left in every kind of state (a PMIC register, an MSR, a CMOS
// byte, a variable field) and changes nothing: the folder's files are the same after it.
TEST_F(BoardsimDevices, InspectShowsTheWholeBoardAndChangesNothing) {
    // The address joins the device and its register: 0x49 and 0x21. In the value, bits 7:1 are the
    // setting: 0x7A >> 1 = 61, so 800 + 5 * 61 = 1105 mV.
    Out("reg write pmic 0x4921 0x7A");  // DIMM PMIC 0x49, VDD setting
    Out("msr write 0x1AD 0x3A3A3A3A3A3A3A3B");
    Out("reg write cmos 0x40 0xA5");
    // The last three numbers are offset 2, size 1 and value 1, which is why byte 2 of the
    // variable's data is expected to be "01" below.
    Out("var set Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 2 1 1");
    // Maps file name to contents, so the comparison catches added, removed and changed files and
    // does not depend on the directory's order.
    auto files = [&] {
        std::map<std::string, std::string> contents;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            contents[entry.path().filename().string()] =
                testing_support::ReadText(entry.path().string());
        return contents;
    };
    // Taken after the writes above and right before inspect, so a difference can only come from
    // inspect itself.
    const auto before = files();
    const nlohmann::json doc = nlohmann::json::parse(Out("inspect --json"));
    EXPECT_EQ(files(), before);

    EXPECT_EQ(doc["devices"]["pmic"]["0x49"]["0x21"], "0x7A");
    EXPECT_EQ(doc["devices"]["cpu"]["msr"]["0x1AD"], "0x3A3A3A3A3A3A3A3B");
    // The CMOS image is a hex string with two digits per byte, so byte 0x40 starts at character
    // 128.
    EXPECT_EQ(doc["cmos"].get<std::string>().substr(2 * 0x40, 2), "A5");
    // Without this flag the loop would pass without checking anything if the variable were absent.
    bool found = false;
    for (const auto& variable : doc["variables"]) {
        if (variable["name"] != "Setup")
            continue;
        found = true;
        EXPECT_EQ(variable["data"].get<std::string>().substr(2 * 2, 2), "01");
    }
    EXPECT_TRUE(found) << "no Setup variable in " << doc["variables"].dump();
}

TEST_F(BoardsimDevices, MemoryDumpShowsTheRsdp) {
    // "RSD PTR ", checksum, "KELT  ", revision 2, the RSDT address.
    EXPECT_EQ(Out("mem read 0xF05B0 --length 20"),
              "0x000F05B0: 52 53 44 20 50 54 52 20 40 4B 45 4C 54 20 20 02\n"
              "0x000F05C0: 00 00 F0 3F\n");
    // The same four bytes as the dump's second row, 00 00 F0 3F, read as one little-endian number.
    EXPECT_EQ(Out("mem read 0xF05C0 --size 4"), "0x3FF00000\n");
}

TEST_F(BoardsimDevices, BadRequestsAreRefusedWithExit2AndTheReason) {
    // The cases cover malformed numbers, values just past a limit, unsupported sizes, unmapped
    // addresses and unknown registers. Each reason is matched as a substring, so text around it
    // may change freely.
    const std::pair<const char*, const char*> cases[] = {
        {"msr read 0xZZ", "MSR \"0xZZ\" is not a number"},
        {"msr read 0x100000000", "MSR \"0x100000000\" is above 0xFFFFFFFF"},
        {"port write 0x80 0x100", "VALUE \"0x100\" is above 0xFF"},
        {"port read 0x80 --size 2", "--size 2: expected one of 1, 4"},
        {"mem read 0x50000000 --size 8", "is not memory or a device register"},
        {"mem read 0 --length 0x200000", "--length \"0x200000\" is above 0x100000"},
        {"reg read cmos 0x80", "no register 0x80 in space \"cmos\""},
        {"reg write cmos 0x10 0x100", "VALUE 0x100 does not fit register 0x10 of \"cmos\""},
        {"ec read 3 0x14", "no register 0x14 in space \"ec3\""},
        {"ec write 1 0x14 0x100", "VALUE 0x100 does not fit register 0x14 of \"ec1\""},
        {"ec read 1 0x100", "REG \"0x100\" is above 0xFF"},
    };
    for (const auto& [arguments, reason] : cases) {
        auto run = Boardsim(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_NE(run.err.find(reason), std::string::npos) << arguments << ": " << run.err;
        // Exactly one newline means the reason is a single line, with no usage text or second
        // message after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// Every description table disassembles, and the disassembly compiles again, without an
// error, warning or bad checksum; the RSDP (revision 2, 36 bytes, no description header,
// which iasl does not take) sums to zero over its first 20 bytes and over all 36.
TEST_F(BoardsimDevices, AcpiTablesDumpedDisassembleCleanly) {
    // Inside the state folder, so TearDown also removes the tables and everything iasl writes
    // beside them.
    const std::string out = dir_ + "/acpi";
    auto run = Boardsim("acpi dump '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(std::system("command -v iasl >/dev/null"), 0)
        << "iasl not found: scripts/install-deps installs acpica-tools";
    std::vector<std::string> tables;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        tables.push_back(entry.path().filename().string());
    // Directory iteration has no defined order. The list is also complete before iasl runs, so its
    // output files never count as tables.
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables,
              (std::vector<std::string>{"apic.dat", "dsdt.dat", "facp.dat", "facs.dat", "hpet.dat",
                                        "mcfg.dat", "rsdp.dat", "rsdt.dat", "xsdt.dat"}));
    // The cast keeps bytes from 0x80 up positive where char is signed, so the result stays within
    // 0 to 255. The length must not exceed the string's size.
    const auto sum = [](const std::string& bytes, size_t length) {
        return std::accumulate(bytes.begin(), bytes.begin() + static_cast<long>(length), 0,
                               [](int total, char c) { return total + static_cast<uint8_t>(c); }) %
               256;
    };
    for (const auto& table : tables) {
        const std::string path = out + "/" + table;
        if (table == "rsdp.dat") {
            const std::string bytes = testing_support::ReadText(path);
            // Fatal on a mismatch, because the revision byte and both sums below read up to byte
            // 36.
            ASSERT_EQ(bytes.size(), 36u);
            EXPECT_EQ(bytes.substr(0, 8), "RSD PTR ");
            EXPECT_EQ(bytes[15], 2) << "revision";
            EXPECT_EQ(sum(bytes, 20), 0);
            EXPECT_EQ(sum(bytes, 36), 0);
            continue;
        }
        const std::string name = table.substr(0, 4);
        auto iasl = RunTool("iasl", "-p '" + out + "/" + name + "' -d '" + path + "'");
        const std::string listing = testing_support::ReadText(out + "/" + name + ".dsl");
        // The second run takes the first one's .dsl as its source; the "_again" prefix keeps its
        // output apart from the first run's files.
        auto again =
            RunTool("iasl", "-p '" + out + "/" + name + "_again' '" + out + "/" + name + ".dsl'");
        // The listing is searched too, because iasl can note a problem such as a bad checksum
        // inside the disassembly and still exit with 0.
        const std::string all = iasl.out + iasl.err + listing;
        EXPECT_EQ(iasl.exitCode, 0) << table << ": " << all;
        for (const char* bad : {"Error", "Warning", "Incorrect checksum", "invalid"})
            EXPECT_EQ(all.find(bad), std::string::npos) << table << ": " << bad << "\n" << all;
        EXPECT_EQ(again.exitCode, 0) << table << ": " << again.out << again.err;
        // Stricter than the exit code, since a compilation with warnings or remarks can still
        // succeed.
        EXPECT_NE((again.out + again.err).find("0 Errors, 0 Warnings, 0 Remarks"),
                  std::string::npos)
            << table << ": " << again.out << again.err;
        if (table != "facs.dat") {  // the FACS has no description header
            EXPECT_NE(listing.find("Q880GYRE"), std::string::npos) << table;
        }
    }
    // A desktop board; each I/O block also as a generic address of the same port.
    const std::string fadt = testing_support::ReadText(out + "/facp.dsl");
    EXPECT_NE(fadt.find("PM Profile : 01 [Desktop]"), std::string::npos) << fadt;
    // Sixteen digits match only the 64-bit generic addresses; the older 32-bit fields print eight
    // digits and cannot satisfy this search.
    for (const char* address :
         {"0000000000001800", "0000000000001804", "0000000000001808", "0000000000001860"}) {
        EXPECT_NE(fadt.find(std::string("Address : ") + address), std::string::npos) << address;
    }
    const std::string xsdt = testing_support::ReadText(out + "/xsdt.dsl");
    // The first entry lies 0x200 above the RSDT address 0x3FF00000 that the RSDP holds in the
    // memory dump test.
    EXPECT_NE(xsdt.find("ACPI Table Address   0 : 000000003FF00200"), std::string::npos) << xsdt;
    const std::string dsdt = testing_support::ReadText(out + "/dsdt.dsl");
    EXPECT_NE(dsdt.find("Name (RAMB, 0x3FE00000)"), std::string::npos) << dsdt;
}

}  // namespace
