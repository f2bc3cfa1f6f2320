// tunelink describe ITEM: the item's descriptor words, its unit and allowed values.
#include <memory>

#include <fmt/format.h>

#include "command.h"

namespace tools {

Command AddDescribeCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "describe", "Show an item's descriptor");
    // CLI11 keeps a reference to this string and fills it when it parses, after this function has
    // returned; the pointer copied into the callback keeps it alive until the command has run.
    auto key = std::make_shared<std::string>();
    sub->add_option("ITEM", *key, "Item id (0x00060001) or display name")->required();
    return {sub, [&options, key] {
                // The lookup waits for the run because the item library is not loaded yet when the
                // subcommand is registered.
                const ItemView item = FindItem(*key);
                if (options.json) {
                    PrintJson(DescriptorJson(item));
                    return kExitOk;
                }
                const auto& d = item.descriptor;
                fmt::print("id         0x{:08X}\nname       {}\nflags      0x{:08X}\n", d.id,
                           item.Name(), d.flags);
                fmt::print("default    {}\n", ValueText(item, d.defaultValue));
                // The minimum word also carries a scale in its top byte, so it is shown raw in hex
                // and then as the plain number MinimumOf takes from it.
                fmt::print("minimum    0x{:08X} ({})\nstep       {}\ncount      {}\n", d.minimum,
                           MinimumOf(d.minimum), d.step, d.count);
                fmt::print("lower      {}\nupper      {}\n", d.lower, d.upper);
                if (const std::string unit = UnitText(item); !unit.empty())
                    fmt::print("unit       {}\n", unit);
                // An effect outside the table gives an empty string, never null, so testing the
                // first character is enough to drop the line.
                if (const char* effect = EffectText(item.Kind().effect); *effect)
                    fmt::print("effect     {}\n", effect);
                // A reading's range is what it shows, not what a set may give.
                if (const std::string allowed = RangeText(item); !allowed.empty()) {
                    fmt::print(
                        "{}{}\n",
                        item.Space().form == ValueForm::Reading ? "range      " : "allowed    ",
                        allowed);
                }
                for (const auto& [index, name] : item.Options())
                    fmt::print("option {:>3} {}\n", index, name);
                return kExitOk;
            }};
}

}  // namespace tools
