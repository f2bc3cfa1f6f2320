// The CPU internal voltages in volts and millivolts. The four domain items ("Global Core SVID
// Voltage", "CPU System Agent Voltage", "CPU L2 Voltage", "Cache SVID Voltage") hold one
// mailbox V/F record each: a mode (adaptive or override), a target voltage and an offset; the
// item answers them as a sub-item list in the parameter buffer and takes (index, value) pairs.
// "V/F Point Voltage" holds the offset of the V/F point "V/F Point Select" chooses, as its
// value. This file reads, writes, shows and parses that record, so that get, set, list, save
// and apply speak of it in one way:
//
//   adaptive, target auto, offset -50mV
//   override, target 1.200V, offset 0mV
//   offset -50mV                              (a V/F point)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "item_view.h"
#include "orkex/orkex.h"

namespace tools {

// Bit 0 of the mailbox's VoltageTargetMode.
enum class VoltageMode : uint8_t { Adaptive = 0, Override = 1 };

struct VoltageRecord {
    VoltageMode mode = VoltageMode::Adaptive;
    int32_t targetMv = 0;  // 0: no target of its own (the processor's, "auto")
    int32_t offsetMv = 0;
    bool operator==(const VoltageRecord&) const = default;
};

// The values a record's fields may take on one item: the item's own sub-item ranges, within
// what the mailbox's voltage encoders convert exactly (targets up to 3999 mV, offsets within
// -999 to +999 mV).
struct VoltageLimits {
    bool hasModeAndTarget = true;  // false on a V/F point: an offset only
    int32_t offsetMinMv = 0;
    int32_t offsetMaxMv = 0;
    int32_t targetMinMv = 0;  // the lowest target other than auto
    int32_t targetMaxMv = 0;
    // The millivolts of sub-item index 0, by which values and pairs convert.
    int32_t offsetIndexBaseMv = 0;
    int32_t targetIndexBaseMv = 0;
};

// The domain items and "V/F Point Voltage".
bool IsVoltageRecordItem(uint32_t id);

// What the item answered: the status of its get and, when it answered, the record and the
// limits its sub-item list gives.
struct VoltageReading {
    orkex::Status status;
    std::optional<VoltageRecord> record;
    VoltageLimits limits;
};
VoltageReading ReadVoltageRecord(const ItemView& item);

// Writes the fields of `wanted` that differ from `current` (a domain item: only their pairs;
// a V/F point: its value) and returns the item's status. `wanted` must lie within the limits.
orkex::Status WriteVoltageRecord(const ItemView& item, const VoltageLimits& limits,
                                 const VoltageRecord& current, const VoltageRecord& wanted);

// "adaptive, target auto, offset -50mV"; a V/F point: "offset -50mV".
std::string VoltageRecordText(const VoltageRecord& record, const VoltageLimits& limits);
// {"mode": "adaptive", "target_mv": 0, "offset_mv": -50}; a V/F point: {"offset_mv": -50}.
nlohmann::ordered_json VoltageRecordJson(const VoltageRecord& record, const VoltageLimits& limits);
// "-50mV to +999mV" style ranges for messages: "offset -999mV to +999mV; target auto or 251mV
// to 1.920V; mode adaptive or override".
std::string VoltageAllowedText(const VoltageLimits& limits);

struct CommonOptions;
// `get ITEM` of a voltage item: the record as text, or as JSON with --json; the exit code.
int RunGetVoltageRecord(const CommonOptions& common, const ItemView& item);
// The record as a listing shows it; "N/A" when the item answered none.
std::string VoltageReadingText(const VoltageReading& reading);
// The listing's JSON of a voltage item: its descriptor, the get status and the record.
nlohmann::ordered_json VoltageItemJson(const ItemView& item);

// A field as the user writes it, checked against the limits; the one-line reason otherwise.
struct ParsedVoltageField {
    bool ok = false;
    int32_t value = 0;  // millivolts, or the VoltageMode
    std::string error;
};
ParsedVoltageField ParseVoltageOffset(const std::string& text, const VoltageLimits& limits);
ParsedVoltageField ParseVoltageTarget(const std::string& text, const VoltageLimits& limits);
ParsedVoltageField ParseVoltageMode(const std::string& text, const VoltageLimits& limits);

// The record a text of VoltageRecordText or a VoltageRecordJson document stands for, every
// field checked; fields it leaves out keep those of `base`. The reason when it is refused.
struct ParsedVoltageRecord {
    bool ok = false;
    VoltageRecord record;
    std::string error;
};
ParsedVoltageRecord ParseVoltageRecordText(const std::string& text, const VoltageLimits& limits,
                                           const VoltageRecord& base);
ParsedVoltageRecord VoltageRecordFromJson(const nlohmann::json& doc, const VoltageLimits& limits,
                                          const VoltageRecord& base);

}  // namespace tools
