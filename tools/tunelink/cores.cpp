// tunelink cores: the processor's clocks in one view, read through the items: per core group
// the ratio of every core, the default and the highest ratio; the ring (cache), graphics
// ratio, AVX offset and BCLK.
//
//   group        cores  current  default  highest
//   performance      8  57x      58x      85x
//   efficient       16  46x      N/A      85x
//   ring                47x      8x       50x
//   graphics            22x      22x      50x
//   AVX offset          0x
//   BCLK                100.00MHz
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "command.h"

namespace tools {
namespace {

// One clock item shown in a row of its own.
struct ClockItem {
    const char* row;
    const char* key;  // of the JSON document
    uint32_t id;
    bool showsDefault;
    bool showsHighest;
};
constexpr ClockItem kClockItems[] = {
    // The cache ratio's descriptor default is index 0, no firmware default.
    {"ring", "ring", 0x030600FD, false, true},              // "CPU Cache Ratio"
    {"graphics", "graphics", 0x03010060, true, true},       // "CPU Graphics Frequency"
    {"AVX offset", "avx_offset", 0x03060F0A, false, false},  // "AVX Offset"
    {"BCLK", "bclk_khz", 0x03010011, false, false},          // "BCLK Frequency"
};

std::optional<ItemView> Find(const std::vector<ItemView>& items, uint32_t id) {
    for (const ItemView& item : items) {
        if (item.descriptor.id == id)
            return item;
    }
    return std::nullopt;
}

orkex::Status Select(const ItemView& select, int32_t index) {
    orkex::Status status{};
    status.value = index;
    return orkex::Set(select.trio, status);
}

// A value of the item in its unit ("57x", "100.00MHz"), or nothing when it was not read.
struct Shown {
    std::optional<int32_t> value;  // the status value
    std::string text;              // "N/A" when not read
};

Shown Show(const ItemView& item, const orkex::Status& status) {
    if (!Succeeded(status.result))
        return {std::nullopt, "N/A"};
    return {status.value, PhysicalText(item.Space(), status.value)};
}

// The base-unit value of an index ("57" for 57x, "100000" for 100.00MHz), for JSON.
int64_t Physical(const ItemView& item, int32_t value) {
    return static_cast<int64_t>(MinimumOf(item.descriptor.minimum)) +
           static_cast<int64_t>(value) * item.descriptor.step;
}

nlohmann::ordered_json PhysicalJson(const ItemView& item, const std::optional<int32_t>& value) {
    return value ? nlohmann::ordered_json(Physical(item, *value)) : nlohmann::ordered_json(nullptr);
}

Shown Highest(const ItemView& item) {
    return {item.descriptor.count - 1, PhysicalText(item.Space(), item.descriptor.count - 1)};
}

// "57x" when every core reports it, else each core's ratio in order.
std::string CoresText(const std::vector<Shown>& cores) {
    bool same = true;
    for (const Shown& c : cores) same = same && c.text == cores.front().text;
    if (cores.empty())
        return "N/A";
    if (same)
        return cores.front().text;
    std::string text;
    for (const Shown& c : cores) text += (text.empty() ? "" : " ") + c.text;
    return text;
}

struct GroupView {
    const CoreGroupItems* items = nullptr;
    std::optional<ItemView> ratio;
    std::optional<ItemView> defaultRatio;
    int32_t cores = 0;       // as the select item counts them
    int32_t selections = 0;  // the ratio limit selections that cover them
    std::vector<Shown> current;
    std::vector<Shown> defaults;
    Shown highest{std::nullopt, "N/A"};
};

GroupView ReadGroup(const std::vector<ItemView>& all, const CoreGroupItems& g) {
    GroupView view;
    view.items = &g;
    view.ratio = Find(all, g.ratio);
    const std::optional<ItemView> select = Find(all, g.select);
    if (g.defaultRatio)
        view.defaultRatio = Find(all, g.defaultRatio);
    const std::optional<ItemView>& defaultRatio = view.defaultRatio;
    if (!view.ratio || !select)
        return view;
    view.cores = select->descriptor.count;
    view.selections = std::min(view.cores, kMaxCoreSelections);
    view.highest = Highest(*view.ratio);
    const orkex::Status before = select->Get();
    for (int32_t core = 0; core < view.selections; ++core) {
        Select(*select, core);
        view.current.push_back(Show(*view.ratio, view.ratio->Get()));
        if (defaultRatio)
            view.defaults.push_back(Show(*defaultRatio, defaultRatio->Get()));
    }
    // The selection as it was, for the host that set it.
    if (Succeeded(before.result))
        Select(*select, before.value);
    return view;
}

nlohmann::ordered_json GroupJson(const GroupView& v) {
    nlohmann::ordered_json doc;
    doc["cores"] = v.ratio ? nlohmann::ordered_json(v.cores) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json current = nlohmann::ordered_json::array();
    for (const Shown& c : v.current) current.push_back(PhysicalJson(*v.ratio, c.value));
    doc["current_ratios"] = v.ratio ? current : nlohmann::ordered_json(nullptr);
    if (v.defaults.empty()) {
        doc["default_ratios"] = nullptr;
    } else {
        nlohmann::ordered_json defaults = nlohmann::ordered_json::array();
        for (const Shown& d : v.defaults) defaults.push_back(PhysicalJson(*v.defaultRatio, d.value));
        doc["default_ratios"] = defaults;
    }
    doc["highest_ratio"] = v.ratio ? PhysicalJson(*v.ratio, v.highest.value)
                                   : nlohmann::ordered_json(nullptr);
    return doc;
}

struct ClockView {
    const ClockItem* row = nullptr;
    std::optional<ItemView> item;
    Shown current{std::nullopt, "N/A"};
    Shown defaultValue{std::nullopt, "N/A"};
    Shown highest{std::nullopt, "N/A"};
};

struct CoresView {
    std::vector<GroupView> groups;
    std::vector<ClockView> clocks;
};

CoresView ReadCores() {
    const std::vector<ItemView> all = RegisteredItems();
    CoresView view;
    for (const CoreGroupItems& g : kCoreGroups) view.groups.push_back(ReadGroup(all, g));
    for (const ClockItem& c : kClockItems) {
        ClockView clock;
        clock.row = &c;
        clock.item = Find(all, c.id);
        if (clock.item) {
            clock.current = Show(*clock.item, clock.item->Get());
            const int32_t d = clock.item->descriptor.defaultValue;
            clock.defaultValue = {d, PhysicalText(clock.item->Space(), d)};
            clock.highest = Highest(*clock.item);
        }
        view.clocks.push_back(clock);
    }
    return view;
}

nlohmann::ordered_json CoresJson(const CoresView& view) {
    nlohmann::ordered_json doc;
    for (const GroupView& g : view.groups) doc[g.items->cores] = GroupJson(g);
    for (const ClockView& c : view.clocks) {
        if (!c.item) {
            doc[c.row->key] = nullptr;
        } else if (c.row->showsHighest) {
            doc[c.row->key] = {{"current_ratio", PhysicalJson(*c.item, c.current.value)},
                               {"default_ratio", c.row->showsDefault
                                                     ? PhysicalJson(*c.item, c.defaultValue.value)
                                                     : nullptr},
                               {"highest_ratio", PhysicalJson(*c.item, c.highest.value)}};
        } else {
            doc[c.row->key] = PhysicalJson(*c.item, c.current.value);
        }
    }
    return doc;
}

int RunCores(const CommonOptions& common) {
    const CoresView view = ReadCores();
    if (common.json) {
        PrintJson(CoresJson(view));
        return kExitOk;
    }
    const std::vector<GroupView>& groups = view.groups;
    const std::vector<ClockView>& clocks = view.clocks;
    std::vector<std::array<std::string, 5>> rows = {{"group", "cores", "current", "default",
                                                     "highest"}};
    for (const GroupView& g : groups) {
        rows.push_back({g.items->cores, g.ratio ? fmt::format("{}", g.cores) : "N/A",
                        CoresText(g.current), CoresText(g.defaults), g.highest.text});
    }
    for (const ClockView& c : clocks) {
        rows.push_back({c.row->row, "", c.current.text,
                        c.row->showsDefault ? c.defaultValue.text
                                            : (c.row->showsHighest ? "N/A" : ""),
                        c.row->showsHighest ? c.highest.text : ""});
    }
    std::array<size_t, 5> widths{};
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line = fmt::format("{:<{}}  {:>{}}", row[0], widths[0], row[1], widths[1]);
        for (size_t i = 2; i < row.size(); ++i)
            line += fmt::format("  {:<{}}", row[i], widths[i]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        fmt::print("{}\n", line);
    }
    return kExitOk;
}

}  // namespace

nlohmann::ordered_json CoresDocument() {
    return CoresJson(ReadCores());
}

Command AddCoresCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "cores",
                                  "Show the core ratios per core group, ring, graphics, AVX "
                                  "offset and BCLK");
    sub->footer(
        "current: the ratio limit of each core (one value when all agree); default: the "
        "firmware's default ratio; highest: the highest ratio the item accepts. N/A: not read "
        "or not present.");
    return {sub, [&options] { return RunCores(options); }};
}

}  // namespace tools
