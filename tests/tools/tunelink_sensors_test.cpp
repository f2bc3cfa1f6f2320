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

std::string BoardFile(const json& profile) {
    const std::string path = testing_support::MakeTempDir("tunelink-sensors") + "/board.json";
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

TEST(TunelinkSensors, TableGroupsByKindWithUnits) {
    const ToolRun run = Tunelink("sensors");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& out = run.out;
    const size_t temperatures = out.find("Temperatures (°C)");
    const size_t fans = out.find("Fans (RPM)");
    const size_t voltages = out.find("Voltages (V)");
    ASSERT_NE(temperatures, std::string::npos) << out;
    ASSERT_NE(fans, std::string::npos);
    ASSERT_NE(voltages, std::string::npos);
    EXPECT_LT(temperatures, fans);
    EXPECT_LT(fans, voltages);
    const size_t tSensor = out.find("T Sensor");
    ASSERT_NE(tSensor, std::string::npos);
    EXPECT_NE(out.substr(tSensor, out.find('\n', tSensor) - tSensor).find("N/A"),
              std::string::npos);
    EXPECT_NE(out.find("1.389"), std::string::npos);
    EXPECT_NE(out.find("limits 35.0 .. 130.0 °C"), std::string::npos);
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
