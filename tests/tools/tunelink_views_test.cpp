// One truth per reading: a reading that is absent or failed is N/A (null) in list, get,
// sensors and fans alike; a fan has one low limit, the same in sensors and fans; sensors flag
// a reading outside its limits; fans shows the switch and sources its own options set.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

class TunelinkViews : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = testing_support::MakeTempDir("tl_views_");
        state_ = root_ + "/state";
        board::Board::MakeDefault()->InitState(state_);
        lockHeld_ = root_ + "/lock.json";
        std::ofstream(lockHeld_) << R"({"pm1a": {"lock": {"stuck_owned": true}}})";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    ToolRun Tunelink(const std::string& arguments) const {
        return RunTool(TUNELINK_TOOL, "--state '" + state_ + "' " + arguments);
    }
    json Json(const std::string& arguments) const {
        const ToolRun run = Tunelink(arguments + " --json");
        return json::parse(run.out);
    }
    // A run on the kept board, or with the lock held on a throwaway board of that profile
    // (a state folder keeps the lock word its board had).
    ToolRun View(bool lockHeld, const std::string& arguments) const {
        return lockHeld ? RunTool(TUNELINK_TOOL, "--board '" + lockHeld_ + "' " + arguments)
                        : Tunelink(arguments);
    }
    json ViewJson(bool lockHeld, const std::string& arguments) const {
        return json::parse(View(lockHeld, arguments + " --json").out);
    }
    std::string root_, state_, lockHeld_;
};

// The entry of `list` whose id, name or label is `key`.
const json& Named(const json& list, const std::string& key) {
    for (const json& entry : list) {
        for (const char* field : {"id", "name", "label"}) {
            if (entry.contains(field) && entry[field] == key)
                return entry;
        }
    }
    static const json none;
    return none;
}

// The line of `text` that holds `name`.
std::string LineOf(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    if (at == std::string::npos)
        return {};
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

TEST_F(TunelinkViews, AnAbsentOrFailedReadingIsNotAvailableInEveryView) {
    struct Case {
        const char* why;
        bool lockHeld;  // the firmware keeps the ACPI global lock: EC1 and fan readings fail
        const char* sensor;
        const char* id;
        int fan;  // its row in fans, -1 for none
    };
    const Case cases[] = {
        {"the firmware marks the header unused", false, "Chassis Fan 3", "0x06040059", 3},
        {"no sensor attached", false, "T Sensor", "0x06030024", -1},
        {"the lock is not obtained", true, "CPU Fan", "0x06040013", 0},
        {"the lock is not obtained", true, "VRM", "0x06030021", -1},
    };
    for (const Case& c : cases) {
        const bool lock = c.lockHeld;
        const std::string name = c.sensor;
        const std::string at = std::string(c.why) + ": " + name;
        EXPECT_TRUE(Named(ViewJson(lock, "sensors")["sensors"], name)["value"].is_null()) << at;
        EXPECT_NE(LineOf(View(lock, "sensors").out, name).find("N/A"), std::string::npos) << at;
        const json listed = Named(ViewJson(lock, "list"), c.id);
        EXPECT_TRUE(listed["get"]["value"].is_null()) << at;
        EXPECT_TRUE(listed["get"]["text"].is_null()) << at;
        const std::string hex = std::string(c.id).substr(2);
        EXPECT_NE(LineOf(View(lock, "list").out, hex).find(" N/A "), std::string::npos) << at;
        EXPECT_TRUE(ViewJson(lock, std::string("get ") + c.id)["value"].is_null()) << at;
        const ToolRun get = View(lock, std::string("get ") + c.id);
        if (lock) {
            EXPECT_EQ(get.exitCode, 1) << at;  // the item failed: nothing to print but why
            EXPECT_EQ(get.out, "") << at;
        } else {
            EXPECT_EQ(get.out, "N/A\n") << at;
        }
        if (c.fan >= 0) {
            EXPECT_TRUE(ViewJson(lock, "fans")[c.fan]["speed_rpm"].is_null()) << at;
            const std::string row = LineOf(View(lock, "fans").out, c.fan == 0 ? "CPU Fan" : name);
            EXPECT_NE(row.find(" N/A "), std::string::npos) << at << ": " << row;
        }
    }
}

TEST_F(TunelinkViews, AFanHasOneLowLimitInEveryView) {
    struct Case {
        const char* sensor;
        int fan;
        int lowLimit;  // RPM: (the firmware's low-limit byte + 1) * 100
    };
    const Case cases[] = {{"CPU Fan", 0, 400}, {"Chassis Fan 1", 1, 300}, {"AIO Pump", 6, 600}};
    const json sensors = Json("sensors")["sensors"];
    const json fans = Json("fans");
    const std::string sensorTable = Tunelink("sensors").out;
    const std::string fanTable = Tunelink("fans").out;
    for (const Case& c : cases) {
        EXPECT_EQ(Named(sensors, c.sensor)["lower"], c.lowLimit) << c.sensor;
        EXPECT_EQ(fans[c.fan]["low_limit_rpm"], c.lowLimit) << c.sensor;
        EXPECT_NE(
            LineOf(sensorTable, c.sensor).find("limits " + std::to_string(c.lowLimit) + " .."),
            std::string::npos)
            << LineOf(sensorTable, c.sensor);
        EXPECT_NE(LineOf(fanTable, c.sensor).find(std::to_string(c.lowLimit) + " RPM"),
                  std::string::npos)
            << LineOf(fanTable, c.sensor);
    }
}

TEST_F(TunelinkViews, SensorsFlagAReadingOutsideItsLimits) {
    struct Case {
        const char* sensor;
        bool alarm;
    };
    const Case cases[] = {
        {"Motherboard", true},     // 33.0 °C, lower limit 35.0
        {"CPU", false},            // 42.0 °C within 35.0 .. 130.0
        {"Chassis Fan 4", true},   // 0 RPM, low limit 300
        {"CPU Fan", false},        // about 900 RPM, low limit 400
        {"Chassis Fan 3", false},  // no reading, no alarm
        {"CPU Core Voltage", false},
    };
    const json sensors = Json("sensors")["sensors"];
    const std::string table = Tunelink("sensors").out;
    for (const Case& c : cases) {
        EXPECT_EQ(Named(sensors, c.sensor)["alarm"], c.alarm) << c.sensor;
        EXPECT_EQ(LineOf(table, c.sensor).find("ALARM") != std::string::npos, c.alarm)
            << LineOf(table, c.sensor);
    }
}

TEST_F(TunelinkViews, FansShowsTheSwitchAndSourcesItsOptionsSet) {
    json fans = Json("fans");
    EXPECT_TRUE(fans[3]["low_speed"].is_null());  // nothing set since power-on
    EXPECT_TRUE(fans[3]["sources"].is_null());
    ASSERT_EQ(Tunelink("fans --sources AUX1=CPU,Motherboard -y").exitCode, 0);
    ASSERT_EQ(Tunelink("fans --low-speed AUX1=on -y").exitCode, 0);
    ASSERT_EQ(Tunelink("fans --low-speed AUX1=off:pwm -y").exitCode, 0);
    fans = Json("fans");
    EXPECT_EQ(fans[3]["sources"], json({"CPU", "Motherboard"}));
    EXPECT_EQ(fans[3]["low_speed"], "off:pwm");
    EXPECT_TRUE(fans[0]["low_speed"].is_null());
    EXPECT_NE(LineOf(Tunelink("fans").out, "Chassis Fan 3").find("off:pwm    CPU, Motherboard"),
              std::string::npos)
        << Tunelink("fans").out;
    // The last fans change is undone: the switch is on again, on the hardware too.
    const ToolRun undo = Tunelink("undo -y");
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(Json("fans")[3]["low_speed"], "on");
    EXPECT_EQ(RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' reg read superio 0x0DE1").out,
              "0x8\n");
    // A power cycle puts the registers back to their power-on values: nothing is known set.
    ASSERT_EQ(RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' power-cycle").exitCode, 0);
    fans = Json("fans");
    EXPECT_TRUE(fans[3]["low_speed"].is_null());
    EXPECT_TRUE(fans[3]["sources"].is_null());
}

}  // namespace
