// The host's view of a registered item: its callback trio and its descriptor, with the
// descriptor's addresses resolved in this (32-bit) process.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orkex/orkex.h"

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
};

std::vector<ItemView> RegisteredItems();

// By id ("0x00060001") or display name; throws UsageError when none or several match.
ItemView FindItem(const std::string& key);

std::string RangeText(const ItemView& item);
std::string ValueText(const ItemView& item, int32_t value);

nlohmann::ordered_json DescriptorJson(const ItemView& item);
nlohmann::ordered_json ItemJson(const ItemView& item, const orkex::Status& status);

}  // namespace tools
