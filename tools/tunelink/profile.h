// Tuning profiles: every settable item's value by id and name, as a JSON file that `save`
// writes and `apply` sets back in one attach, in creation order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "item_view.h"

namespace tools {

inline constexpr const char* kProfileFormat = "tunelink-profile";
inline constexpr int kProfileVersion = 1;

// Whether the item's value belongs in a profile: a named setting the item reads back, not a
// sensor, a selection, or an action whose set replays a preset.
bool InProfile(const ItemView& item);

struct ProfileEntry {
    uint32_t id;
    std::string name;
    int32_t value;
};

// The entries of a profile file; throws UsageError naming the file and what is wrong.
std::vector<ProfileEntry> ReadProfile(const std::string& path);

}  // namespace tools
