// fwflash / fwflash32 as their users run them, on capsules made for the simulated board.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/capsule_builder.h"
#include "board/spi_flash.h"
#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

// Runs the flashing tool as a child process and judges it by exit code, output streams, the SMIs
// in its hardware log and the flash image it reads back. The fixture wraps the default board's
// running image into capsules, sound or with one chosen defect, and writes them to a temporary
// folder. Validation tests look at refusal codes and SMI counts. Update tests chain validate,
// update and read over one state folder, where the order matters because each run starts from what
// the previous one stored.
ToolRun Fwflash(const std::string& arguments) {
    return RunTool(FWFLASH_TOOL, arguments);
}

class FwflashTool : public testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeTempDir("fwflash_"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A state folder holding a fresh default board, as boardsim init makes it.
    std::string NewState() {
        const std::string state = dir_ + "/state";
        board::Board::MakeDefault()->InitState(state);
        return state;
    }

    // The default board's running image and a capsule of it, written to a file.
    static const std::vector<uint8_t>& RunningImage() {
        // Reading the flash out of a new board happens once per test process; later calls share
        // the result. It is handed out as const, so a test that needs different bytes has to work
        // on a copy.
        static std::vector<uint8_t> image =
            board::Board::MakeDefault()->Find<board::SpiFlash>()->ReadAll();
        return image;
    }
    static board::FlashImageSettings Settings() {
        return board::Board::MakeDefault()->Find<board::SpiFlash>()->ImageSettings();
    }
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path reaches a child process.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The payload is the running image itself, so a capsule made with CapsuleDefect::None brings
    // no new firmware contents.
    std::string Capsule(const std::string& name, board::CapsuleDefect defect) {
        return WriteFile(name,
                         board::WrapFlashImage(RunningImage(), board::BuiltInCapsuleKey(), defect));
    }
    // Expects one JSON document per line. A malformed line makes parse throw, which fails the test
    // instead of silently lowering a count.
    std::vector<json> HwLog(const std::string& path) {
        std::vector<json> out;
        std::istringstream lines(ReadText(path));
        std::string line;
        while (std::getline(lines, line)) out.push_back(json::parse(line));
        return out;
    }
    // Values are compared as text, so the caller must spell them as the log does, such as "0x1E".
    // The operator[] of a const json needs the key to exist, so the order of the && matters:
    // "value" is looked up for smi entries alone.
    static size_t CountSmi(const std::vector<json>& log, const char* value) {
        size_t n = 0;
        for (const auto& e : log)
            if (e["op"] == "smi" && e["value"] == value)
                ++n;
        return n;
    }
    std::string dir_;
};

TEST_F(FwflashTool, InfoShowsEveryDataExportWithItsInitialValue) {
    auto run = Fwflash("info --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    const json expected = {
        {"KLFX_mb", "Norvik-Q880-BUILDER-NETX"},
        {"KLFX_customer", "KELT"},
        {"KLFX_major_version", "99"},
        {"KLFX_minor_version", "10"},
        {"KLFX_flash_size", "0x02000000"},
        {"KLFX_date", "04/23/2026"},
        {"KLFX_caller_id", "0xFFFFFFFF"},
        {"KLFX_Model_String", "Norvik Q880-BUILDER NETX"},
        {"KLFX_systemflag", "0x00000006"},
        {"KLFX_pmbase", "0x00001800"},
        {"KLFX_A_S5_Pkg", "0x00000007"},
        {"KLFX_logo", "0x00000001"},
        {"KLFX_product", "0x00"},
        {"KLFX_boot_block_version", "0x00000000"},
        {"KLFX_hardware_compatible_version", "0x00000000"},
        {"KLFX_block_count", "0x00000000"},
        {"KLFX_message", ""},
    };
    // Every export, by its name, in the order the plug-in's table gives them.
    json exports = json::object();
    for (const auto& entry : doc["exports"])
        exports[entry["name"].get<std::string>()] = entry["value"];
    EXPECT_EQ(exports, expected);
    EXPECT_EQ(doc["exports"].size(), 17u);
    EXPECT_EQ(doc["interface_version"], 4);
    auto text = Fwflash("info");
    ASSERT_EQ(text.exitCode, 0);
    for (const auto& [name, value] : expected.items())
        EXPECT_NE(text.out.find(name), std::string::npos) << name;
}

TEST_F(FwflashTool, BrokenCapsulesAreRefusedWithCodeAndMessage) {
    const char* cap = "The file format is not correct. Ensure that the filename extension is .CAP.";
    // The defects fall into three results: a wrong GUID, header size or image offset share one
    // code and this message, while a wrong image size and failed integrity each have their own.
    struct Case {
        board::CapsuleDefect defect;
        const char* result;
        const char* message;
    } cases[] = {
        {board::CapsuleDefect::WrongGuid, "0x80001000", cap},
        {board::CapsuleDefect::HeaderSize, "0x80001000", cap},
        {board::CapsuleDefect::ImageSize, "0x80001001", "Failed to securely load BIOS."},
        {board::CapsuleDefect::ImageOffset, "0x80001000", cap},
        {board::CapsuleDefect::Integrity, "0x80001002", "Security verification failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const std::string path = Capsule("broken.cap", c.defect);
        auto run = Fwflash("validate --json '" + path + "'");
        // A capsule refused during validation exits with 1. Exit code 2 appears in the tests below
        // where the tool turns the request down itself.
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc["result"], c.result);
        EXPECT_EQ(doc["message"], c.message);
        // The code also has to reach stderr in --json mode, while stdout stays a single parseable
        // document.
        EXPECT_NE(run.err.find(c.result), std::string::npos) << run.err;
    }
}

TEST_F(FwflashTool, PolicyOffReportsSecurityServicesUnavailable) {
    const std::string profile = dir_ + "/board.json";
    std::ofstream(profile) << R"({"secure_flash": {"policy": [1, 0]}})";
    // The capsule has no defect, so the refusal can come only from the policy in the profile.
    const std::string path = Capsule("good.cap", board::CapsuleDefect::None);
    auto run = Fwflash("--board '" + profile + "' validate '" + path + "'");
    EXPECT_EQ(run.exitCode, 1);
    // The code is the same as for a capsule with broken integrity; the message on stdout is what
    // tells the two apart.
    EXPECT_NE(run.err.find("0x80001002"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Image integrity check failed."), std::string::npos) << run.out;
}

TEST_F(FwflashTool, ValidationLogShowsOneQuery513UploadsAndTheClassesVerification) {
    const std::string path = Capsule("good.cap", board::CapsuleDefect::None);
    // The capsule is the same in each case, so the caller id alone decides whether a verification
    // request is made. All three ids still validate successfully.
    struct Case {
        const char* caller;
        size_t verifications;
    } cases[] = {{"0x0102", 1}, {"0x0101", 0}, {"0x2101", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        // The path is the same for each caller, so the exact counts below hold only if a run
        // starts its log afresh. An appended log would show two 0x1E requests in the second round.
        const std::string log = dir_ + "/hw.jsonl";
        auto run = Fwflash(std::string("--caller-id ") + c.caller + " --hw-log '" + log +
                           "' validate '" + path + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("block count 4565"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Image validation sucessfully completed. "), std::string::npos);
        const auto entries = HwLog(log);
        EXPECT_EQ(CountSmi(entries, "0x1E"), 1u);
        EXPECT_EQ(CountSmi(entries, "0x1D"), 513u);
        EXPECT_EQ(CountSmi(entries, "0x1F"), c.verifications);
    }
    // This is the value the info test shows as the initial KLFX_caller_id. Passed explicitly, it
    // is refused even with a sound capsule.
    auto refused = Fwflash("--caller-id 0xFFFFFFFF validate '" + path + "'");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("0x80000022"), std::string::npos);
}

TEST_F(FwflashTool, ShortCapsuleIsRefusedBeforeThePlugInSeesIt) {
    std::vector<uint8_t> capsule =
        board::WrapFlashImage(RunningImage(), board::BuiltInCapsuleKey());
    // One missing byte is enough to make the file length disagree with the size recorded in the
    // header.
    capsule.resize(capsule.size() - 1);
    const std::string path = WriteFile("short.cap", capsule);
    const std::string log = dir_ + "/hw.jsonl";
    auto run = Fwflash("--hw-log '" + log + "' validate '" + path + "'");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("header says"), std::string::npos) << run.err;
    // Zero requests of this kind, against exactly one in a normal validation, show that the tool
    // stopped before the exchange with the firmware began.
    EXPECT_EQ(CountSmi(HwLog(log), "0x1E"), 0u);
    // Three bytes cannot hold a header, so this covers a file from which no size can be read.
    auto tiny = Fwflash("validate '" + WriteFile("tiny.cap", {1, 2, 3}) + "'");
    EXPECT_EQ(tiny.exitCode, 2);
    auto missing = Fwflash("validate '" + dir_ + "/none.cap'");
    EXPECT_EQ(missing.exitCode, 2);
}

TEST_F(FwflashTool, CapsulesThatAreNoCapsuleFilesAreRefusedBeforeTheyAreRead) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/folder.cap");
    const std::string fifo = dir_ + "/fifo.cap";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> oversize =
        board::WrapFlashImage(RunningImage(), board::BuiltInCapsuleKey());
    oversize.resize(oversize.size() + 0x10001);
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"folder", dir_ + "/folder.cap", "is not a regular file"},
        {"pipe", fifo, "is not a regular file"},
        {"endless device", "/dev/zero", "is not a regular file"},
        {"missing", dir_ + "/none.cap", "no such file"},
        {"larger than its header says", WriteFile("big.cap", oversize), "to spare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* command : {"validate", "update -y"}) {
            const std::string log = dir_ + "/hw.jsonl";
            auto run = Fwflash("--hw-log '" + log + "' " + command + " '" + c.path + "'");
            EXPECT_EQ(run.exitCode, 2);
            // One line that names the file and what is wrong with it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(c.path), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_EQ(CountSmi(HwLog(log), "0x1E"), 0u);
        }
    }
}

TEST_F(FwflashTool, FirmwareDrivenUpdateIsAppliedByTheFirmwareAtThePowerCycle) {
    board::CapsuleRequest request;
    request.changedRegions = {"FV_US_MR_ROM"};
    const std::vector<uint8_t> capsule =
        board::BuildCapsule(RunningImage(), Settings(), request, board::BuiltInCapsuleKey());
    const std::string path = WriteFile("fw.cap", capsule);
    const std::string state = NewState();
    const std::string prefix = "--state '" + state + "' --caller-id 0x0101 ";
    auto update = Fwflash(prefix + "update -y --allow-reinstall '" + path + "'");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_NE(update.err.find("at the next restart"), std::string::npos) << update.err;
    EXPECT_EQ(update.err.find("verified:"), std::string::npos) << update.err;
    auto regionOfRead = [&](uint32_t at, uint32_t length) {
        const std::string out = dir_ + "/read.bin";
        auto read = Fwflash("--state '" + state + "' read '" + out + "'");
        EXPECT_EQ(read.exitCode, 0) << read.err;
        return ReadText(out).substr(at, length);
    };
    const auto inCapsule = [&](uint32_t at, uint32_t length) {
        return std::string(capsule.begin() + 0x1000 + at, capsule.begin() + 0x1000 + at + length);
    };
    EXPECT_NE(regionOfRead(0x1CC0000, 0x10000), inCapsule(0x1CC0000, 0x10000));
#ifdef BOARDSIM_TOOL
    auto cycle = RunTool(BOARDSIM_TOOL, "--state '" + state + "' power-cycle");
    ASSERT_EQ(cycle.exitCode, 0) << cycle.err;
    EXPECT_EQ(regionOfRead(0x1CC0000, 0x10000), inCapsule(0x1CC0000, 0x10000));
#endif
}

TEST_F(FwflashTool, UpdateWithoutTerminalOrYesIsRefused) {
    const std::string path = Capsule("good.cap", board::CapsuleDefect::None);
    const std::string log = dir_ + "/hw.jsonl";
    auto run = Fwflash("--hw-log '" + log + "' update --allow-reinstall '" + path + "'");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("-y"), std::string::npos) << run.err;
    EXPECT_EQ(CountSmi(HwLog(log), "0x1E"), 0u);
}

// Controller read cycles of the log (writes of the flash address register, FADDR at
// 0xFE010008) whose address lies in the extension of "FV_MAIN", 0x710000-0x90FFFF.
size_t ExtensionCycles(const std::string& hwLog) {
    const std::string faddr = "\"op\":\"mmio_write\",\"phys\":\"0xFE010008\",\"size\":4,\"value\":\"";
    std::istringstream lines(ReadText(hwLog));
    std::string line;
    size_t cycles = 0;
    while (std::getline(lines, line)) {
        const size_t at = line.find(faddr);
        if (at == std::string::npos)
            continue;
        const unsigned long address = std::stoul(line.substr(at + faddr.size()), nullptr, 16);
        cycles += address >= 0x710000 && address < 0x910000;
    }
    return cycles;
}

// The read of the running firmware holds the extension of "FV_MAIN" (32,768 cycles of 64
// bytes). When it equals the capsule's, the plug-in does not read it again, and as nothing
// below the upper half is written the read-back reads the upper half alone; the extension's
// 512 blocks count as unchanged all the same. An extension that differs the plug-in compares
// (a second read) and writes, and the read-back reads the whole image (a third).
TEST_F(FwflashTool, AnExtensionTheFirstReadFoundEqualIsNotReadAgain) {
    struct Case {
        const char* changed;
        size_t cycles;
        uint64_t unchanged;
    } cases[] = {{"FV_MAIN", 32768, 512},
                 // 384 blocks differ; the range's last block is written whatever it holds.
                 {"FV_MAIN_EXTENDED", 3 * 32768, 512 - 384 - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changed);
        board::CapsuleRequest request;
        request.changedRegions = {c.changed};
        const std::string path = WriteFile(
            "new.cap",
            board::BuildCapsule(RunningImage(), Settings(), request, board::BuiltInCapsuleKey()));
        const std::string log = dir_ + "/hw.jsonl";
        std::filesystem::remove_all(dir_ + "/state");
        auto run = Fwflash("--state '" + NewState() + "' --hw-log '" + log +
                           "' update -y --allow-reinstall --json '" + path + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ExtensionCycles(log), c.cycles);
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc["total_blocks"], 4565);
        EXPECT_EQ(doc["summary"]["regions"][0]["name"], "FV_MAIN_EXTENDED");
        EXPECT_EQ(doc["summary"]["regions"][0]["blocks"], 512);
        EXPECT_EQ(doc["summary"]["regions"][0]["unchanged"], c.unchanged);
    }
}

// A partial update of "FV_BACKUP" alone (flags 0x100 and 0x400) onto a flash that holds it
// writes nothing, so nothing is read back: the flash is read once, before the update.
TEST_F(FwflashTool, AnUpdateThatWroteNothingReadsNothingBack) {
    const std::string path = Capsule("same.cap", board::CapsuleDefect::None);
    const std::string log = dir_ + "/hw.jsonl";
    auto run = Fwflash("--state '" + NewState() + "' --hw-log '" + log +
                       "' --flags 0x500 update -y --allow-reinstall --json '" + path + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["counts"]["written"], 0);
    EXPECT_EQ(doc["verified"], json({{"regions", 0}, {"blocks", 0}}));
    EXPECT_EQ(ExtensionCycles(log), 32768u);
}

TEST_F(FwflashTool, UpdatePersistsAndReadShowsIt) {
    board::CapsuleRequest request;
    request.changedRegions = {"FV_MAIN", "FV_DATA"};
    const std::vector<uint8_t> capsule =
        board::BuildCapsule(RunningImage(), Settings(), request, board::BuiltInCapsuleKey());
    const std::string path = WriteFile("new.cap", capsule);
    const std::string state = NewState();
    const std::string prefix = "--state '" + state + "' ";

    auto validate = Fwflash(prefix + "validate --json '" + path + "'");
    ASSERT_EQ(validate.exitCode, 0) << validate.err;
    EXPECT_EQ(json::parse(validate.out)["block_count"], 4565);

    auto update = Fwflash(prefix + "update -y --allow-reinstall --json '" + path + "'");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    const json doc = json::parse(update.out);
    // The running image was saved first (as the image read has it) and what was written was
    // read back.
    ASSERT_TRUE(doc.contains("backup")) << update.out;
    const std::string backup = ReadText(doc["backup"].get<std::string>());
    ASSERT_EQ(backup.size(), 0x2000000u);
    EXPECT_EQ(std::memcmp(backup.data() + 0x1000000, RunningImage().data() + 0x1000000, 0x1000000),
              0);
    // The ranges the host cannot read are erased in the file, as the metadata says.
    const auto erased = [](const std::string& bytes, size_t at, size_t length) {
        return bytes.find_first_not_of('\xFF', at) >= at + length;
    };
    EXPECT_TRUE(erased(backup, 0, 0x700000));
    EXPECT_TRUE(erased(backup, 0x910000, 0x6F0000));
    EXPECT_EQ(doc["verified"]["regions"], 6) << doc.dump();
    EXPECT_NE(update.err.find("verified: 6 regions"), std::string::npos) << update.err;
    EXPECT_EQ(doc["result"], "0x00000000");
    EXPECT_EQ(doc["message"], "BIOS update successfully completed. ");
    EXPECT_EQ(doc["block_count"], 0);
    EXPECT_EQ(doc["total_blocks"], 4565);
    EXPECT_GT(doc["counts"]["written"].get<int>(), 0);
    EXPECT_GT(doc["counts"]["unchanged"].get<int>(), 0);
    // The progress went to stderr as plain lines (no terminal here), then the summary.
    EXPECT_NE(update.err.find("FV_MAIN"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("blocks compared unchanged"), std::string::npos) << update.err;
    EXPECT_EQ(update.err.find('\r'), std::string::npos);
    EXPECT_NE(update.err.find("capsule"), std::string::npos);

    const std::string out = dir_ + "/read.bin";
    auto read = Fwflash(prefix + "read '" + out + "'");
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::string bytes = ReadText(out);
    ASSERT_EQ(bytes.size(), 0x2000000u);
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* fromCapsule = capsule.data() + 0x1000;
    // Written regions hold the capsule's image, the rest the old firmware.
    EXPECT_EQ(std::memcmp(image + 0x12D0000, fromCapsule + 0x12D0000, 0x9F0000), 0);
    EXPECT_EQ(std::memcmp(image + 0x1090000, fromCapsule + 0x1090000, 0x200000), 0);
    EXPECT_NE(std::memcmp(image + 0x12D0000, RunningImage().data() + 0x12D0000, 0x9F0000), 0);
    EXPECT_EQ(std::memcmp(image + 0x1CC0000, RunningImage().data() + 0x1CC0000, 0x340000), 0);
    EXPECT_EQ(std::memcmp(image + 0x700000, RunningImage().data() + 0x700000, 0x210000), 0);
    EXPECT_TRUE(erased(bytes, 0, 0x700000));
    EXPECT_TRUE(erased(bytes, 0x910000, 0x6F0000));

    // Again: only what every full update rewrites (the variable store, the last "SICF"
    // block, "FV_US_MAIN"'s first and last blocks and its signature).
    auto again = Fwflash(prefix + "update -y --allow-reinstall --json '" + path + "'");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const json counts = json::parse(again.out)["counts"];
    EXPECT_EQ(counts["written"], 9 + 9 + 1 + 3);
    EXPECT_EQ(counts["retried"], 0);
}

// On a terminal (script(1) gives the tool one) the update asks first and redraws its
// progress in place.
TEST_F(FwflashTool, TerminalConfirmationAndProgressRedrawnInPlace) {
    const std::string path = Capsule("same.cap", board::CapsuleDefect::None);
    const std::string state = NewState();
    const std::string command =
        std::string(FWFLASH_TOOL) + " --state " + state + " update --allow-reinstall " + path;
    auto refused =
        RunTool("/bin/bash", "-c \"printf 'n\\n' | script -qec '" + command + "' /dev/null\"");
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("[y/N]"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("cancelled"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("blocks compared unchanged"), std::string::npos);

    auto accepted =
        RunTool("/bin/bash", "-c \"printf 'y\\n' | script -qec '" + command + "' /dev/null\"");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.out << accepted.err;
    EXPECT_NE(accepted.out.find("\r["), std::string::npos) << accepted.out;
    EXPECT_NE(accepted.out.find("blocks compared unchanged"), std::string::npos);
    EXPECT_NE(accepted.out.find("BIOS update successfully completed. "), std::string::npos);
}

#ifdef BOARDSIM_TOOL
// The whole round as a user runs it on a fresh state: boardsim makes the capsule, fwflash
// validates, updates and reads back; a second update rewrites only what every full update
// rewrites.
TEST_F(FwflashTool, BoardsimCapsuleOnAFreshState) {
    const std::string state = NewState();
    const std::string capsulePath = dir_ + "/new.cap";
    auto make = RunTool(BOARDSIM_TOOL, "--state '" + state + "' make-capsule '" + capsulePath +
                                           "' --change FV_MAIN --change FV_DATA");
    ASSERT_EQ(make.exitCode, 0) << make.err;
    const std::string prefix = "--state '" + state + "' ";
    auto validate = Fwflash(prefix + "validate '" + capsulePath + "'");
    ASSERT_EQ(validate.exitCode, 0) << validate.err;
    EXPECT_NE(validate.out.find("block count 4565"), std::string::npos) << validate.out;
    // The capsule keeps the running version (only FV_BB carries it): a reinstall.
    auto update = Fwflash(prefix + "update -y --allow-reinstall '" + capsulePath + "'");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_NE(update.out.find("BIOS update successfully completed. "), std::string::npos);
    EXPECT_NE(update.err.find("/4565 blocks"), std::string::npos) << update.err;
    const std::string out = dir_ + "/read.bin";
    ASSERT_EQ(Fwflash(prefix + "read '" + out + "'").exitCode, 0);
    const std::string image = ReadText(out);
    const std::string capsule = ReadText(capsulePath);
    ASSERT_EQ(image.size(), 0x2000000u);
    ASSERT_EQ(capsule.size(), 0x2001000u);
    for (auto [at, length] :
         {std::pair<uint32_t, uint32_t>{0x12D0000, 0x9F0000}, {0x1090000, 0x200000}})
        EXPECT_EQ(image.compare(at, length, capsule, 0x1000 + at, length), 0) << std::hex << at;
    EXPECT_EQ(std::memcmp(image.data() + 0x1CC0000, RunningImage().data() + 0x1CC0000, 0x340000),
              0);
    auto again = Fwflash(prefix + "update -y --allow-reinstall --json '" + capsulePath + "'");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(json::parse(again.out)["counts"]["written"], 9 + 9 + 1 + 3);
}
#endif

TEST_F(FwflashTool, ReadToStandardOutputAndPreChecks) {
    auto read = Fwflash("read -");
    ASSERT_EQ(read.exitCode, 0) << read.err;
    ASSERT_EQ(read.out.size(), 0x2000000u);
    EXPECT_EQ(
        std::memcmp(read.out.data() + 0x1000000, RunningImage().data() + 0x1000000, 0x1000000), 0);
    auto pre = Fwflash("precheck --json");
    ASSERT_EQ(pre.exitCode, 0) << pre.err;
    const json doc = json::parse(pre.out)["checks"];
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["answer"], 1);
    EXPECT_EQ(doc[0]["message"],
              "Please back up your Bitlocker recovery key and suspend Bitlocker encryption in the "
              "operating system before updating your BIOS or ME firmware.");
    EXPECT_EQ(doc[1]["answer"], 1);
    EXPECT_EQ(doc[2]["answer"], 0);
    auto unknown = Fwflash("precheck 4");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.out.find("0xFFFFFFFF"), std::string::npos);
}

}  // namespace
