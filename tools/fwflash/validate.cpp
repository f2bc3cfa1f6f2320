// fwflash validate CAPSULE: the plug-in's validation, which counts the blocks an update with
// the same flags would process.
#include <memory>

#include <fmt/format.h>

#include "capsule_file.h"
#include "command.h"

namespace tools {
namespace {

int RunValidate(const PluginLibrary& plugin, const CommonOptions& o, const std::string& path) {
    std::vector<uint8_t> capsule = ReadCapsule(path);
    const uint32_t result = plugin.checkImage(capsule.data(), 0, o.updateFlags);
    if (!o.json)
        fmt::print("block count {}\n", plugin.BlockCount());
    return Outcome(plugin, "validation", result, o.json, {{"command", "validate"}});
}

}  // namespace

Command AddValidateCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub =
        AddSubcommand(app, options, "validate", "Validate a capsule and count its blocks");
    auto capsule = std::make_shared<std::string>();
    sub->add_option("CAPSULE", *capsule, "Capsule file")->required();
    return {sub, [&options, capsule](const PluginLibrary& plugin) {
                return RunValidate(plugin, options, *capsule);
            }};
}

}  // namespace tools
