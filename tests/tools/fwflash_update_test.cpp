// fwflash update as a user runs it over several versions: the versions it reads from the
// identity records, the refusals with their cause, the summary, verify, history and backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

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

constexpr uint32_t kFvMain = 0x12D0000;
constexpr uint32_t kMrRom = 0x1CC0000;

class FwflashUpdate : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing_support::MakeTempDir("fwflash_update_");
        state_ = dir_ + "/state";
        board::Board::MakeDefault()->InitState(state_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    ToolRun Fwflash(const std::string& arguments, const std::string& board = "") {
        return RunTool(FWFLASH_TOOL, (board.empty() ? "" : "--board '" + board + "' ") +
                                         "--state '" + state_ + "' " + arguments);
    }
    std::string Profile(const std::string& name, const json& profile) {
        const std::string path = dir_ + "/" + name + ".json";
        std::ofstream(path) << profile.dump();
        return path;
    }
    // A new build of the default board's firmware: `version` in its identity record,
    // `changed` rebuilt, made on a board with `settings` (another model, ...).
    std::string Capsule(const std::string& name, const std::string& version,
                        std::vector<std::string> changed = {},
                        board::CapsuleDefect defect = board::CapsuleDefect::None,
                        const json& profile = json::object()) {
        auto made = board::Board::FromJson(profile);
        auto* flash = made->Find<board::SpiFlash>();
        board::CapsuleRequest request;
        request.version = version;
        request.changedRegions = std::move(changed);
        request.defect = defect;
        return Write(name, board::BuildCapsule(flash->ReadAll(), flash->ImageSettings(), request,
                                               board::BuiltInCapsuleKey()));
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The chip as the board holds it, every byte (also those the host cannot read).
    std::vector<uint8_t> Chip() {
        auto board = board::Board::MakeDefault();
        board->LoadState(state_);
        return board->Find<board::SpiFlash>()->ReadAll();
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::vector<std::string> Backups() {
        std::vector<std::string> names;
        if (!std::filesystem::exists(state_ + "/backups"))
            return names;
        for (const auto& entry : std::filesystem::directory_iterator(state_ + "/backups"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
    std::string state_;
};

// Every total of a summary adds up; a completed run compared every block of every region.
void ExpectSummaryAddsUp(const json& summary, bool completed) {
    SCOPED_TRACE(summary.dump());
    const json& total = summary["total"];
    EXPECT_EQ(total["blocks"], 4565);
    EXPECT_EQ(total["compared"].get<uint64_t>(),
              total["unchanged"].get<uint64_t>() + total["written"].get<uint64_t>());
    EXPECT_EQ(total["compared"].get<uint64_t>() + total["not_reached"].get<uint64_t>(),
              total["blocks"].get<uint64_t>());
    uint64_t blocks = 0, written = 0, erased = 0, retried = 0;
    for (const json& region : summary["regions"]) {
        blocks += region["blocks"].get<uint64_t>();
        written += region["written"].get<uint64_t>();
        erased += region["erased"].get<uint64_t>();
        retried += region["retried"].get<uint64_t>();
        if (!region["verified"].is_null()) {
            EXPECT_LE(region["verified"].get<uint64_t>(), region["blocks"].get<uint64_t>());
        }
        if (completed) {
            EXPECT_EQ(region["compared"], region["blocks"]) << region["name"];
            EXPECT_EQ(region["compared"].get<uint64_t>(),
                      region["unchanged"].get<uint64_t>() + region["written"].get<uint64_t>());
        }
    }
    EXPECT_EQ(blocks, 4565u);
    EXPECT_EQ(written, total["written"].get<uint64_t>());
    EXPECT_EQ(erased, total["erased"].get<uint64_t>());
    EXPECT_EQ(retried, total["retried"].get<uint64_t>());
    if (completed) {
        EXPECT_EQ(total["not_reached"], 0);
    }
}

TEST_F(FwflashUpdate, VersionsComeFromTheIdentityRecordsAndOlderOrSameAreRefused) {
    const std::string v11 = Capsule("v11.cap", "99.11");
    const std::string v10 = Capsule("v10.cap", "99.10", {"FV_MAIN"});
    auto first = Fwflash("update -y '" + v11 + "'");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.err.find("99.10 -> 99.11 (Norvik Q880-BUILDER NETX)"), std::string::npos)
        << first.err;

    auto info = Fwflash("info --json");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json doc = json::parse(info.out);
    EXPECT_EQ(doc["running"]["version"], "99.11");
    EXPECT_EQ(doc["running"]["model"], "Norvik-Q880-BUILDER-NETX");
    EXPECT_EQ(doc["built_for_version"], "99.10");
    auto text = Fwflash("info");
    EXPECT_NE(text.out.find("plug-in built for firmware         99.10"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("running firmware                   99.11"), std::string::npos);

    const std::vector<uint8_t> before = Chip();
    struct Case {
        const char* capsule;
        const char* reason;
    } refused[] = {
        {"v10.cap", "capsule 99.10 is older than the running firmware 99.11: --allow-older"},
        {"v11.cap", "capsule 99.11 is the version running: --allow-reinstall"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.capsule);
        auto run = Fwflash("update -y '" + dir_ + "/" + c.capsule + "'");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        auto json = Fwflash("update -y --json '" + dir_ + "/" + c.capsule + "'");
        EXPECT_EQ(json.exitCode, 2);
        const auto error = json::parse(json.out);
        EXPECT_EQ(error["exit"], 2);
        EXPECT_NE(error["error"].get<std::string>().find(c.reason), std::string::npos);
    }
    EXPECT_TRUE(Chip() == before) << "a refused update changed the flash";
    EXPECT_EQ(Backups().size(), 2u) << "a refused update left a backup";

    auto older = Fwflash("update -y --allow-older --json '" + v10 + "'");
    ASSERT_EQ(older.exitCode, 0) << older.err;
    EXPECT_EQ(json::parse(older.out)["to_version"], "99.10");
    EXPECT_EQ(json::parse(Fwflash("info --json").out)["running"]["version"], "99.10");

    auto history = Fwflash("history --json");
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const json updates = json::parse(history.out)["updates"];
    ASSERT_EQ(updates.size(), 2u) << history.out;
    EXPECT_EQ(updates[0]["from_version"], "99.11");
    EXPECT_EQ(updates[0]["to_version"], "99.10");
    EXPECT_EQ(updates[1]["from_version"], "99.10");
    EXPECT_EQ(updates[1]["to_version"], "99.11");
    for (const auto& entry : updates) {
        EXPECT_EQ(entry["result"], "success");
        EXPECT_EQ(entry["caller_id"], "0x0102");
        EXPECT_EQ(entry["flags"], "0x00000000");
        EXPECT_EQ(entry["counts"]["blocks"], 4565);
        EXPECT_TRUE(std::filesystem::exists(entry["backup"].get<std::string>()));
    }
    auto table = Fwflash("history");
    EXPECT_LT(table.out.find("99.11 -> 99.10"), table.out.find("99.10 -> 99.11")) << table.out;
}

TEST_F(FwflashUpdate, MakeCapsuleVersionReachesTheRunningFirmware) {
    const std::string capsule = dir_ + "/new.cap";
    auto make = RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' make-capsule '" + capsule +
                                           "' --version 99.11 --change FV_MAIN");
    ASSERT_EQ(make.exitCode, 0) << make.err;
    auto validate = Fwflash("validate --json '" + capsule + "'");
    ASSERT_EQ(validate.exitCode, 0) << validate.err;
    EXPECT_EQ(json::parse(validate.out)["from_version"], "99.10");
    EXPECT_EQ(json::parse(validate.out)["to_version"], "99.11");
    ASSERT_EQ(Fwflash("update -y '" + capsule + "'").exitCode, 0);
    ASSERT_EQ(RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' power-cycle").exitCode, 0);
    EXPECT_EQ(json::parse(Fwflash("info --json").out)["running"]["version"], "99.11");
    auto bad = RunTool(BOARDSIM_TOOL,
                       "--state '" + state_ + "' make-capsule '" + capsule + "' --version 9911");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("MAJOR.MINOR"), std::string::npos) << bad.err;
}

// Each refusal the plug-in gives keeps its own text, printed once, and gains a line that
// names the cause.
TEST_F(FwflashUpdate, RefusalsNameTheirCause) {
    const char* cap = "The file format is not correct. Ensure that the filename extension is .CAP.";
    const json otherModel = {
        {"flash",
         {{"image", {{"model", "Norvik-Q880-PRO"}, {"display_model", "Norvik Q880-PRO"}}}}}};
    struct Case {
        const char* name;
        std::string capsule;
        std::string board;  // profile of the board flashed
        const char* caller;
        const char* code;
        const char* message;
        const char* cause;
    } cases[] = {
        {"another model", Capsule("other.cap", "99.11", {}, board::CapsuleDefect::None, otherModel),
         "", "0x0102", "0x80000002", "Image integrity check failed.",
         "capsule is for Norvik-Q880-PRO, this board is Norvik-Q880-BUILDER-NETX"},
        {"guid", Capsule("guid.cap", "99.11", {}, board::CapsuleDefect::WrongGuid), "", "0x0102",
         "0x80001000", cap,
         "the capsule's GUID is {4A3CA674-7723-48FB-803D-578CC1FEC44D}, a capsule for this board "
         "has {4A3CA68B-7723-48FB-803D-578CC1FEC44D}"},
        {"header size", Capsule("header.cap", "99.11", {}, board::CapsuleDefect::HeaderSize), "",
         "0x0102", "0x80001000", cap,
         "the capsule's header size is 0x2000, a capsule for this board has 0x1000"},
        {"image size", Capsule("size.cap", "99.11", {}, board::CapsuleDefect::ImageSize), "",
         "0x0102", "0x80001001", "Failed to securely load BIOS.",
         "capsule is 33,554,432 bytes, a capsule for this board is 33,558,528"},
        {"tampered", Capsule("tampered.cap", "99.11", {}, board::CapsuleDefect::Integrity), "",
         "0x0102", "0x80001002", "Security verification failed.", "signature does not verify"},
        {"unsigned", Capsule("unsigned.cap", "99.11", {}, board::CapsuleDefect::Unsigned), "",
         "0x0102", "0x80001002", "Security verification failed.", "signature does not verify"},
        {"caller refused", Capsule("good.cap", "99.11"), "", "0xFFFFFFFF", "0x80000022", "",
         "caller id 0xFFFFFFFF may not validate"},
        {"policy off", dir_ + "/good.cap",
         Profile("policy", {{"secure_flash", {{"policy", {1, 0}}}}}), "0x0102", "0x80001002",
         "Image integrity check failed.", "the firmware's secure-flash services are not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = Fwflash(std::string("--caller-id ") + c.caller + " validate '" + c.capsule + "'",
                           c.board);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(std::string("validation failed with ") + c.code), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(std::string("fwflash: ") + c.cause), std::string::npos) << run.err;
        if (*c.message != '\0') {
            EXPECT_EQ(Count(run.out + run.err, c.message), 1u) << run.out << run.err;
        }
        auto doc = json::parse(
            Fwflash(std::string("--caller-id ") + c.caller + " validate --json '" + c.capsule + "'",
                    c.board)
                .out);
        EXPECT_EQ(doc["result"], c.code);
        EXPECT_EQ(doc["message"], c.message);
        EXPECT_NE(doc["cause"].get<std::string>().find(c.cause), std::string::npos);
        EXPECT_EQ(doc["exit"], 1);
    }
}

TEST_F(FwflashUpdate, BoardsWithoutARecordOrFlashGiveACause) {
    struct Case {
        const char* name;
        json profile;
        const char* command;
        const char* message;
        const char* cause;
    } cases[] = {
        {"no anchor",
         {{"flash", {{"image", {{"anchor_address", "none"}}}}}},
         "read -",
         "Incorrect bios size in DMI.",
         "no board identity record in this board's firmware"},
        {"no anchor, update",
         {{"flash", {{"image", {{"anchor_address", "none"}}}}}},
         "update -y CAPSULE",
         "Incorrect bios size in DMI.",
         "no board identity record in this board's firmware"},
    };
    const std::string capsule = Capsule("good.cap", "99.11");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        if (const size_t at = command.find("CAPSULE"); at != std::string::npos)
            command.replace(at, 7, "'" + capsule + "'");
        const std::string profile = Profile("board", c.profile);
        const std::string state = dir_ + "/" + std::string(c.name);
        board::Board::FromJson(c.profile)->InitState(state);
        auto run =
            RunTool(FWFLASH_TOOL, "--board '" + profile + "' --state '" + state + "' " + command);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("0x80000010"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        EXPECT_EQ(Count(run.out + run.err, c.message), 1u) << run.out << run.err;
    }
}

TEST_F(FwflashUpdate, CapsulesWhoseVolumesWouldNotBootAreRefusedUnlessForced) {
    const std::string good = Capsule("good.cap", "99.11", {"FV_MAIN"});
    const std::vector<uint8_t> image = [&] {
        const std::string bytes = ReadText(good);
        return std::vector<uint8_t>(bytes.begin() + 0x1000, bytes.end());
    }();
    struct Case {
        const char* name;
        uint32_t at;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"no header",
         kFvMain + 40,
         {0xFF, 0xFF, 0xFF, 0xFF},
         "FV_MAIN would not boot: no volume header"},
        {"header length 0", kFvMain + 48, {0x00, 0x00}, "volume header length 0x0000"},
        {"header length 0xFFFF", kFvMain + 48, {0xFF, 0xFF}, "volume header length 0xFFFF"},
        {"header checksum", kFvMain + 50, {0x00, 0x00}, "volume header checksum does not verify"},
        {"longer than its region",
         kFvMain + 32,
         {0x00, 0x00, 0xA0, 0x00},
         "volume length 0xA00000"},
        {"boot block without header", 0x1F00000 + 40, {0, 0, 0, 0}, "FV_BB would not boot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> broken = image;
        std::copy(c.bytes.begin(), c.bytes.end(), broken.begin() + c.at);
        const std::string path =
            Write("broken.cap", board::WrapFlashImage(broken, board::BuiltInCapsuleKey()));
        const std::vector<uint8_t> before = Chip();
        auto run = Fwflash("update -y '" + path + "'");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
        EXPECT_TRUE(Chip() == before);
    }
    // Forced, the plug-in takes the capsule as it is.
    std::vector<uint8_t> broken = image;
    std::fill_n(broken.begin() + kFvMain + 40, 4, 0xFF);
    const std::string path =
        Write("broken.cap", board::WrapFlashImage(broken, board::BuiltInCapsuleKey()));
    auto forced = Fwflash("update -y --force '" + path + "'");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
}

TEST_F(FwflashUpdate, VerifyComparesTheFlashWithTheCapsuleAndNamesTheFirstDifference) {
    const std::string capsule = Capsule("new.cap", "99.11", {"FV_MAIN", "FV_DATA"});
    ASSERT_EQ(Fwflash("update -y '" + capsule + "'").exitCode, 0);
    auto equal = Fwflash("verify --json '" + capsule + "'");
    ASSERT_EQ(equal.exitCode, 0) << equal.out << equal.err;
    const json doc = json::parse(equal.out);
    EXPECT_EQ(doc["equal"], true);
    std::map<std::string, std::string> states;
    for (const auto& region : doc["regions"])
        states[region["name"].get<std::string>() + "@" +
               std::to_string(region["offset"].get<uint32_t>())] = region["state"];
    EXPECT_EQ(states["ME@0"], "not readable");
    EXPECT_EQ(states["FV_MAIN_EXTENDED@9502720"], "not readable");  // 0x910000
    EXPECT_EQ(states["FV_MAIN@19726336"], "equal");                 // 0x12D0000
    EXPECT_EQ(states["SICF@17186816"], "equal");  // 0x1064000: the board's records

    auto poke = RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' flash write 0x1400123 0x5A");
    ASSERT_EQ(poke.exitCode, 0) << poke.err;
    auto differs = Fwflash("verify '" + capsule + "'");
    EXPECT_EQ(differs.exitCode, 1);
    EXPECT_NE(differs.err.find("differs from the capsule at 0x1400123 (FV_MAIN)"),
              std::string::npos)
        << differs.err;
    EXPECT_NE(differs.out.find("differs at 0x1400123"), std::string::npos) << differs.out;
}

TEST_F(FwflashUpdate, SevenUpdatesKeepFiveBackupsAndARefusedOneMakesNone) {
    for (int minor = 11; minor <= 17; ++minor) {
        const std::string version = "99." + std::to_string(minor);
        auto run = Fwflash("update -y '" + Capsule("v.cap", version) + "'");
        ASSERT_EQ(run.exitCode, 0) << version << run.err;
    }
    std::vector<std::string> backups = Backups();
    std::erase_if(backups, [](const std::string& name) { return name.ends_with(".json"); });
    ASSERT_EQ(backups.size(), 5u);
    // The newest five: the running versions 99.12 to 99.16 before each update.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(backups[i].rfind("flash-99." + std::to_string(12 + i) + "-", 0), 0u)
            << backups[i];
    const json meta = json::parse(ReadText(state_ + "/backups/" + backups[4] + ".json"));
    EXPECT_EQ(meta["version"], "99.16");
    EXPECT_EQ(meta["not_read"][0], json({{"name", "ME"}, {"offset", 0}, {"size", 0x700000}}));
    EXPECT_EQ(meta["not_read"][1],
              json({{"name", "FV_MAIN_EXTENDED"}, {"offset", 0x910000}, {"size", 0x6F0000}}));

    auto refused =
        Fwflash("update -y '" +
                Capsule("tampered.cap", "99.18", {}, board::CapsuleDefect::Integrity) + "'");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(Backups().size(), 10u);
    auto kept = Fwflash("update -y --keep 2 '" + Capsule("v.cap", "99.18") + "'");
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(Backups().size(), 4u);
}

// A backup put back with boardsim flash load, as an external programmer writes it: the
// ranges it could not read stay as the chip has them.
TEST_F(FwflashUpdate, ABackupLoadedBackRestoresTheFirmware) {
    const std::vector<uint8_t> original = Chip();
    auto update = Fwflash("update -y --json '" + Capsule("new.cap", "99.11", {"FV_MAIN"}) + "'");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    const std::string backup = json::parse(update.out)["backup"];
    // The chip's ME region differs from the backup's blank copy of it from here on.
    ASSERT_EQ(
        RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' flash write 0x1000 0x12 0x34").exitCode,
        0);
    auto load = RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' flash load '" + backup + "'");
    ASSERT_EQ(load.exitCode, 0) << load.err;
    const std::vector<uint8_t> chip = Chip();
    EXPECT_EQ(chip[0x1000], 0x12);
    EXPECT_EQ(chip[0x1001], 0x34);
    EXPECT_TRUE(
        std::equal(chip.begin() + 0x700000, chip.begin() + 0x910000, original.begin() + 0x700000));
    EXPECT_TRUE(std::equal(chip.begin() + 0x1000000, chip.end(), original.begin() + 0x1000000));
    EXPECT_EQ(json::parse(Fwflash("info --json").out)["running"]["version"], "99.10");

    auto region = RunTool(BOARDSIM_TOOL,
                          "--state '" + state_ + "' flash load '" + backup + "' --region NO_SUCH");
    EXPECT_EQ(region.exitCode, 2);
    EXPECT_NE(region.err.find("NO_SUCH"), std::string::npos);
}

// The summary of a clean run and of each block fault of the plug-in's hardening adds up.
TEST_F(FwflashUpdate, SummaryAddsUpOverTheFaultTable) {
    const std::string block = "0x1CC0000";
    struct Case {
        const char* name;
        json flashServices;
        int exitCode;
        uint64_t retried;
    } cases[] = {
        {"clean", json::object(), 0, 0},
        {"weak, holds at the third write",
         {{"weak_blocks", json::array({json::array({block, 3})})}},
         0,
         2},
        {"write fails", {{"write_fail_blocks", {block}}}, 1, 20},
        {"write lost", {{"lost_write_blocks", {block}}}, 1, 20},
        {"weak past the retries",
         {{"weak_blocks", json::array({json::array({block, 30})})}},
         1,
         20},
        {"erase fails", {{"erase_fail_blocks", {block}}}, 1, 20},
    };
    const std::string capsule = Capsule("new.cap", "99.11", {"FV_US_MR_ROM"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = dir_ + "/" + c.name;
        board::Board::MakeDefault()->InitState(state_);
        auto run = Fwflash("update -y --json '" + capsule + "'",
                           Profile("faults", {{"flash_services", c.flashServices}}));
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
        const json doc = json::parse(run.out);
        ExpectSummaryAddsUp(doc["summary"], c.exitCode == 0);
        EXPECT_EQ(doc["counts"]["retried"], c.retried);
        EXPECT_EQ(doc["counts"], doc["summary"]["total"]);
        for (const json& region : doc["summary"]["regions"]) {
            if (region["name"] == "FV_US_MR_ROM") {
                EXPECT_GE(region["retried"], c.retried);
            }
        }
        if (c.exitCode != 0) {
            EXPECT_FALSE(doc["cause"].get<std::string>().empty());
        }
        EXPECT_NE(run.err.find("region                       blocks compared unchanged"),
                  std::string::npos);
    }
}

TEST_F(FwflashUpdate, AnInterruptedUpdateShowsInHistoryInfoAndTheNextUpdate) {
    const std::string capsule = Capsule("new.cap", "99.11", {"FV_MAIN"});
    auto cut = Fwflash("update -y '" + capsule + "'",
                       Profile("cut", {{"flash_services", {{"power_loss_at_request", 40}}}}));
    ASSERT_NE(cut.exitCode, 0);
    ASSERT_EQ(RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' power-cycle").exitCode, 0);
    const json updates = json::parse(Fwflash("history --json").out)["updates"];
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["result"], "interrupted");
    EXPECT_EQ(json::parse(Fwflash("info --json").out)["interrupted_update"]["to_version"], "99.11");
    EXPECT_NE(Fwflash("info").out.find("was interrupted"), std::string::npos);
    auto again = Fwflash("update -y --allow-reinstall '" + capsule + "'");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("the last update (99.10 -> 99.11"), std::string::npos) << again.err;
    EXPECT_EQ(json::parse(Fwflash("history --json").out)["updates"][0]["result"], "success");
}

// Every key of every document fwflash prints is snake_case.
TEST_F(FwflashUpdate, JsonKeysAreSnakeCase) {
    const std::string capsule = Capsule("new.cap", "99.11");
    const std::regex snake("^[a-z0-9_]+$");
    std::function<void(const json&)> check = [&](const json& value) {
        if (value.is_object()) {
            for (const auto& [key, inner] : value.items()) {
                EXPECT_TRUE(std::regex_match(key, snake)) << key;
                check(inner);
            }
        } else if (value.is_array()) {
            for (const auto& inner : value) check(inner);
        }
    };
    for (const std::string& command : std::vector<std::string>{
             "info", "precheck", "validate '" + capsule + "'", "update -y '" + capsule + "'",
             "verify '" + capsule + "'", "history", "read '" + dir_ + "/image.bin'",
             "update -y '" + dir_ + "/none.cap'"}) {
        SCOPED_TRACE(command);
        auto run = Fwflash("--json " + command);
        check(json::parse(run.out));
    }
}

}  // namespace
