// fwflash validate CAPSULE: the plug-in's validation, which counts the blocks an update with
// the same flags would process, with the versions the update would go from and to.
#include <memory>

#include <fmt/format.h>

#include "capsule_file.h"
#include "command.h"
#include "firmware_identity.h"

namespace tools {
namespace {

int RunValidate(const PluginLibrary& plugin, const CommonOptions& o, const std::string& path) {
    std::vector<uint8_t> capsule = ReadCapsule(path);
    const uint8_t* image = CapsuleImage(capsule);
    const std::optional<FirmwareIdentity> incoming =
        image ? FindIdentity(image, kFlashSize) : std::nullopt;
    RefusalFacts facts = FactsOf(plugin, plugin.checkImage(capsule.data(), 0, o.updateFlags));
    facts.capsule = &capsule;
    // The running firmware's version, read after the validation so that the plug-in's message
    // is the validation's.
    FlashImage flash;
    facts.runningRead = ReadImage(plugin, &flash) == 0;
    if (facts.runningRead)
        facts.running = FindIdentity(flash.data(), flash.size());
    const auto version = [](const std::optional<FirmwareIdentity>& id) {
        return id ? nlohmann::ordered_json(id->Version()) : nlohmann::ordered_json();
    };
    nlohmann::ordered_json doc{{"command", "validate"},
                               {"from_version", version(facts.running)},
                               {"to_version", version(incoming)}};
    const auto text = [](const std::optional<FirmwareIdentity>& id) {
        return id ? id->Version() : std::string("(no identity record)");
    };
    const auto& shown = incoming ? incoming : facts.running;
    fmt::print(stderr, "{} -> {}{}\n", text(facts.running), text(incoming),
               shown ? " (" + shown->ShownModel() + ")" : "");
    if (!o.json)
        fmt::print("block count {}\n", plugin.BlockCount());
    return Outcome(plugin, o.json, doc, "validation", facts);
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
