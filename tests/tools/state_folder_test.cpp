// The --state folder and the board profile as every tool takes them: bad input of every kind
// gets exit 2 and one line naming the input; runs on one folder take turns (a run that
// finds it held waits, then gives up); read-only runs write nothing; eight tools at once
// lose no write and never see a torn file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

// Runs the command-line tools on a board folder made anew for each test and judges them by exit
// code, output and the files left behind. The refusal tests share one table: each entry's function
// damages a fresh folder or writes a bad profile, then returns the options that point a tool at
// it. The other tests compare snapshots of the folder, hold its lock from the test process, or
// start tools from several threads at once. Builders outside the fixture reach the folder through
// its public members, so they must be called only after the folder is set up.
constexpr const char* kSetup = "Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";

// GoogleTest builds a new object for each test, so no test sees a folder that another one changed.
class StateFolderTest : public ::testing::Test {
  public:
    void SetUp() override {
        root_ = testing_support::MakeTempDir("tl_folder_");
        state_ = root_ + "/state";
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a folder
        // without a board.
        ASSERT_EQ(Boardsim("init").exitCode, 0);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The case tables below build their inputs through these.
    ToolRun Boardsim(const std::string& arguments) const {
        return RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' " + arguments);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = root_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before a tool opens the path. `name` may include a subfolder, which must
        // already exist.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Each case: a setup in the folder, the options to give, what the one line must say.
    struct Case {
        const char* name;
        // A function rather than a finished string, because the damage it does must come after the
        // folder has been rebuilt for the case.
        std::function<std::string(StateFolderTest&)> options;
        const char* says;
    };
    // The board and state inputs every tool takes, with `command` (one that would succeed).
    void ExpectEveryBadInputRefused(const char* tool, const std::string& command);

    // The state folder lies below the root, so profiles, FIFOs and other helper files can sit
    // beside it without becoming part of the board state.
    std::string root_, state_;
};

// The brackets balance, so the text is well-formed JSON at any depth above zero (3 gives "[[[]]]")
// and only the nesting can be the reason for a refusal.
std::string DeepProfile(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A file of the state folder replaced by `text`; the folder as the option.
std::function<std::string(StateFolderTest&)> StateWith(const char* file, std::string text) {
    // Both values are captured by copy since the function runs long after this call returns.
    // `file` stays a bare pointer, so it must point to something lasting, such as a string
    // literal.
    return [file, text](StateFolderTest& t) {
        std::filesystem::remove_all(t.state_ + "/" + file);
        std::ofstream(t.state_ + "/" + file, std::ios::binary) << text;
        return "--state '" + t.state_ + "'";
    };
}

// Each use overwrites the same p.json. The returned options name no state folder, so the profile
// is the only input under test.
std::function<std::string(StateFolderTest&)> Profile(std::string text) {
    return [text](StateFolderTest& t) { return "--board '" + t.Write("p.json", text) + "'"; };
}

std::string Variables(std::vector<json> list) {
    return json{{"format", 1}, {"variables", json(std::move(list))}}.dump();
}

// A well-formed entry that the bad ones are derived from by changing one key, so a refusal can be
// traced to that key. It has the same name and GUID as kSetup.
const json kSetupEntry = {{"name", "Setup"},
                          {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
                          {"attributes", 7},
                          {"data", "00"}};

// Works on a copy, so the shared entry stays good for later cases. An existing key such as
// "attributes" is replaced, while a new one such as "size" is added.
json SetupWith(const char* key, const json& value) {
    json entry = kSetupEntry;
    entry[key] = value;
    return entry;
}

void StateFolderTest::ExpectEveryBadInputRefused(const char* tool, const std::string& command) {
    // 17 MiB of blanks is not a JSON document either, so getting the size message instead of a
    // parse error shows that the size is checked first.
    const std::string big(17u << 20, ' ');
    // An entry may leave the folder in any condition, since the loop below rebuilds it before the
    // next one. Limits are tested close to the edge where possible: 2 * 0x20000 + 2 hex digits are
    // 131073 bytes, one more than a variable may hold.
    const Case cases[] = {
        {"missing profile", [](StateFolderTest& t) { return "--board '" + t.root_ + "/none'"; },
         "No such file"},
        {"profile is a folder", [](StateFolderTest& t) { return "--board '" + t.root_ + "'"; },
         "not a regular file"},
        {"profile is /dev/zero", [](StateFolderTest&) { return std::string("--board /dev/zero"); },
         "not a regular file"},
        {"profile is a FIFO",
         [](StateFolderTest& t) {
             // Nothing ever writes to this FIFO, so a tool that simply opened it for reading would
             // block instead of reporting an error.
             const std::string fifo = t.root_ + "/fifo";
             ::mkfifo(fifo.c_str(), 0600);
             return "--board '" + fifo + "'";
         },
         "not a regular file"},
        {"profile too large", Profile(big), "above the limit"},
        {"profile nested 100000 deep", Profile(DeepProfile(100000)), "nested deeper than 64"},
        {"profile not JSON", Profile("{\"clock\": "), "parse error"},
        {"profile not an object", Profile("[1]"), "must be a JSON object"},
        {"profile unknown key", Profile(R"({"clok": {}})"), "unknown profile key 'clok'"},
        {"profile fraction", Profile(R"({"clock": {"tick_quantum_us": 1.5}})"),
         "clock.tick_quantum_us': 1.5 is not an integer"},
        {"profile huge number", Profile(R"({"clock": {"tick_quantum_us": 1e300}})"),
         "clock.tick_quantum_us"},
        {"profile DSDT too long",
         Profile(json{{"acpi", {{"aml_tail", std::string(0x20000, 'A')}}}}.dump()),
         "DSDT does not fit"},
        {"state missing", [](StateFolderTest& t) { return "--state '" + t.root_ + "/none'"; },
         "not a folder"},
        {"state is a file",
         [](StateFolderTest& t) { return "--state '" + t.Write("file", "x") + "'"; },
         "not a folder"},
        {"state holds no board",
         [](StateFolderTest& t) {
             std::filesystem::create_directory(t.root_ + "/empty");
             return "--state '" + t.root_ + "/empty'";
         },
         "holds no board state (boardsim init makes one)"},
        {"state unwritable",
         [](StateFolderTest& t) {
             // A folder in place of the lock file cannot be opened for writing even by root, whom
             // permission bits would not stop. The file has to go first, or the folder could not
             // take its name.
             std::filesystem::remove(t.state_ + "/.lock");
             std::filesystem::create_directory(t.state_ + "/.lock");
             return "--state '" + t.state_ + "'";
         },
         "not writable"},
        {"volatile state torn", StateWith("volatile.json", R"({"format": 1, "dev)"),
         "volatile.json"},
        {"volatile state nested", StateWith("volatile.json", DeepProfile(100000)),
         "volatile.json: nested deeper than 64"},
        {"volatile register out of range",
         StateWith("volatile.json", R"({"format": 1, "devices": {"cmos": {"index": 300}}})"),
         "volatile.json key 'devices.cmos.index'"},
        {"variables not integral",
         StateWith("variables.json", Variables({SetupWith("attributes", 1e300)})),
         "variables[0].attributes"},
        {"variables negative",
         StateWith("variables.json", Variables({SetupWith("attributes", -1)})),
         "variables[0].attributes': -1 is negative"},
        {"variables empty name", StateWith("variables.json", Variables({SetupWith("name", "")})),
         "variables[0]: a name of 1 to 512 characters"},
        {"variables too large",
         StateWith("variables.json",
                   Variables({SetupWith("data", std::string(2 * 0x20000 + 2, '0'))})),
         "above the 131072-byte variable limit"},
        {"variables duplicate",
         StateWith("variables.json", Variables({kSetupEntry, SetupWith("data", "01")})),
         "variables[1]: the same name and GUID as an earlier entry"},
        {"variables bad hex", StateWith("variables.json", Variables({SetupWith("data", "0G")})),
         "not hex data"},
        {"variables extra key",
         StateWith("variables.json", Variables({SetupWith("size", 1)})), "variables[0]"},
        {"cmos wrong size", StateWith("cmos.bin", "short"), "cmos.bin: 5 bytes"},
        {"flash is a folder",
         [](StateFolderTest& t) {
             // This works only while a newly made board folder has no regular file called
             // flash.bin.
             std::filesystem::create_directory(t.state_ + "/flash.bin");
             return "--state '" + t.state_ + "'";
         },
         "flash.bin: not a regular file"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(state_);
        ASSERT_EQ(Boardsim("init").exitCode, 0);
        // Must follow the rebuild above: for many cases this call is what damages the folder, and
        // an earlier call would have its work erased.
        const std::string options = c.options(*this);
        auto run = RunTool(tool, options + " " + command);
        EXPECT_EQ(run.exitCode, 2) << tool << ", " << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos)
            << tool << ", " << c.name << ": " << run.err;
        // Exactly one newline means one complete line: neither a silent exit nor a second message
        // after the first.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
            << tool << ", " << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << tool << ", " << c.name << ": " << run.out;
    }
}

TEST_F(StateFolderTest, TunelinkRefusesEveryBadBoardOrStateInput) {
    ExpectEveryBadInputRefused(TUNELINK_TOOL, "get \"Fast Boot\"");
}

TEST_F(StateFolderTest, FwflashRefusesEveryBadBoardOrStateInput) {
    ExpectEveryBadInputRefused(FWFLASH_TOOL, "info");
}

TEST_F(StateFolderTest, BoardsimRefusesEveryBadBoardOrStateInput) {
    ExpectEveryBadInputRefused(BOARDSIM_TOOL, "var list");
}

// Inode and modification time of every file of the folder.
std::map<std::string, std::pair<ino_t, int64_t>> Files(const std::string& dir) {
    // The two values catch both ways of writing: replacing a file by renaming another over it
    // changes the inode, and writing in place changes the time. Access times are left out, so
    // reading a file does not count. The map sorts by name, so two snapshots compare equal
    // whatever order the folder is listed in.
    std::map<std::string, std::pair<ino_t, int64_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become
        // 2000000005.
        files[entry.path().filename().string()] = {
            st.st_ino, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    }
    return files;
}

TEST_F(StateFolderTest, RunsThatChangeNothingWriteNothing) {
    // Gives the folder a stored variable and a changed register, so the reads below have something
    // to find. The first snapshot must come after both writes.
    ASSERT_EQ(Boardsim(std::string("var set ") + kSetup + " 2 1 1").exitCode, 0);
    ASSERT_EQ(Boardsim("msr write 0x1A0 0x5").exitCode, 0);
    auto before = Files(state_);
    const std::string st = "--state '" + state_ + "' ";
    for (const auto& [tool, command] : std::initializer_list<std::pair<const char*, std::string>>{
             {BOARDSIM_TOOL, "var list"},
             {BOARDSIM_TOOL, std::string("var get ") + kSetup + " 2 1"},
             {BOARDSIM_TOOL, "msr read 0x1A0"},
             {BOARDSIM_TOOL, "flash regions"},
             {TUNELINK_TOOL, "get \"Fast Boot\""},
             {TUNELINK_TOOL, "list"},
             {FWFLASH_TOOL, "info"},
         }) {
        if (std::string(tool) == TUNELINK_TOOL) {
            // The item library's probes and reads leave the hardware where their last access
            // left it (the EC bank, the VRM rail select, the mailbox's last answer): a real
            // change of the board, once. The same command again changes nothing.
            ASSERT_EQ(RunTool(tool, st + command).exitCode, 0) << command;
            // Taken again for every tunelink command, because each may leave the hardware in a
            // different place. Only the second, identical run below is held to writing nothing.
            before = Files(state_);
        }
        auto run = RunTool(tool, st + command);
        EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
        EXPECT_EQ(Files(state_), before) << command << " wrote the state folder";
    }
}

TEST_F(StateFolderTest, ARunWaitsForTheFolderThenGivesUpSayingItIsInUse) {
    // There is no O_CREAT, so init must already have made the lock file. O_CLOEXEC matters because
    // a flock lock belongs to the open file, not to the process: a tool that inherited the
    // descriptor would keep the lock alive after the close below.
    const int fd = ::open((state_ + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The lock is held for the whole of this run, so its 0.2-second wait can only end in giving
    // up.
    auto held = Boardsim("--state-wait 0.2 var list");
    EXPECT_EQ(held.exitCode, 2);
    EXPECT_NE(held.err.find("board state in use"), std::string::npos) << held.err;
    // Released while the second run waits: it goes ahead.
    auto waiting = std::async(std::launch::async,
                              [this] { return Boardsim("--state-wait 20 msr write 0x1A0 7"); });
    ::usleep(200000);
    ::close(fd);
    // The 200 ms pause gives the second run time to reach the lock before it is released, far
    // inside its 20-second limit. If that run starts more slowly it finds the folder free, and the
    // test still passes.
    auto after = waiting.get();
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(Boardsim("msr read 0x1A0").out, "0x0000000000000007\n");
}

TEST_F(StateFolderTest, TemporaryFilesOfARunThatDiedAreRemovedByTheNext) {
    // The path is relative to the root, so this lands inside the state folder, under a name like
    // that of an unfinished temporary file.
    Write("state/variables.json.tmp-AbC123", "half a file");
    // A command that only reads is enough to trigger the cleanup.
    ASSERT_EQ(Boardsim("var list").exitCode, 0);
    for (const auto& [name, file] : Files(state_))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(StateFolderTest, InitRefusesAFolderHoldingOtherFiles) {
    const std::string other = root_ + "/other";
    std::filesystem::create_directory(other);
    Write("other/notes.txt", "mine");
    auto run = RunTool(BOARDSIM_TOOL, "--state '" + other + "' init");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("holds notes.txt and no board"), std::string::npos) << run.err;
    // A refusal alone is not enough: the stranger's file must also keep its content.
    EXPECT_EQ(ReadText(other + "/notes.txt"), "mine");
}

// Matches the output of `var get` for one byte, newline included: 5 gives "0x05\n". Callers mask
// to 0xFF, which keeps the text within the buffer.
std::string Hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X\n", byte);
    return text;
}

// Eight tools at once on one folder: every write lands, and every reader sees whole files.
TEST_F(StateFolderTest, EightParallelToolsLoseNoWriteAndSeeNoTornFile) {
    constexpr int kWriters = 4, kReaders = 4, kRounds = 5;
    std::vector<std::future<std::string>> runs;
    for (int w = 0; w < kWriters; ++w) {
        runs.push_back(std::async(std::launch::async, [this, w] {
            std::string problems;
            for (int r = 0; r < kRounds; ++r) {
                // Every writer and round gets its own byte of the same variable: writer 2 in round
                // 3 writes 13 at 0x100 + 2 * 5 + 3 = 0x10D. Since all of them update one variable,
                // a run that saved an outdated copy would undo a neighbour's byte.
                const int offset = 0x100 + w * kRounds + r;
                auto run = Boardsim(std::string("var set ") + kSetup + " " +
                                    std::to_string(offset) + " 1 " + std::to_string(offset & 0xFF));
                if (run.exitCode != 0)
                    problems += "writer: " + run.err;
                // All writers share this register, so its final value depends on timing and only
                // the exit code is checked.
                auto msr = Boardsim("msr write " + std::to_string(0x1A0) + " " +
                                    std::to_string(w * kRounds + r));
                if (msr.exitCode != 0)
                    problems += "msr writer: " + msr.err;
            }
            return problems;
        }));
    }
    for (int reader = 0; reader < kReaders; ++reader) {
        runs.push_back(std::async(std::launch::async, [this, reader] {
            std::string problems;
            for (int r = 0; r < 2 * kRounds; ++r) {
                // Odd readers list the variables as JSON, which is also checked for being
                // parseable; even ones go through tunelink, where a torn file would have to show
                // as a failed run.
                auto run = reader % 2 ? Boardsim("var list --json")
                                      : RunTool(TUNELINK_TOOL,
                                                "--state '" + state_ + "' get \"Fast Boot\"");
                if (run.exitCode != 0)
                    problems += "reader: " + run.err;
                else if (reader % 2 && !json::accept(run.out))
                    problems += "reader saw: " + run.out.substr(0, 80);
            }
            return problems;
        }));
    }
    // get() waits for its thread, so every write has finished before the bytes are read back
    // below.
    for (auto& run : runs) EXPECT_EQ(run.get(), "");
    for (int w = 0; w < kWriters; ++w) {
        for (int r = 0; r < kRounds; ++r) {
            const int offset = 0x100 + w * kRounds + r;
            EXPECT_EQ(
                Boardsim(std::string("var get ") + kSetup + " " + std::to_string(offset) + " 1")
                    .out,
                Hex(offset & 0xFF))
                << "write at " << offset << " lost";
        }
    }
    // Parallel runs must also leave no temporary files behind.
    for (const auto& [name, file] : Files(state_))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

}  // namespace
