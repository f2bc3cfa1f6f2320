/*
 * Reads, writes, parses and prints voltage settings in millivolts for two kinds of item: domain
 * items, which keep offset, target and mode as sub-items in a parameter buffer, and the V/F point
 * item, whose plain status value is an offset alone. ReadVoltageRecord gives the status, the
 * limits and, on success, the record. Those limits are then needed by the parsers, the text
 * functions and WriteVoltageRecord, so a read comes before the rest, and hasModeAndTarget in them
 * tells the two kinds apart. Parsing starts from a base record, so a field that is not named keeps
 * its value.
 */
#include "voltage_record.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "parameter_buffer.h"
#include "values.h"

namespace tools {
namespace {

constexpr uint32_t kVfPointVoltage = 0x03060042;
constexpr uint32_t kDomainItemMask = 0xFFFF0000;
constexpr uint32_t kDomainItemBits = 0x030D0000;

// Sub-item indexes of the domain items' list and pairs.
constexpr uint32_t kSubItemOffset = 0;
constexpr uint32_t kSubItemTarget = 1;
constexpr uint32_t kSubItemMode = 2;

// What the mailbox's encoders convert exactly: a 12-bit target code up to 0xFFF (3999 mV) and
// an 11-bit two's-complement offset code within -999 to +999 mV.
constexpr int32_t kTargetEncoderMaxMv = 3999;
constexpr int32_t kOffsetEncoderMaxMv = 999;

// "V/F Point Voltage" value = offset + 999.
constexpr int32_t kVfPointOffsetBaseMv = -999;

// The position of a name is its VoltageMode value: the parsers cast the index to the enum and the
// printers cast it back, so both must keep the same order.
constexpr const char* kModeNames[] = {"adaptive", "override"};

std::string MillivoltText(int32_t mv) {
    return fmt::format("{}{}mV", mv > 0 ? "+" : "", mv);
}

std::string TargetText(int32_t mv) {
    if (mv == 0)
        return "auto";
    // The remainder is padded to three digits, so 1050 prints as "1.050V" and not "1.50V".
    return fmt::format("{}.{:03}V", mv / 1000, mv % 1000);
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

ParsedVoltageField RefuseField(std::string error) {
    return {false, 0, std::move(error)};
}

// Both bounds are inclusive, and they are tested on the 64-bit value before it is narrowed.
ParsedVoltageField ParseMillivolts(const std::string& text, const char* field, int32_t low,
                                   int32_t high, const std::string& allowed) {
    const ParsedQuantity parsed = ParseInBaseUnits(text, Quantity::Voltage);
    if (!parsed.ok)
        return RefuseField(fmt::format("{} {}", field, parsed.error));
    if (parsed.value < low || parsed.value > high)
        return RefuseField(fmt::format("{} {} is outside {}", field, text, allowed));
    return {true, static_cast<int32_t>(parsed.value), {}};
}

std::string OffsetRange(const VoltageLimits& limits) {
    return fmt::format("{} to {}", MillivoltText(limits.offsetMinMv),
                       MillivoltText(limits.offsetMaxMv));
}

std::string TargetRange(const VoltageLimits& limits) {
    return fmt::format("auto or {} to {}", TargetText(limits.targetMinMv),
                       TargetText(limits.targetMaxMv));
}

// The limits of a domain item from its sub-item list; empty when the list is not one.
std::optional<VoltageLimits> DomainLimits(const std::vector<SubItem>& subItems) {
    if (subItems.size() <= kSubItemMode)
        return std::nullopt;
    // Fixed positions are read from here on, which the size test above makes possible: the list
    // must reach at least the mode sub-item.
    const SubItem& offset = subItems[kSubItemOffset];
    const SubItem& target = subItems[kSubItemTarget];
    // The count and step are cast to signed, so the sum also works from a negative minimum: -999
    // with count 1999 and step 1 ends at 999.
    const auto last = [](const SubItem& s) {
        return MinimumOf(s.minimum) +
               (static_cast<int32_t>(s.count) - 1) * static_cast<int32_t>(s.step);
    };
    VoltageLimits limits;
    limits.hasModeAndTarget = true;
    // The index base stays as the descriptor gives it, while the accepted minimum may be raised to
    // the encoder's limit. With a base of -1000 the lowest offset is -999, and it is still written
    // as index 1.
    limits.offsetIndexBaseMv = MinimumOf(offset.minimum);
    limits.offsetMinMv = std::max(limits.offsetIndexBaseMv, -kOffsetEncoderMaxMv);
    limits.offsetMaxMv = std::min(last(offset), kOffsetEncoderMaxMv);
    limits.targetIndexBaseMv = MinimumOf(target.minimum);
    // Index 0 is "no target", so the lowest target is that of index 1.
    limits.targetMinMv = limits.targetIndexBaseMv + static_cast<int32_t>(target.step);
    limits.targetMaxMv = std::min(last(target), kTargetEncoderMaxMv);
    // Reading and writing convert by adding or subtracting the base alone, which is right only for
    // steps of 1 mV, so a list with another step is turned down.
    if (offset.step != 1 || target.step != 1)
        return std::nullopt;
    return limits;
}

VoltageLimits VfPointLimits(const ItemView& item) {
    VoltageLimits limits;
    limits.hasModeAndTarget = false;
    limits.offsetIndexBaseMv = kVfPointOffsetBaseMv;
    limits.offsetMinMv = kVfPointOffsetBaseMv;
    // A count of 0 is treated as 1, which leaves -999 as the single offset; a count of 1999
    // reaches +999.
    limits.offsetMaxMv =
        std::min(kVfPointOffsetBaseMv + std::max(item.descriptor.count, 1) - 1, kOffsetEncoderMaxMv);
    return limits;
}

VoltageReading ReadDomain(const ItemView& item) {
    const BufferReply reply = GetWithBuffer(item.trio);
    VoltageReading reading{reply.status, std::nullopt, {}};
    if (!Succeeded(reply.status.result))
        return reading;
    const std::vector<SubItem> subItems = SubItemList(reply.words);
    const std::optional<VoltageLimits> limits = DomainLimits(subItems);
    // Callers recognise a failed read by the absent record. This covers a reply that succeeded but
    // does not have the expected layout.
    if (!limits) {
        reading.status.result = 0;  // not the list the item answers
        return reading;
    }
    reading.limits = *limits;
    VoltageRecord record;
    record.offsetMv =
        limits->offsetIndexBaseMv + static_cast<int32_t>(subItems[kSubItemOffset].value);
    const auto target = static_cast<int32_t>(subItems[kSubItemTarget].value);
    // Index 0 means no target and must stay 0 in the record; adding the base would turn "auto"
    // into a voltage.
    record.targetMv = target == 0 ? 0 : limits->targetIndexBaseMv + target;
    // Only the lowest bit of the mode word counts; other bits are ignored.
    record.mode = (subItems[kSubItemMode].value & 1) != 0 ? VoltageMode::Override
                                                          : VoltageMode::Adaptive;
    reading.record = record;
    return reading;
}

VoltageReading ReadVfPoint(const ItemView& item) {
    VoltageReading reading{item.Get(), std::nullopt, VfPointLimits(item)};
    if (Succeeded(reading.status.result)) {
        VoltageRecord record;
        // A status value of 949 reads as -999 + 949 = -50 mV.
        record.offsetMv = kVfPointOffsetBaseMv + reading.status.value;
        reading.record = record;
    }
    return reading;
}

ParsedVoltageRecord RefuseRecord(std::string error) {
    return {false, {}, std::move(error)};
}

}  // namespace

// The domain items are recognised by the upper half of the id, so 0x030D0012 matches whatever its
// lower half is. The V/F point item lies outside that block and is compared in full.
bool IsVoltageRecordItem(uint32_t id) {
    return id == kVfPointVoltage || (id & kDomainItemMask) == kDomainItemBits;
}

VoltageReading ReadVoltageRecord(const ItemView& item) {
    // Everything other than the V/F point id is read as a domain item, so the id should have
    // passed IsVoltageRecordItem first.
    return item.descriptor.id == kVfPointVoltage ? ReadVfPoint(item) : ReadDomain(item);
}

// The limits must come from a read of the same item, because their bases turn millivolts back into
// indexes. For a domain item only the fields that differ from `current` are sent, so a stale
// `current` can leave a wanted field out.
orkex::Status WriteVoltageRecord(const ItemView& item, const VoltageLimits& limits,
                                 const VoltageRecord& current, const VoltageRecord& wanted) {
    if (!limits.hasModeAndTarget) {
        orkex::Status status{};
        status.value = wanted.offsetMv - limits.offsetIndexBaseMv;
        return orkex::Set(item.trio, status);
    }
    std::vector<uint32_t> pairs;
    if (wanted.offsetMv != current.offsetMv) {
        pairs.push_back(kSubItemOffset);
        // With a base of -999, an offset of -50 mV is sent as 949.
        pairs.push_back(static_cast<uint32_t>(wanted.offsetMv - limits.offsetIndexBaseMv));
    }
    if (wanted.targetMv != current.targetMv) {
        pairs.push_back(kSubItemTarget);
        // Mirrors the read: no target is index 0 whatever the base is.
        pairs.push_back(wanted.targetMv == 0
                            ? 0u
                            : static_cast<uint32_t>(wanted.targetMv - limits.targetIndexBaseMv));
    }
    if (wanted.mode != current.mode) {
        pairs.push_back(kSubItemMode);
        pairs.push_back(static_cast<uint32_t>(wanted.mode));
    }
    // The end marker closes the list; when nothing differs it is the only word sent.
    pairs.push_back(kBufferEnd);
    return SetWithPairs(item.trio, std::move(pairs), 0);
}

std::string VoltageRecordText(const VoltageRecord& record, const VoltageLimits& limits) {
    if (!limits.hasModeAndTarget)
        return "offset " + MillivoltText(record.offsetMv);
    // The parts are joined with commas in the form that ParseVoltageRecordText accepts, so a
    // change of wording here needs the same change there.
    return fmt::format("{}, target {}, offset {}", kModeNames[static_cast<int>(record.mode)],
                       TargetText(record.targetMv), MillivoltText(record.offsetMv));
}

nlohmann::ordered_json VoltageRecordJson(const VoltageRecord& record,
                                         const VoltageLimits& limits) {
    nlohmann::ordered_json doc;
    if (limits.hasModeAndTarget) {
        doc["mode"] = kModeNames[static_cast<int>(record.mode)];
        // No target appears as 0, which VoltageRecordFromJson takes back as "auto".
        doc["target_mv"] = record.targetMv;
    }
    doc["offset_mv"] = record.offsetMv;
    return doc;
}

std::string VoltageAllowedText(const VoltageLimits& limits) {
    if (!limits.hasModeAndTarget)
        return "offset " + OffsetRange(limits);
    return fmt::format("offset {}; target {}; mode adaptive or override", OffsetRange(limits),
                       TargetRange(limits));
}

std::string VoltageReadingText(const VoltageReading& reading) {
    return reading.record ? VoltageRecordText(*reading.record, reading.limits) : "N/A";
}

nlohmann::ordered_json VoltageItemJson(const ItemView& item) {
    const VoltageReading reading = ReadVoltageRecord(item);
    nlohmann::ordered_json doc = DescriptorJson(item);
    // A domain item's limits come from its reply, so without a successful read there is no range
    // to show and the key is null.
    doc["allowed"] = reading.record ? nlohmann::ordered_json(VoltageAllowedText(reading.limits))
                                    : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json get = {{"result", reading.status.result}};
    get["text"] = reading.record ? nlohmann::ordered_json(VoltageReadingText(reading))
                                 : nlohmann::ordered_json(nullptr);
    if (reading.record)
        get.update(VoltageRecordJson(*reading.record, reading.limits));
    doc["get"] = get;
    return doc;
}

int RunGetVoltageRecord(const CommonOptions& common, const ItemView& item) {
    const VoltageReading reading = ReadVoltageRecord(item);
    if (common.json) {
        nlohmann::ordered_json doc;
        doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
        doc["name"] = item.Name();
        doc["result"] = reading.status.result;
        doc["text"] = reading.record ? nlohmann::ordered_json(VoltageReadingText(reading))
                                     : nlohmann::ordered_json(nullptr);
        if (reading.record)
            doc.update(VoltageRecordJson(*reading.record, reading.limits));
        PrintJson(doc);
    } else if (reading.record) {
        fmt::print("{}\n", VoltageReadingText(reading));
    }
    // The absent record decides the exit path, so a reply with the wrong layout is refused too,
    // not only a failed call.
    return reading.record ? kExitOk : Refused(item, "get", reading.status.result);
}

ParsedVoltageField ParseVoltageOffset(const std::string& text, const VoltageLimits& limits) {
    return ParseMillivolts(Trimmed(text), "offset", limits.offsetMinMv, limits.offsetMaxMv,
                           OffsetRange(limits));
}

ParsedVoltageField ParseVoltageTarget(const std::string& text, const VoltageLimits& limits) {
    if (!limits.hasModeAndTarget)
        return RefuseField("a V/F point has an offset only, no target");
    const std::string t = Trimmed(text);
    const ParsedQuantity zero = ParseInBaseUnits(t, Quantity::Voltage);
    // Zero is settled before the range test, which starts at the lowest real target. "0" is listed
    // separately because ParseInBaseUnits refuses a number without a unit, while "0mV" and
    // "0.000V" come through as zero.
    if (t == "auto" || t == "0" || (zero.ok && zero.value == 0))
        return {true, 0, {}};
    return ParseMillivolts(t, "target", limits.targetMinMv, limits.targetMaxMv,
                           TargetRange(limits));
}

ParsedVoltageField ParseVoltageMode(const std::string& text, const VoltageLimits& limits) {
    if (!limits.hasModeAndTarget)
        return RefuseField("a V/F point has an offset only, no mode");
    const std::string t = Trimmed(text);
    // Names must match in letter case as well; the value returned is the index in the table.
    for (size_t mode = 0; mode < std::size(kModeNames); ++mode) {
        if (t == kModeNames[mode])
            return {true, static_cast<int32_t>(mode), {}};
    }
    return RefuseField(fmt::format("mode \"{}\" is neither adaptive nor override", t));
}

ParsedVoltageRecord ParseVoltageRecordText(const std::string& text, const VoltageLimits& limits,
                                           const VoltageRecord& base) {
    VoltageRecord record = base;
    size_t start = 0;
    // The <= lets an empty text or a trailing comma produce one more, empty part, which is then
    // refused as a mode instead of being passed over.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = Trimmed(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        ParsedVoltageField field;
        if (part.rfind("offset ", 0) == 0) {
            field = ParseVoltageOffset(part.substr(7), limits);
            // A refused field carries the value 0, but the record holding it is dropped a few
            // lines below. If a field is named twice, the later one wins.
            record.offsetMv = field.value;
        } else if (part.rfind("target ", 0) == 0) {
            field = ParseVoltageTarget(part.substr(7), limits);
            record.targetMv = field.value;
        } else {
            // Whatever has neither prefix is judged as a mode, so a misspelt field name gets the
            // message about modes.
            field = ParseVoltageMode(part, limits);
            record.mode = static_cast<VoltageMode>(field.value);
        }
        if (!field.ok)
            return RefuseRecord(field.error);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return {true, record, {}};
}

ParsedVoltageRecord VoltageRecordFromJson(const nlohmann::json& doc, const VoltageLimits& limits,
                                          const VoltageRecord& base) {
    if (!doc.is_object())
        return RefuseRecord("a voltage record is an object with offset_mv, target_mv and mode");
    VoltageRecord record = base;
    // An absent key leaves `out` at the base value and counts as success, which is an empty string
    // here.
    const auto millivolts = [&](const char* key, auto parse, int32_t& out) -> std::string {
        if (!doc.contains(key))
            return {};
        if (!doc[key].is_number_integer())
            return fmt::format("{} is a whole number of millivolts", key);
        // The number is turned back into text such as "-50mV", so JSON input meets the same parser
        // and limits as typed input. That also makes target_mv 0 mean "auto", and has any
        // target_mv refused for a V/F point.
        const ParsedVoltageField field =
            parse(fmt::format("{}mV", doc[key].get<long long>()), limits);
        if (!field.ok)
            return field.error;
        out = field.value;
        return {};
    };
    // The fields are taken in a fixed order and the first error stops the rest, so one reason is
    // reported at a time.
    std::string error = millivolts("offset_mv", ParseVoltageOffset, record.offsetMv);
    if (error.empty())
        error = millivolts("target_mv", ParseVoltageTarget, record.targetMv);
    if (error.empty() && doc.contains("mode")) {
        const ParsedVoltageField mode = doc["mode"].is_string()
                                            ? ParseVoltageMode(doc["mode"].get<std::string>(), limits)
                                            : RefuseField("mode is \"adaptive\" or \"override\"");
        if (!mode.ok)
            error = mode.error;
        record.mode = static_cast<VoltageMode>(mode.value);
    }
    if (!error.empty())
        return RefuseRecord(error);
    return {true, record, {}};
}

}  // namespace tools
