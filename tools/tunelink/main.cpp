// tunelink: the host for the item library. Loads libtunelink32.so the way a host loads it
// (the attach notification builds and registers the items), then lists, describes, reads and
// changes items through the callbacks the library registered with orkex.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "item_view.h"
#include "orkex/orkex.h"
#include "power_command.h"
#include "session.h"

using nlohmann::ordered_json;

namespace tools {
namespace {

constexpr int32_t kResultDone = 1;
constexpr int32_t kResultDoneDefault = 0x21;
constexpr uint32_t kOperationStore = 0x1;
constexpr uint32_t kOperationApply = 0x2;

bool Succeeded(int32_t result) {
    return result == kResultDone || result == kResultDoneDefault;
}

// What the item library's result codes mean, for the refusal message.
std::string ResultText(int32_t result) {
    switch (result) {
        case -1:
            return "-1 (not handled)";
        case 0:
            return "0 (failed)";
        case 2:
            return "2 (not supported)";
        case 0x40:
            return "64 (parameter buffer too small)";
        default:
            return fmt::format("{}", result);
    }
}

struct Options {
    SessionOptions session;
    bool json = false;
    std::string item;
    std::string value;
    bool store = false;
    bool apply = false;
};

void LoadItemLibrary() {
    std::string path = BesideExecutable("libtunelink32.so");
    // The library stays loaded for the life of the process, as in a real host.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        throw UsageError(fmt::format("cannot load {}: {}", path, dlerror()));
    }
}

void PrintJson(const ordered_json& doc) {
    fmt::print("{}\n", doc.dump(2));
}

int CommandList(const Options& o) {
    std::vector<ItemView> items = RegisteredItems();
    if (o.json) {
        ordered_json doc = ordered_json::array();
        for (const auto& item : items) doc.push_back(ItemJson(item, item.Get()));
        PrintJson(doc);
        return kExitOk;
    }
    fmt::print("{:<10}  {:<44}  {:>12}  {}\n", "id", "name", "value", "range / options");
    for (const auto& item : items) {
        orkex::Status status = item.Get();
        std::string value = Succeeded(status.result) ? fmt::format("{}", status.value)
                                                     : fmt::format("result {}", status.result);
        fmt::print("{:08X}    {:<44}  {:>12}  {}\n", item.descriptor.id, item.Name(), value,
                   RangeText(item));
    }
    return kExitOk;
}

int CommandDescribe(const Options& o) {
    ItemView item = FindItem(o.item);
    if (o.json) {
        PrintJson(DescriptorJson(item));
        return kExitOk;
    }
    const auto& d = item.descriptor;
    fmt::print("id         0x{:08X}\nname       {}\nflags      0x{:08X}\ndefault    {}\n", d.id,
               item.Name(), d.flags, d.defaultValue);
    fmt::print("minimum    0x{:08X} ({})\nstep       {}\ncount      {}\n", d.minimum,
               MinimumOf(d.minimum), d.step, d.count);
    fmt::print("lower      {}\nupper      {}\n", d.lower, d.upper);
    for (const auto& [index, name] : item.Options()) fmt::print("option {:>3} {}\n", index, name);
    return kExitOk;
}

int Report(const ItemView& item, const orkex::Status& status, bool json, const char* what) {
    if (json) {
        ordered_json doc;
        doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
        doc["name"] = item.Name();
        doc["result"] = status.result;
        doc["value"] = status.value;
        PrintJson(doc);
    } else if (Succeeded(status.result)) {
        fmt::print("{}\n", ValueText(item, status.value));
    }
    if (!Succeeded(status.result)) {
        fmt::print(stderr, "tunelink: {} {:08X} answered result {}\n", what, item.descriptor.id,
                   ResultText(status.result));
        return kExitRefused;
    }
    return kExitOk;
}

int CommandGet(const Options& o) {
    ItemView item = FindItem(o.item);
    return Report(item, item.Get(), o.json, "get");
}

// The status record carries one 32-bit word: -2147483648 to 4294967295 (0xFFFFFFFF).
int32_t ParseValue(const std::string& text) {
    const long long value = ParseInteger(text, "VALUE");
    if (value < INT32_MIN)
        throw UsageError(fmt::format("VALUE \"{}\" does not fit in 32 bits", text));
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int CommandSet(const Options& o) {
    ItemView item = FindItem(o.item);
    orkex::Status status{};
    status.value = ParseValue(o.value);
    status.operation = (o.store ? kOperationStore : 0) | (o.apply ? kOperationApply : 0);
    const bool noOperation = status.operation == 0;
    status = orkex::Set(item.trio, status);
    if (noOperation) {
        fmt::print(stderr,
                   "tunelink: note: set without --store or --apply passes operation 0; most "
                   "items then change nothing\n");
    }
    return Report(item, status, o.json, "set");
}

int Run(int argc, char** argv) {
    CLI::App app{"tunelink: read and change the board's settings and sensors"};
    app.require_subcommand(1);
    // The global options may also follow the command: "tunelink get ITEM --trace".
    app.fallthrough();
    Options o;
    o.session.AddTo(app);
    app.add_flag("--json", o.json, "Machine-readable output");

    auto* list = app.add_subcommand("list", "List every registered item");
    auto* describe = app.add_subcommand("describe", "Show an item's descriptor");
    describe->add_option("ITEM", o.item, "Item id (0x00060001) or display name")->required();
    auto* get = app.add_subcommand("get", "Read an item");
    get->add_option("ITEM", o.item, "Item id or display name")->required();
    auto* set = app.add_subcommand("set", "Change an item");
    set->add_option("ITEM", o.item, "Item id or display name")->required();
    set->add_option("VALUE", o.value, "New value (an index for range and option items)")
        ->required();
    set->add_flag("--store", o.store, "Write the stored setting (operation bit 0x1)");
    set->add_flag("--apply", o.apply, "Change the live hardware (operation bit 0x2)");
    PowerOptions powerOptions;
    auto* power = AddPowerCommand(app, powerOptions);
    for (auto* sub : {list, describe, get, set, power})
        sub->add_flag("--json", o.json, "Machine-readable output");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "tunelink: {}\n", e.what());
        return kExitUsage;
    }

    try {
        Session session(o.session);
        int rc = kExitOk;
        if (*power) {
            // Straight from the RAPL registers: the item library is not loaded.
            powerOptions.json = o.json;
            rc = CommandPower(powerOptions);
            session.SaveState();
            return rc;
        }
        LoadItemLibrary();
        if (*list)
            rc = CommandList(o);
        if (*describe)
            rc = CommandDescribe(o);
        if (*get)
            rc = CommandGet(o);
        if (*set)
            rc = CommandSet(o);
        session.SaveState();
        return rc;
    } catch (const UsageError& e) {
        fmt::print(stderr, "tunelink: {}\n", e.what());
        return kExitUsage;
    }
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
    return tools::Run(argc, argv);
}
