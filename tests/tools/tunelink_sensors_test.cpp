// `tunelink sensors` as its users run it, on the default board and on boards with faults.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, arguments);
}

// A board profile in a folder of this program's, removed when the program ends.
std::string BoardFile(const json& profile) {
    static const testing_support::ScopedDir folder(testing_support::MakeTempDir("tunelink-sensors"));
    static int made = 0;
    const std::string path = folder.Path() + "/board" + std::to_string(made++) + ".json";
    std::ofstream(path) << profile.dump();
    return path;
}

const json& Sensor(const json& doc, const std::string& name) {
    for (const json& s : doc["sensors"]) {
        if (s["name"] == name)
            return s;
    }
    throw std::runtime_error("no sensor " + name);
}

TEST(TunelinkSensors, JsonIsOneDocumentWithNullForAnAbsentSensor) {
    const ToolRun run = Tunelink("sensors --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["sensors"].size(), 21u);
    // The default board has no T Sensor attached: EC1 reports 0xD8.
    EXPECT_TRUE(Sensor(doc, "T Sensor")["value"].is_null());
    EXPECT_EQ(Sensor(doc, "T Sensor")["unit"], "°C");
    EXPECT_DOUBLE_EQ(Sensor(doc, "VCCGT Voltage")["value"].get<double>(), 1.389);
    EXPECT_EQ(Sensor(doc, "VCCGT Voltage")["unit"], "V");
    EXPECT_DOUBLE_EQ(Sensor(doc, "Motherboard")["value"].get<double>(), 33.0);
    EXPECT_EQ(Sensor(doc, "CPU Fan")["kind"], "fan");
    EXPECT_DOUBLE_EQ(Sensor(doc, "CPU Fan")["upper"].get<double>(), 7200);
    // Chassis fan 3's header is reported unused by the firmware.
    EXPECT_TRUE(Sensor(doc, "Chassis Fan 3")["value"].is_null());
}

// Lock held by the firmware: the EC1 readings and every fan speed cannot be taken and show
// as null, not as a number; the window temperatures and voltages are still read.
TEST(TunelinkSensors, ReadingsBehindTheLockAreNullWhileItIsHeld) {
    const ToolRun run = Tunelink("sensors --json --board " +
                                 BoardFile({{"pm1a", {{"lock", {{"stuck_owned", true}}}}}}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    for (const char* name :
         {"VRM", "T Sensor", "CPU Fan", "CPU OPT Fan", "AIO Pump", "VCCGT Voltage"}) {
        EXPECT_TRUE(Sensor(doc, name)["value"].is_null()) << name;
    }
    EXPECT_FALSE(Sensor(doc, "CPU")["value"].is_null());
    EXPECT_FALSE(Sensor(doc, "CPU Core Voltage")["value"].is_null());
}

// The whole table of the default board, row for row: a value in another sensor's row, a
// unit or limit of another kind, or a group out of order shows.
TEST(TunelinkSensors, TableGroupsByKindWithUnits) {
    const ToolRun run = Tunelink("sensors");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A reading outside its limits is flagged; a fan's low limit is its low-speed limit.
    EXPECT_EQ(run.out, R"(Temperatures (°C)
  CPU                               42.0         limits 35.0 .. 130.0 °C
  CPU Package                       45.0         limits 35.0 .. 180.0 °C
  Motherboard                       33.0 ALARM   limits 35.0 .. 90.0 °C
  VRM                               50.0         limits 0.0 .. 140.0 °C
  Chipset                           48.0         limits 35.0 .. 130.0 °C
  T Sensor                           N/A         limits 35.0 .. 130.0 °C

Fans (RPM)
  CPU Fan                            902         limits 400 .. 7200 RPM
  CPU OPT Fan                       1102         limits 400 .. 7200 RPM
  Chassis Fan 1                      980         limits 300 .. 7200 RPM
  Chassis Fan 2                     1020         limits 300 .. 7200 RPM
  Chassis Fan 3                      N/A         limits 300 .. 7200 RPM
  Chassis Fan 4                        0 ALARM   limits 300 .. 7200 RPM
  Chassis Fan 5                        0 ALARM   limits 300 .. 7200 RPM
  AIO Pump                          2103         limits 600 .. 7200 RPM

Voltages (V)
  CPU Core Voltage                 1.252         limits 0.000 .. 1.700 V
  Memory Controller Voltage        1.350         limits 1.000 .. 2.000 V
  CPU L2 Voltage                   1.104         limits 0.000 .. 1.800 V
  PCH 1.05V Voltage                1.048         limits 0.000 .. 1.600 V
  CPU System Agent Voltage         1.056         limits 0.700 .. 1.800 V
  CPU Input Voltage                1.792         limits 1.500 .. 2.100 V
  VCCGT Voltage                    1.389         limits 0.000 .. 1.700 V
)");
}

// Off a terminal every sample is printed as plain lines; the fans spin up between samples,
// so the minimum and maximum since the start differ.
TEST(TunelinkSensors, WatchPrintsEverySampleOffATerminal) {
    const ToolRun run = Tunelink("sensors --watch 1 --count 3");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("\x1b["), std::string::npos);
    for (const char* sample : {"sample 1 at", "sample 2 at", "sample 3 at"})
        EXPECT_NE(run.out.find(sample), std::string::npos) << sample;
    EXPECT_EQ(run.out.find("sample 4"), std::string::npos);

    const ToolRun jsonRun = Tunelink("sensors --watch 1 --count 3 --json");
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    std::istringstream lines(jsonRun.out);
    std::vector<json> docs;
    for (std::string line; std::getline(lines, line);) docs.push_back(json::parse(line));
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[2]["sample"], 3);
    const json& fan = Sensor(docs[2], "CPU Fan");
    EXPECT_LT(fan["min"].get<double>(), fan["max"].get<double>());
    EXPECT_GT(docs[2]["seconds"].get<double>(), docs[0]["seconds"].get<double>());
}

// The samples keep to their deadlines: sample k comes k - 1 intervals after the first, however
// long the readings take (about 20 ms of the board's time for the 21 sensors), within the
// millisecond of the tick count.
TEST(TunelinkSensors, WatchSamplesOnDeadlinesThatDoNotDrift) {
    const ToolRun run = Tunelink("sensors --watch 0.05 --count 20 --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<double> seconds;
    for (std::string line; std::getline(lines, line);)
        seconds.push_back(json::parse(line)["seconds"].get<double>());
    ASSERT_EQ(seconds.size(), 20u);
    for (size_t k = 1; k < seconds.size(); ++k)
        EXPECT_NEAR(seconds[k] - seconds[0], 0.05 * k, 0.0015) << "sample " << k + 1;
}

TEST(TunelinkSensors, BadWatchIntervalIsAUsageError) {
    EXPECT_EQ(Tunelink("sensors --watch 0").exitCode, 2);
    EXPECT_EQ(Tunelink("sensors --watch x").exitCode, 2);
}

}  // namespace
