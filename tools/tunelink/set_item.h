// One set of one item, as every front end runs it (the set command, a batch line, the web
// page): the request is parsed and checked against the item before anything is called
// (PlanSet), the user is asked what the plan says changes, and CarryOutSet runs it and
// compares what the item reports afterwards with what was asked. Both return values; the
// front end prints them.
//
// The forms of a set:
//   a value           the status value, from an index, an option name or a value with a unit
//   pairs             (sub-item, value) pairs in the parameter buffer (--pairs)
//   a voltage record  an offset ("-50mV"), --mode and --target of a CPU internal voltage or
//                     a V/F point (--point)
//   core ratios       a ratio for every core of a group, or one (--core): the select, stage
//                     and commit calls of the ratio items, in one attach
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "item_view.h"
#include "voltage_record.h"

namespace tools {

struct SetRequest {
    std::string item;    // id or display name
    std::string value;   // empty with --pairs, or with only --mode / --target
    std::string pairs;   // INDEX=VALUE,... for the parameter buffer
    std::string mode;    // a voltage record's mode: "adaptive" or "override"
    std::string target;  // a voltage record's target: "1.20V", "auto"
    std::optional<long long> core;   // a ratio item: this core only
    std::optional<long long> point;  // "V/F Point Voltage": this V/F point
    bool store = false;
    bool apply = false;
    std::optional<long long> operation;  // raw operation bits instead of --store / --apply
};

enum class SetForm : uint8_t { Value, Pairs, Voltage, CoreRatios };

struct SetPlan {
    ItemView item;
    SetForm form = SetForm::Value;
    uint32_t operation = 0;
    int32_t value = 0;             // the status value (a ratio: its index)
    std::vector<uint32_t> pairs;   // with the end marker
    VoltageReading voltage;        // the record as read before the set
    VoltageRecord wanted;          // the record asked for
    std::optional<ItemView> select;  // the core or V/F point select item the set goes through
    std::vector<int32_t> selections;  // the cores (or the V/F point) the set reaches
    std::string reached;  // the cores in words: "all 8 performance cores", "efficient core 7"
    std::string asked;    // what is asked, in the item's units: "60x on all 8 performance cores"
    std::string changes;  // ChangesText: what the confirmation names; empty for nothing
    std::vector<std::string> notes;  // to say before the confirmation
};

struct SetPlanned {
    int exitCode = 0;   // kExitOk, or kExitUsage with the reason
    std::string error;
    SetPlan plan;
};
SetPlanned PlanSet(const SetRequest& request);

// The confirmation a live change asks for ("Change ... on the running hardware ...?"); empty
// when the plan changes no running hardware and needs none.
std::string ConfirmationQuestion(const SetPlan& plan);

struct SetOutcome {
    int exitCode = 0;   // kExitOk; kExitRefused when the item failed or reports another value
    std::string error;  // naming the item and the device, or the difference
    std::vector<std::string> notes;  // after the set (a value the hardware clamped)
    std::string readBack;            // what the item reports now, in its units
    nlohmann::ordered_json json;     // the whole outcome, snake_case keys
};
SetOutcome CarryOutSet(const SetPlan& plan);

}  // namespace tools
