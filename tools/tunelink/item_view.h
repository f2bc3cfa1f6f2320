// The host's view of a registered item: its callback trio and its descriptor, with the
// descriptor's addresses resolved in this (32-bit) process.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "item_kinds.h"
#include "orkex/orkex.h"
#include "values.h"

namespace tools {

inline int32_t MinimumOf(uint32_t word) {
    return static_cast<int32_t>(word << 8) >> 8;
}

struct ItemView {
    orkex::Trio trio;
    orkex::Descriptor descriptor;

    std::string Name() const;
    // (index, name) of every option with a name.
    std::vector<std::pair<int32_t, std::string>> Options() const;
    orkex::Status Get() const { return orkex::Get(trio); }
    // The tool's table entry for the item and the value space it gives with the descriptor.
    ItemKind Kind() const { return KindOf(descriptor.id); }
    ValueSpace Space() const;
};

std::vector<ItemView> RegisteredItems();

// By id ("0x00060001") or display name; throws UsageError when none or several match.
ItemView FindItem(const std::string& key);

// The values a set may give: options, a range in the item's unit, or the descriptor's range.
std::string RangeText(const ItemView& item);
// A status value as users read it: "1 (Auto)", "100.00MHz (index 6000)", "45.5°C".
std::string ValueText(const ItemView& item, int32_t value);
// The unit values of the item are shown in, or "".
std::string UnitText(const ItemView& item);

nlohmann::ordered_json DescriptorJson(const ItemView& item);
// {"result", "value", "text"}: value and text null unless the item answered a value.
nlohmann::ordered_json StatusJson(const ItemView& item, const orkex::Status& status);
nlohmann::ordered_json ItemJson(const ItemView& item, const orkex::Status& status);

}  // namespace tools
