// tunelink set as the board sees it: the operation bits each effect calls for, the core ratio
// sequence on every core in one run, voltages by offset, mode and target, values refused
// before the item is called, and the read-back compared with what was asked. Each case runs
// the tool on a fresh board folder and reads the board's access log (--hw-log).
#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

constexpr uint32_t kVariableWrite = 0x80000007;

class TunelinkSet : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing_support::MakeBoardStateDir("tunelink-set");
        log_ = dir_ + "/hw.jsonl";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The tool on this test's board, its access log written afresh.
    ToolRun Tunelink(const std::string& arguments, const std::string& stdinFile = "/dev/null") {
        return RunTool(TUNELINK_TOOL,
                       "--state '" + dir_ + "' --hw-log '" + log_ + "' " + arguments, stdinFile);
    }

    std::vector<json> Log() const {
        std::vector<json> entries;
        std::istringstream lines(testing_support::ReadText(log_));
        std::string line;
        while (std::getline(lines, line)) entries.push_back(json::parse(line));
        return entries;
    }

    // Values written to an MSR, in order.
    std::vector<std::string> MsrWrites(const std::string& msr) const {
        std::vector<std::string> values;
        for (const json& e : Log()) {
            if (e["op"] == "msr_write" && e["msr"] == msr)
                values.push_back(e["value"]);
        }
        return values;
    }

    // Firmware-variable fields written, as "Name+offset=value".
    std::vector<std::string> VariableWrites() const {
        std::vector<std::string> fields;
        for (const json& e : Log()) {
            if (e["op"] == "variable" &&
                std::stoul(e["command"].get<std::string>(), nullptr, 16) == kVariableWrite) {
                fields.push_back(fmt(e));
            }
        }
        return fields;
    }

    // The overclocking mailbox's V/F writes (command 0x11), as the MSR 0x150 values.
    std::vector<std::string> VfWrites() const {
        std::vector<std::string> writes;
        for (const std::string& v : MsrWrites("0x150")) {
            if (v.size() == 18 && v.compare(8, 2, "11") == 0)
                writes.push_back(v);
        }
        return writes;
    }

    std::string dir_;
    std::string log_;

  private:
    static std::string fmt(const json& e) {
        return e["name"].get<std::string>() + "+" + e["offset"].get<std::string>() + "=" +
               e["value"].get<std::string>();
    }
};

// --- the operation bits of each effect ------------------------------------------------------

TEST_F(TunelinkSet, WithoutStoreOrApplyTheEffectChoosesTheBits) {
    struct Case {
        const char* arguments;
        std::vector<std::string> variableWrites;
        const char* prints;
        const char* note;  // on stderr, or ""
    } cases[] = {
        // boot: store (0x1); --apply alone stores nothing, and says so.
        {"set 'Fast Boot' Auto -y", {"Setup+0x2=0x1"}, "1 (Auto)\n", ""},
        {"set 'Fast Boot' Auto --store", {"Setup+0x2=0x1"}, "1 (Auto)\n", ""},
        {"set 'Fast Boot' Auto --apply", {}, "0 (Disabled)\n",
         "operation 0x2 changes nothing of \"Fast Boot\" (effect boot: --store writes it)"},
        {"set 'Fast Boot' Auto --operation 0", {}, "0 (Disabled)\n", "operation 0x0 changes"},
        // now: apply (0x2); the AVX offset goes to the mailbox, no variable is written.
        {"set 'AVX Offset' 7x -y", {}, "7x (index 7)\n", ""},
        // now+boot: both; --apply narrows it to the running processor, --store still changes
        // it (the mailbox is written whatever the bits) and says so.
        {"set 'CPU Graphics Frequency' 30x -y", {"VARSTORE_OCMR_SETTINGS_NAME+0x35=0x1E"},
         "30x (index 29)\n", ""},
        {"set 'CPU Graphics Frequency' 30x --apply -y", {}, "30x (index 29)\n", ""},
        {"set 'CPU Graphics Frequency' 30x --store -y", {"VARSTORE_OCMR_SETTINGS_NAME+0x35=0x1E"},
         "30x (index 29)\n",
         "\"CPU Graphics Frequency\" changes the running hardware whatever the operation bits"},
        // now/boot: both passes of the ratio items; --store alone leaves the processor alone.
        {"set 'Efficient Core Ratio' 40x --store",
         {"VARSTORE_OCMR_SETTINGS_NAME+0x4A=0x28", "VARSTORE_OCMR_SETTINGS_NAME+0x4B=0x28",
          "VARSTORE_OCMR_SETTINGS_NAME+0x4C=0x28", "VARSTORE_OCMR_SETTINGS_NAME+0x4D=0x28",
          "VARSTORE_OCMR_SETTINGS_NAME+0x4E=0x28", "VARSTORE_OCMR_SETTINGS_NAME+0x4F=0x28",
          "VARSTORE_OCMR_SETTINGS_NAME+0x50=0x28", "VARSTORE_OCMR_SETTINGS_NAME+0x51=0x28",
          "VARSTORE_OCMR_SETTINGS_NAME+0x49=0x2"},
         "46x (index 24) on all 16 efficient cores\n",
         "stored for the next boot; the running hardware keeps its value"},
    };
    for (const Case& c : cases) {
        SetUp();
        const ToolRun run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, c.prints) << c.arguments;
        EXPECT_EQ(VariableWrites(), c.variableWrites) << c.arguments;
        if (*c.note)
            EXPECT_NE(run.err.find(c.note), std::string::npos) << c.arguments << "\n" << run.err;
        else
            EXPECT_EQ(run.err, "") << c.arguments;
    }
}

TEST_F(TunelinkSet, TheConfirmationNamesWhatChangesAndFollowsTheNotes) {
    // A terminal that answers "n": the question is asked, nothing is called.
    const std::string answer = dir_ + "/answer";
    std::system(("printf 'n\\n' > '" + answer + "'").c_str());
    const auto onTerminal = [&](const std::string& arguments) {
        const std::string command = "'" + std::string(TUNELINK_TOOL) + "' --state '" + dir_ +
                                    "' --hw-log '" + log_ + "' " + arguments;
        return RunTool("script", "-q -e -c \"" + command + "\" /dev/null", answer);
    };
    struct Case {
        const char* arguments;
        const char* question;
    } cases[] = {
        {"set 'Performance Core Ratio' 60x",
         "Change \"Performance Core Ratio\" to 60x (index 20) on all 8 performance cores? This "
         "changes the running hardware and the stored setting. [y/N]"},
        {"set 'Performance Core Ratio' 60x --apply --core 2",
         "Change \"Performance Core Ratio\" to 60x (index 20) on performance core 2? This "
         "changes the running hardware. [y/N]"},
        {"set 'Global Core SVID Voltage' -50mV",
         "Change \"Global Core SVID Voltage\" to adaptive, target auto, offset -50mV? This "
         "changes the running hardware. [y/N]"},
        {"set 'CPU Graphics Frequency' 30x --store",
         "Change \"CPU Graphics Frequency\" to 30x (index 29)? This changes the running "
         "hardware and the stored setting. [y/N]"},
    };
    for (const Case& c : cases) {
        const ToolRun run = onTerminal(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.question), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("set cancelled"), std::string::npos) << run.out;
        // Attach reads the mailbox; nothing is written to the processor.
        EXPECT_TRUE(MsrWrites("0x1AD").empty() && VfWrites().empty()) << c.arguments;
    }
    // What the tool has to say about the bits comes before the question.
    const ToolRun bclk = onTerminal("set 'BCLK Frequency' 100.01MHz --store");
    const size_t note = bclk.out.find(
        "note: \"BCLK Frequency\" changes the running hardware whatever the operation bits");
    const size_t question = bclk.out.find("Change \"BCLK Frequency\" to 100.01MHz");
    ASSERT_NE(note, std::string::npos) << bclk.out;
    ASSERT_NE(question, std::string::npos) << bclk.out;
    EXPECT_LT(note, question);
    // A stored setting asks nothing.
    EXPECT_EQ(onTerminal("set 'Fast Boot' Auto").exitCode, 0);
}

// --- core ratios ----------------------------------------------------------------------------

TEST_F(TunelinkSet, CoreRatiosReachEveryCoreInOneRun) {
    struct Case {
        const char* arguments;
        const char* msr;
        const char* lastWrite;  // of that MSR
        const char* prints;
    } cases[] = {
        {"set 'Performance Core Ratio' 60x -y", "0x1AD", "0x3C3C3C3C3C3C3C3C",
         "60x (index 20) on all 8 performance cores\n"},
        {"set 'Performance Core Ratio' 60x --apply --core 3 -y", "0x1AD", "0x393939393C393939",
         "60x (index 20) on performance core 3\n"},
        // Sixteen efficient cores in the eight ratio limit selections of MSR 0x650.
        {"set 'Efficient Core Ratio' 40x --apply -y", "0x650", "0x2828282828282828",
         "40x (index 18) on all 16 efficient cores\n"},
        {"set 'Efficient Core Ratio' 40x --apply --core 7 -y", "0x650", "0x282E2E2E2E2E2E2E",
         "40x (index 18) on efficient core 7\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        const ToolRun run = Tunelink(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, c.prints) << c.arguments;
        const std::vector<std::string> writes = MsrWrites(c.msr);
        ASSERT_FALSE(writes.empty()) << c.arguments;
        EXPECT_EQ(writes.back(), c.lastWrite) << c.arguments;
    }
}

TEST_F(TunelinkSet, PerformanceRatioCommitsMaxOcRatioAndStoresEveryCore) {
    const ToolRun run = Tunelink("set 'Performance Core Ratio' 60x -y");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The store pass: the eight per-core fields (offsets 56 to 63), then the ratio setting
    // field (offset 55) = 2.
    const std::string v = "VARSTORE_OCMR_SETTINGS_NAME+";
    EXPECT_EQ(VariableWrites(),
              (std::vector<std::string>{v + "0x38=0x3C", v + "0x39=0x3C", v + "0x3A=0x3C",
                                        v + "0x3B=0x3C", v + "0x3C=0x3C", v + "0x3D=0x3C",
                                        v + "0x3E=0x3C", v + "0x3F=0x3C", v + "0x37=0x2"}));
    // The apply pass: MSR 0x1AD, then the IA-core V/F setting with MaxOcRatio 60 (0x3C).
    EXPECT_EQ(MsrWrites("0x1AD"), std::vector<std::string>{"0x3C3C3C3C3C3C3C3C"});
    const std::vector<std::string> vf = VfWrites();
    ASSERT_EQ(vf.size(), 1u);
    EXPECT_EQ(vf[0], "0x800000110000003C");
    // The next run reads it back, and the cores view shows it.
    EXPECT_EQ(Tunelink("get 'Performance Core Ratio'").out, "60x (index 20)\n");
    const json cores = json::parse(Tunelink("cores --json").out);
    EXPECT_EQ(cores["performance"]["current_ratios"],
              json::array({60, 60, 60, 60, 60, 60, 60, 60}));
}

TEST_F(TunelinkSet, CoreOptionsOutsideTheCoresAreRefused) {
    struct Case {
        const char* arguments;
        const char* says;
    } cases[] = {
        {"set 'Performance Core Ratio' 60x --core 8 -y",
         "--core 8 is outside 0 to 7 (the performance core selections"},
        {"set 'Performance Core Ratio' 60x --core -1 -y", "--core -1 is outside 0 to 7"},
        {"set 'Performance Core Ratio' 86x -y", "86x is outside the range; allowed: 40x to 85x"},
        {"set 'CPU Cache Ratio' 40x --core 1 -y", "--core applies to"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_TRUE(MsrWrites("0x1AD").empty()) << c.arguments;
    }
}

TEST_F(TunelinkSet, CoresViewShowsEachGroupAndClock) {
    const ToolRun run = Tunelink("cores");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "group        cores  current    default                          highest\n"
              "performance      8  57x        58x 58x 57x 57x 56x 56x 55x 55x  85x\n"
              "efficient       16  46x        N/A                              85x\n"
              "ring                47x        N/A                              50x\n"
              "graphics            22x        22x                              50x\n"
              "AVX offset          0x\n"
              "BCLK                100.00MHz\n");
    const json doc = json::parse(Tunelink("cores --json").out);
    EXPECT_EQ(doc["performance"]["default_ratios"], json::array({58, 58, 57, 57, 56, 56, 55, 55}));
    EXPECT_EQ(doc["efficient"]["cores"], 16);
    EXPECT_EQ(doc["efficient"]["default_ratios"], nullptr);
    EXPECT_EQ(doc["ring"], (json{{"current_ratio", 47}, {"default_ratio", nullptr},
                                 {"highest_ratio", 50}}));
    EXPECT_EQ(doc["avx_offset"], 0);
    EXPECT_EQ(doc["bclk_khz"], 100000);
}

// --- voltages -------------------------------------------------------------------------------

TEST_F(TunelinkSet, VoltagesInMillivoltsKeepWhatWasNotAsked) {
    struct Case {
        const char* arguments;
        const char* vfWrite;  // the last command 0x11 write to MSR 0x150
        const char* prints;
    } cases[] = {
        // Offset -50 mV: code 0x7CD in bits 31:21; mode, target and ratio as read.
        {"set 'Global Core SVID Voltage' -50mV -y", "0x80000011F9A00039",
         "adaptive, target auto, offset -50mV\n"},
        // Override 1.20 V: target code 0x4CD in bits 19:8, mode bit 20.
        {"set 'Global Core SVID Voltage' --mode override --target 1.20V -y",
         "0x800000110014CD39", "override, target 1.200V, offset 0mV\n"},
        // The cache domain (2, ratio 45) and the system agent (4), whose offset starts at 0 mV:
        // +25 mV is code 0x1A, +100 mV code 0x66.
        {"set 'Cache SVID Voltage' +25mV -y", "0x800002110340002D",
         "adaptive, target auto, offset +25mV\n"},
        {"set 0x030D0022 100mV -y", "0x800004110CC00000",
         "adaptive, target auto, offset +100mV\n"},
        // A V/F point: point 3 is the mailbox's point 4 of domain 0.
        {"set 'V/F Point Voltage' -30mV --point 3 -y", "0x80040011FC200000", "offset -30mV\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        const ToolRun run = Tunelink(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, c.prints) << c.arguments;
        const std::vector<std::string> vf = VfWrites();
        ASSERT_FALSE(vf.empty()) << c.arguments;
        EXPECT_EQ(vf.back(), c.vfWrite) << c.arguments;
    }
}

TEST_F(TunelinkSet, UndervoltIsReadBackByTheNextRun) {
    ASSERT_EQ(Tunelink("set 'Global Core SVID Voltage' -50mV -y").exitCode, 0);
    EXPECT_EQ(Tunelink("get 'Global Core SVID Voltage'").out,
              "adaptive, target auto, offset -50mV\n");
    const json doc = json::parse(Tunelink("get 'Global Core SVID Voltage' --json").out);
    EXPECT_EQ(doc["mode"], "adaptive");
    EXPECT_EQ(doc["target_mv"], 0);
    EXPECT_EQ(doc["offset_mv"], -50);
    // The listing shows the record in units.
    EXPECT_NE(Tunelink("list").out.find("adaptive, target auto, offset -50mV"), std::string::npos);
    // The next write of that domain carries the offset, the target change on top of it.
    ASSERT_EQ(Tunelink("set 'Global Core SVID Voltage' --target 1.25V -y").exitCode, 0);
    const std::vector<std::string> vf = VfWrites();
    ASSERT_FALSE(vf.empty());
    EXPECT_EQ(vf.back(), "0x80000011F9A50039");  // offset 0x7CD, target 0x500, ratio 57
}

TEST_F(TunelinkSet, VoltagesOutsideTheEncodersAreRefusedWithTheRange) {
    struct Case {
        const char* arguments;
        const char* says;
    } cases[] = {
        {"set 'Global Core SVID Voltage' -1000mV -y",
         "offset -1000mV is outside -999mV to +999mV; allowed: offset -999mV to +999mV; target "
         "auto or 0.251V to 1.920V; mode adaptive or override"},
        {"set 'Global Core SVID Voltage' 1V -y", "offset 1V is outside -999mV to +999mV"},
        {"set 0x030D0022 -50mV -y", "offset -50mV is outside 0mV to +999mV"},
        {"set 'Global Core SVID Voltage' --target 2V -y", "target 2V is outside auto or 0.251V"},
        {"set 0x030D0022 --target 0.65V -y", "target 0.65V is outside auto or 0.701V to 1.800V"},
        {"set 'Global Core SVID Voltage' --mode turbo -y", "neither adaptive nor override"},
        {"set 'Global Core SVID Voltage' -50 -y", "give the value with its unit (V or mV)"},
        {"set 'Global Core SVID Voltage' -50.5mV -y", "the smallest step is 1mV"},
        {"set 'Global Core SVID Voltage' -y", "give an offset (-50mV), --mode or --target"},
        {"set 'V/F Point Voltage' +500mV --point 0 -y", "outside -999mV to +499mV"},
        {"set 'V/F Point Voltage' -50mV --point 11 -y", "--point 11 is outside 0 to 10"},
        {"set 'V/F Point Voltage' --mode override -y", "a V/F point has an offset only"},
        {"set 'Fast Boot' 1 --target 1V", "--mode and --target apply to"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_TRUE(VfWrites().empty()) << c.arguments;
    }
}

// --- refused before the call, compared after it ---------------------------------------------

TEST_F(TunelinkSet, ValuesTheFieldCannotHoldAreRefusedBeforeTheItemIsCalled) {
    struct Case {
        const char* arguments;
        const char* says;
    } cases[] = {
        {"set 'CPU C states' 256", "256 does not fit the item's 1-byte field; allowed: 0 to 255"},
        {"set 'CPU C states' 0x1FF --store", "511 does not fit the item's 1-byte field"},
        {"set 'AI Overclocking' 2",
         "index 2 names no option of the item; allowed: 0=Auto, 1=Manual, 3=Profile, 5=Memory "
         "EPP"},
        {"set 'Fast Boot' 2", "index 2 is outside 0 to 1"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_TRUE(VariableWrites().empty()) << c.arguments;
    }
    const ToolRun fits = Tunelink("set 'CPU C states' 255");
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(VariableWrites(), std::vector<std::string>{"CpuSetup+0x15=0xFF"});
}

TEST_F(TunelinkSet, AReadBackOtherThanAskedIsAnError) {
    // "RAYX WDL" is read once at attach and a set writes nothing.
    const ToolRun ignored = Tunelink("set 'RAYX WDL' 1");
    EXPECT_EQ(ignored.exitCode, 1);
    EXPECT_EQ(ignored.out, "0\n");
    EXPECT_NE(ignored.err.find("\"RAYX WDL\": asked 1, the item reports 0"), std::string::npos)
        << ignored.err;
    // The part's maximum limits the package power by design: a note, not an error.
    const ToolRun clamped = Tunelink("set 'PPT Limit[W]' 300W -y");
    EXPECT_EQ(clamped.exitCode, 0) << clamped.err;
    EXPECT_EQ(clamped.out, "253W (index 253)\n");
    EXPECT_NE(clamped.err.find("note: the processor limits \"PPT Limit[W]\": asked 300W (index "
                               "300), the item reports 253W (index 253)"),
              std::string::npos)
        << clamped.err;
    const json doc = json::parse(Tunelink("set 'PPT Limit[W]' 300W -y --json").out);
    EXPECT_EQ(doc["exit"], 0);
    EXPECT_EQ(doc["read_back"]["value"], 253);
    EXPECT_EQ(doc["notes"].size(), 1u);
}

TEST_F(TunelinkSet, AFailedItemNamesTheItemAndTheDevice) {
    // The firmware refuses V/F writes of the graphics domain.
    const std::string profile = dir_ + "/board.json";
    std::system(("printf '%s' '{\"oc_mailbox\": {\"status\": {\"0x11.1\": 3}}}' > '" + profile +
                 "'")
                    .c_str());
    const ToolRun run = RunTool(TUNELINK_TOOL, "--board '" + profile +
                                                   "' set 'CPU Graphics Frequency' 30x --apply -y");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("set \"CPU Graphics Frequency\" (0x03010060) failed on the OC "
                           "mailbox: result 0 (failed)"),
              std::string::npos)
        << run.err;
}

TEST_F(TunelinkSet, AFailedGetNamesTheItemAndTheDevice) {
    // Every transaction on the SMBus ends in a bus error: the DRAM rail cannot be read.
    const std::string profile = dir_ + "/board.json";
    std::system(("printf '%s' '{\"smbus\": {\"bus_error\": true}}' > '" + profile + "'")
                    .c_str());
    const ToolRun run = RunTool(TUNELINK_TOOL, "--board '" + profile + "' get 'DRAM VDD Voltage'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("get \"DRAM VDD Voltage\" (0x030E0016) failed on the DDR5 PMICs on "
                           "SMBus: result 0 (failed)"),
              std::string::npos)
        << run.err;
}

}  // namespace
