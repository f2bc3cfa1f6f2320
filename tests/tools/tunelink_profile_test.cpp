// Tuning profiles and undo as users run them, each command a new process over one state
// folder: save then apply on the same board writes nothing; apply writes back exactly what
// differs and shows what the items report afterwards; a profile of another board or a bad
// file sets nothing; undo puts back what the last change (or every change) changed.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

// What an apply wrote, read from its access log: firmware variable writes (command
// 0x80000007) as "name offset value", MSR writes other than the overclocking mailbox's, and
// the mailbox's set commands (0x11 V/F settings, 0x15 FIVR configuration).
struct Writes {
    // Kept in log order, so comparing with a vector literal checks the order of the writes as well
    // as their content.
    std::vector<std::string> variables;
    std::vector<std::string> msrs;
    int mailboxSets = 0;
};

// Reads the access log as one JSON object per line. Entries of other kinds, such as variable
// reads, match no branch and are passed over; a line that is not JSON makes parse throw and so
// fails the test.
Writes WritesIn(const std::string& log) {
    Writes w;
    std::istringstream lines(testing_support::ReadText(log));
    for (std::string line; std::getline(lines, line);) {
        const json a = json::parse(line);
        if (a["op"] == "variable" && a["command"] == "0x80000007") {
            w.variables.push_back(a["name"].get<std::string>() + " " +
                                  a["offset"].get<std::string>() + " " +
                                  a["value"].get<std::string>());
        } else if (a["op"] == "msr_write" && a["msr"] != "0x150") {
            w.msrs.push_back(a["msr"].get<std::string>() + " " + a["value"].get<std::string>());
        } else if (a["op"] == "msr_write") {
            // Base 16 accepts the "0x" prefix, and unsigned 64 bits are needed because the mailbox
            // value can have its top bit set.
            const uint64_t value = std::stoull(a["value"].get<std::string>(), nullptr, 16);
            // The mailbox command is in bits 39:32; the cast drops everything above it. For
            // example 0x80000011F9A00039 shifted right by 32 is 0x80000011, and its low byte 0x11
            // counts as a set.
            const auto command = static_cast<uint8_t>(value >> 32);
            // The comparison yields a bool, so this adds 1 for a set command and 0 for any other,
            // which leaves mailbox reads uncounted although they too are MSR 0x150 writes.
            w.mailboxSets += command == 0x11 || command == 0x15;
        }
    }
    return w;
}

class TunelinkProfile : public ::testing::Test {
  protected:
    // The profile, the access log and the state folder all sit under one temporary root. The root
    // comes first because the other paths are built from it, and removing it in TearDown clears
    // everything a test made.
    void SetUp() override {
        root_ = testing_support::MakeTempDir("tl_profile_");
        dir_ = root_ + "/state";
        // The board object is a temporary: what lasts is the state it writes into the folder,
        // which each later tool run is pointed at.
        board::Board::MakeDefault()->InitState(dir_);
        profile_ = root_ + "/profile.json";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // The state option comes first, so `arguments` may begin with another global option such as
    // --hw-log before the subcommand.
    ToolRun Tunelink(const std::string& arguments) const {
        return RunTool(TUNELINK_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    ToolRun Boardsim(const std::string& arguments) const {
        return RunTool(BOARDSIM_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    // Returns standard output alone. A get that fails is noticed through the text not matching,
    // since its exit code and error output are dropped. The name is put in single quotes, so it
    // must not contain one.
    std::string Get(const std::string& item) const { return Tunelink("get '" + item + "'").out; }
    // ASSERT_EQ returns from this function and not from the calling test: after a failed save the
    // test is marked failed but carries on with its next statement.
    void Save() const {
        const ToolRun save = Tunelink("save '" + profile_ + "'");
        ASSERT_EQ(save.exitCode, 0) << save.err;
    }
    // Parses the file anew on each call, so the caller owns the document and can edit it and hand
    // it to Rewrite.
    json Saved() const { return json::parse(testing_support::ReadText(profile_)); }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next tool process opens it.
    void Rewrite(const json& doc) const { std::ofstream(profile_) << doc.dump(); }
    std::string Log() const { return root_ + "/hw.jsonl"; }

    std::string root_, dir_, profile_;
};

// The entry of `name` (and `core`, when given) in a saved profile.
json Entry(const json& doc, const std::string& name, int core = -1) {
    // Returns a copy of the first match, or a JSON null when there is none, which callers test
    // with is_null(). Each entry must have a "name", because operator[] on a const document does
    // not supply a missing key.
    for (const json& e : doc["items"]) {
        // A negative `core` matches on the name alone. Otherwise an entry without "core" counts as
        // -1 and cannot match, so asking for core 7 skips items that are not per core.
        if (e["name"] == name && (core < 0 || e.value("core", -1) == core))
            return e;
    }
    return nullptr;
}

TEST_F(TunelinkProfile, SaveWritesEverySettingInUnitsAndTheBoard) {
    Save();
    const json doc = Saved();
    EXPECT_EQ(doc["version"], 2);
    EXPECT_EQ(doc["board"], json({{"model", "KELT Q880GYRE"}, {"firmware", "0x01072009"}}));
    struct Case {
        const char* name;
        int core;
        json value;  // null: left out of the profile
        // Most rows compare the entry's "value"; a voltage record is stored as an object under
        // "voltage" instead.
        const char* key = "value";
    };
    const Case cases[] = {
        {"BCLK Frequency", -1, "100.00MHz"},
        {"Performance Core Ratio", 0, "57x"},
        {"Performance Core Ratio", 7, "57x"},
        {"Efficient Core Ratio", 3, "46x"},
        {"DRAM VDD Voltage", -1, "1.10V"},
        {"Global Core SVID Voltage",
         -1,
         {{"mode", "adaptive"}, {"target_mv", 0}, {"offset_mv", 0}},
         "voltage"},
        {"CPU C states", -1, 255},
        {"Fast Boot", -1, 0},
        // The firmware holds mode 2, off the item's table of two: saved as it is.
        {"AUX3 Fan", -1, 2},
        // Never settable: their set is refused, or their get reports something else.
        {"CPU fan PWM-DC", -1, nullptr},
        {"AUX3 fan PWM-DC", -1, nullptr},
        {"Other Temperature", -1, nullptr},
        {"CPU Fan Low Speed Control Switch", -1, nullptr},
        {"GYRE Multi Source Switch", -1, nullptr},
        {"Enter Bios Setting", -1, nullptr},
        {"Default Performance Core Ratio", -1, nullptr},
        {"PPT Value[W]", -1, nullptr},
        {"Physical performance core select", -1, nullptr},
    };
    for (const Case& c : cases) {
        const json e = Entry(doc, c.name, c.core);
        // A null expectation means the whole entry must be absent. An entry that was present with
        // a null value would still be an object and fail here.
        if (c.value.is_null()) {
            EXPECT_TRUE(e.is_null()) << c.name;
            continue;
        }
        // Must stop the test here: the next line looks up a key in the entry, which needs an
        // object and not null.
        ASSERT_FALSE(e.is_null()) << c.name << " " << c.core;
        // JSON equality also compares kinds, so "57x" has to be saved as a string and 255 as a
        // number.
        EXPECT_EQ(e[c.key], c.value) << c.name << " " << c.core;
    }
    // Eight performance cores, eight efficient cores (the ratio tables hold eight), 11 V/F
    // points.
    int cores = 0, points = 0;
    for (const json& e : doc["items"]) {
        cores += e.contains("core");
        points += e.contains("point");
    }
    EXPECT_EQ(cores, 16);
    EXPECT_EQ(points, 11);
}

TEST_F(TunelinkProfile, ApplyOnTheBoardItWasSavedFromChangesNothing) {
    Save();
    const ToolRun apply = Tunelink("--hw-log '" + Log() + "' apply '" + profile_ + "' -y");
    EXPECT_EQ(apply.exitCode, 0) << apply.err;
    // 95 is the number of entries in the profile of the default board, each core and V/F point
    // counting as one. It has to follow when an item becomes settable or stops being so, as do the
    // 3 + 92 of the next test.
    EXPECT_EQ(apply.out, "0 changed, 95 unchanged\n");
    EXPECT_EQ(apply.err, "");
    const Writes w = WritesIn(Log());
    EXPECT_EQ(w.variables, std::vector<std::string>{});
    EXPECT_EQ(w.msrs, std::vector<std::string>{});
    // Reading settings may still go through the mailbox; this checks that none of its set commands
    // was sent.
    EXPECT_EQ(w.mailboxSets, 0);
}

TEST_F(TunelinkProfile, ApplyWritesBackExactlyTheChangedSettingsAndShowsTheirReadBack) {
    Save();
    // These two stored settings and the register write below give three differences from the
    // profile, reached by different routes: two firmware variables and one MSR.
    ASSERT_EQ(Tunelink("set \"Fast Boot\" Auto --store").exitCode, 0);
    ASSERT_EQ(Tunelink("set \"CPU C states\" 5 --store").exitCode, 0);
    // Core 4 at 60x, behind the items' back.
    ASSERT_EQ(Boardsim("msr write 0x1AD 0x3939393C39393939").exitCode, 0);
    const ToolRun apply = Tunelink("--hw-log '" + Log() + "' apply '" + profile_ + "' -y");
    EXPECT_EQ(apply.exitCode, 0) << apply.err;
    // The lines come in ascending order of item id, not in the order of the changes above. The
    // ratio's index counts from 40x, so 57x is index 17 and 60x is index 20.
    EXPECT_EQ(apply.out,
              "03060013  Performance Core Ratio, core 4                60x (index 20) -> 57x "
              "(index 17)\n"
              "0B070061  CPU C states                                  5 -> 255\n"
              "10080003  Fast Boot                                     1 (Auto) -> 0 (Disabled)\n"
              "3 changed, 92 unchanged\n");
    const Writes w = WritesIn(Log());
    // 0xFF is the 255 and 0x0 the Disabled of the saved profile. The ratio is missing from this
    // list because its difference was in the running register.
    EXPECT_EQ(w.variables, (std::vector<std::string>{"CpuSetup 0x15 0xFF", "Setup 0x2 0x0"}));
    // One write restores the whole register, one byte per core with core 0 lowest: byte 4 goes
    // from 0x3C (60) back to 0x39 (57) and the other seven keep their value.
    EXPECT_EQ(w.msrs, std::vector<std::string>{"0x1AD 0x3939393939393939"});
    EXPECT_EQ(Boardsim("msr read 0x1AD").out, "0x3939393939393939\n");
    EXPECT_EQ(Get("Fast Boot"), "0 (Disabled)\n");
}

TEST_F(TunelinkProfile, AValueOffTheTableIsKeptWhileUnchangedAndAChangeToItIsRefused) {
    Save();  // "AUX3 Fan" = 2
    ASSERT_EQ(Tunelink("set \"AUX3 Fan\" 1 --store").exitCode, 0);
    // A valid difference beside the bad one: the profile would put Fast Boot back to 0, so its
    // staying at 1 below shows that every entry is checked before the first is set.
    ASSERT_EQ(Tunelink("set \"Fast Boot\" Auto --store").exitCode, 0);
    const ToolRun apply = Tunelink("apply '" + profile_ + "' -y");
    EXPECT_EQ(apply.exitCode, 2);
    EXPECT_EQ(apply.err,
              "tunelink: " + profile_ +
                  ": \"AUX3 Fan\": index 2 is outside 0 to 1; allowed: 0 to 1 (the item holds 1; "
                  "a value off the item's range is kept only while unchanged)\n");
    EXPECT_EQ(Get("Fast Boot"), "1 (Auto)\n");  // nothing was set
}

TEST_F(TunelinkProfile, AProfileOfAnotherBoardModelNeedsForce) {
    Save();
    json doc = Saved();
    doc["board"]["model"] = "KELT Z990OTHER";
    // Gives the profile a value the board does not hold. Without it a refused and a forced apply
    // would leave the same state and the checks on Fast Boot would prove nothing.
    for (json& e : doc["items"]) {
        if (e["name"] == "Fast Boot")
            e["value"] = 1;
    }
    Rewrite(doc);
    const ToolRun refused = Tunelink("apply '" + profile_ + "' -y");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "tunelink: " + profile_ +
                               " was saved on a KELT Z990OTHER, this board is a KELT Q880GYRE: "
                               "--force applies it anyway\n");
    EXPECT_EQ(Get("Fast Boot"), "0 (Disabled)\n");
    const ToolRun forced = Tunelink("apply '" + profile_ + "' -y --force");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(forced.err, "tunelink: warning: " + profile_ +
                              " was saved on a KELT Z990OTHER, this board is a KELT Q880GYRE\n");
    EXPECT_EQ(Get("Fast Boot"), "1 (Auto)\n");
}

TEST_F(TunelinkProfile, BadProfileFilesAreRefusedInOneLineAndSetNothing) {
    const std::string base = root_ + "/input";
    // The list of pairs becomes a JSON object and the list around it an array of one entry. The
    // value 1 differs from the board's 0, so a refused file that set anything would show. It names
    // no board, and the last step of this test shows that such a profile applies without --force.
    const json good = {{"format", "tunelink-profile"},
                       {"version", 2},
                       {"items", {{{"id", "0x10080003"}, {"name", "Fast Boot"}, {"value", 1}}}}};
    // The good profile with one change, written to a file; its path.
    auto edited = [&](const std::function<void(json&)>& edit) {
        // Edits a copy, so one case's change does not reach the next.
        json doc = good;
        edit(doc);
        std::ofstream(base + ".bad") << doc.dump();
        return base + ".bad";
    };
    struct Case {
        const char* name;
        // Called in the loop right before the apply, not when the table is built: several cases
        // write the same ".bad" path and would overwrite each other.
        std::function<std::string()> make;  // the path to apply
        const char* says;
    };
    const Case cases[] = {
        {"a folder",
         [&] {
             std::filesystem::create_directory(base + ".dir");
             return base + ".dir";
         },
         "not a regular file"},
        {"a FIFO",
         [&] {
             ::mkfifo((base + ".fifo").c_str(), 0600);
             // Nothing opens the other end of the FIFO, so a plain blocking open for reading would
             // hang; the file's type has to be looked at first.
             return base + ".fifo";
         },
         "not a regular file"},
        {"missing", [&] { return base + ".missing"; }, "no such file"},
        {"too large",
         [&] {
             // One byte over the limit: 4 << 20 is 4194304, and the file holds 4194305.
             std::ofstream(base + ".big") << std::string((4 << 20) + 1, ' ');
             return base + ".big";
         },
         "larger than a profile can be (4194304 bytes at most)"},
        {"not JSON",
         [&] {
             std::ofstream(base + ".bad") << "{\"format\":";
             return base + ".bad";
         },
         "not a JSON document"},
        {"unknown top key", [&] { return edited([](json& doc) { doc["comment"] = "mine"; }); },
         ": unknown key \"comment\" (--ignore-unknown accepts it)"},
        {"unknown entry key",
         [&] { return edited([](json& doc) { doc["items"][0]["colour"] = "red"; }); },
         ": items[0]: unknown key \"colour\" (--ignore-unknown accepts it)"},
        {"unknown voltage key",
         [&] {
             // The added entry is the second, hence items[1] in the message. Its "offset_mv" is a
             // known key, so "volts" alone is at fault.
             return edited([](json& doc) {
                 doc["items"].push_back(
                     {{"id", "0x030D0012"}, {"voltage", {{"offset_mv", -50}, {"volts", 1}}}});
             });
         },
         ": items[1].voltage: unknown key \"volts\""},
        {"a core out of range",
         [&] {
             return edited([](json& doc) {
                 doc["items"].push_back({{"id", "0x03060013"}, {"core", 8}, {"value", "57x"}});
             });
         },
         ": items[1].core: takes 0 to 7"},
        {"a ratio without its core",
         [&] {
             // The entry carries no name; the one in the message is found from the id.
             return edited([](json& doc) {
                 doc["items"].push_back({{"id", "0x03060013"}, {"value", "57x"}});
             });
         },
         ": items[1]: \"Performance Core Ratio\" needs \"core\""},
    };
    for (const Case& c : cases) {
        const std::string path = c.make();
        const ToolRun run = Tunelink("apply '" + path + "' -y");
        EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
        // Exactly one newline means the whole complaint is a single line, with no usage text or
        // second error after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        // All cases share one board, so this is checked after each to tie a stray write to the
        // file that caused it.
        EXPECT_EQ(Get("Fast Boot"), "0 (Disabled)\n") << c.name;
        // remove_all copes with each kind of path made here: a folder, a file, a FIFO, and the
        // missing one, for which it removes nothing and does not throw.
        std::filesystem::remove_all(path);
    }
    // --ignore-unknown takes what it knows.
    json doc = good;
    // The same two unknown keys that were refused one at a time above, now together in one file.
    doc["comment"] = "mine";
    doc["items"][0]["colour"] = "red";
    std::ofstream(base + ".bad") << doc.dump();
    const ToolRun accepted = Tunelink("apply '" + base + ".bad' --ignore-unknown -y");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    // Also shows that the unedited entry can be applied, so the refusals above came from the
    // edits.
    EXPECT_EQ(Get("Fast Boot"), "1 (Auto)\n");
    std::filesystem::remove(base + ".bad");
}

TEST_F(TunelinkProfile, UndoPutsBackWhatTheLastChangeChanged) {
    struct Case {
        const char* change;  // a tunelink command line
        const char* item;
        const char* before;  // get's answer before and after the undo
        const char* undoLine;
    };
    const Case cases[] = {
        {"set \"Fast Boot\" Auto --store", "Fast Boot", "0 (Disabled)\n",
         "10080003  Fast Boot                                     0 (Disabled)\n"},
        {"set \"CPU C states\" 5 --store", "CPU C states", "255\n",
         "0B070061  CPU C states                                  255\n"},
        {"set \"PPT Limit[W]\" 200W --apply -y", "PPT Limit[W]", "253W (index 253)\n",
         "0B060081  PPT Limit[W]                                  253W (index 253)\n"},
        {"set \"DRAM VDD Voltage\" 1.20V --apply -y", "DRAM VDD Voltage", "1.10V (index 60)\n",
         "030E0016  DRAM VDD Voltage                              1.10V (index 60)\n"},
        {"set \"Global Core SVID Voltage\" -50mV -y", "Global Core SVID Voltage",
         "adaptive, target auto, offset 0mV\n",
         "030D0012  Global Core SVID Voltage                      adaptive, target auto, offset "
         "0mV\n"},
        {"set \"CPU Graphics Frequency\" 25x -y", "CPU Graphics Frequency", "22x (index 21)\n",
         "03010060  CPU Graphics Frequency                        22x (index 21)\n"},
    };
    // The cases run in turn on one board, and each relies on the undo before it having restored
    // the state and dropped its record.
    for (const Case& c : cases) {
        ASSERT_EQ(Get(c.item), c.before) << c.change;
        const ToolRun change = Tunelink(c.change);
        ASSERT_EQ(change.exitCode, 0) << c.change << ": " << change.err;
        // Without this a change that did nothing would make the undo look successful.
        ASSERT_NE(Get(c.item), c.before) << c.change;
        const ToolRun undo = Tunelink("undo -y");
        EXPECT_EQ(undo.exitCode, 0) << c.change << ": " << undo.err;
        // The undone command is echoed with its item name in quotes but without the --state option
        // that was passed in front of it.
        EXPECT_EQ(undo.out, std::string(c.undoLine) + "undone: " + c.change + "\n");
        EXPECT_EQ(Get(c.item), c.before) << c.change;
    }
    // Six changes and six undos leave no record. This also shows that an undo takes its change off
    // the list and does not record itself as a new one.
    EXPECT_EQ(Tunelink("undo").out,
              "nothing to undo since boardsim init or the last power cycle\n");
}

TEST_F(TunelinkProfile, UndoAfterARatioSetGivesEveryCoreItsRatioBack) {
    ASSERT_EQ(Tunelink("set \"Performance Core Ratio\" 60x -y").exitCode, 0);
    // 0x3C is 60, in all eight bytes: a set without --core reaches every performance core, so a
    // single undo has eight values to restore.
    ASSERT_EQ(Boardsim("msr read 0x1AD").out, "0x3C3C3C3C3C3C3C3C\n");
    const ToolRun undo = Tunelink("undo -y");
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    std::string expected;
    for (int core = 0; core < 8; ++core) {
        expected += "03060013  Performance Core Ratio, core " + std::to_string(core) +
                    "                57x (index 17)\n";
    }
    EXPECT_EQ(undo.out, expected + "undone: set \"Performance Core Ratio\" 60x -y\n");
    EXPECT_EQ(Boardsim("msr read 0x1AD").out, "0x3939393939393939\n");
    EXPECT_EQ(Get("Performance Core Ratio"), "57x (index 17)\n");
}

TEST_F(TunelinkProfile, UndoAfterAnApplyGivesTheRatioBack) {
    Save();
    json doc = Saved();
    // The profile has an entry for each core, and all of them are edited here, so the apply
    // changes eight entries in one command.
    for (json& e : doc["items"]) {
        if (e["name"] == "Performance Core Ratio")
            e["value"] = "60x";
    }
    Rewrite(doc);
    const ToolRun apply = Tunelink("apply '" + profile_ + "' -y");
    ASSERT_EQ(apply.exitCode, 0) << apply.err;
    EXPECT_EQ(Boardsim("msr read 0x1AD").out, "0x3C3C3C3C3C3C3C3C\n");
    const ToolRun undo = Tunelink("undo -y");
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    // Looks for the line of the last core alone; the register check below covers the other seven.
    EXPECT_NE(
        undo.out.find("03060013  Performance Core Ratio, core 7                57x (index 17)\n"),
        std::string::npos)
        << undo.out;
    EXPECT_EQ(Boardsim("msr read 0x1AD").out, "0x3939393939393939\n");
}

TEST_F(TunelinkProfile, UndoAllGoesBackToInitAndAPowerCycleForgetsTheChanges) {
    ASSERT_EQ(Tunelink("set \"Fast Boot\" Auto --store").exitCode, 0);
    ASSERT_EQ(Tunelink("set \"CPU C states\" 5 --store").exitCode, 0);
    // A second change of the same item: it goes 255, 5, 7, and undoing everything must give 255,
    // the value before the first change, not 5.
    ASSERT_EQ(Tunelink("set \"CPU C states\" 7 --store").exitCode, 0);
    const ToolRun all = Tunelink("undo --all -y");
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // Each item appears once however often it was changed, in ascending order of id, followed by
    // the undone commands from oldest to newest.
    EXPECT_EQ(all.out,
              "0B070061  CPU C states                                  255\n"
              "10080003  Fast Boot                                     0 (Disabled)\n"
              "undone: set \"Fast Boot\" Auto --store\n"
              "undone: set \"CPU C states\" 5 --store\n"
              "undone: set \"CPU C states\" 7 --store\n");
    EXPECT_EQ(Get("CPU C states"), "255\n");
    EXPECT_EQ(Get("Fast Boot"), "0 (Disabled)\n");

    ASSERT_EQ(Tunelink("set \"Fast Boot\" Auto --store").exitCode, 0);
    // The power cycle drops the list of changes but not the stored setting, so the undo below
    // finds nothing while Fast Boot stays at Auto.
    ASSERT_EQ(Boardsim("power-cycle").exitCode, 0);
    EXPECT_EQ(Tunelink("undo -y").out,
              "nothing to undo since boardsim init or the last power cycle\n");
    EXPECT_EQ(Get("Fast Boot"), "1 (Auto)\n");  // stored, and kept over the power cycle
    // A throwaway board keeps no changes.
    const ToolRun fresh = RunTool(TUNELINK_TOOL, "undo");
    // Run without --state, the tool has no folder in which an earlier change could have been
    // recorded, so this is a refusal with exit code 2 and not the "nothing to undo" answer.
    EXPECT_EQ(fresh.exitCode, 2);
    EXPECT_EQ(fresh.err, "tunelink: a throwaway board (--fresh) keeps no changes to undo\n");
}

}  // namespace
