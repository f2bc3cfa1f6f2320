#include "command.h"

#include <iostream>

#include <fmt/format.h>

#include "item_kinds.h"
#include "platform.h"

namespace tools {

CLI::App* AddSubcommand(CLI::App& app, CommonOptions& options, const std::string& name,
                        const std::string& description) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->add_flag("--json", options.json, "Machine-readable output (one JSON document)");
    return sub;
}

bool Succeeded(int32_t result) {
    // Both 1 and 0x21 count as success; a caller comparing with 1 alone would report a 0x21 answer
    // as refused.
    return result == kResultDone || result == kResultDoneDefault;
}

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

namespace {
// Where the documents of a batch's lines go instead of standard output; null: printed.
std::vector<nlohmann::ordered_json>* g_collectedJson = nullptr;
}  // namespace

void PrintJson(const nlohmann::ordered_json& doc) {
    if (g_collectedJson != nullptr)
        g_collectedJson->push_back(doc);
    else
        fmt::print("{}\n", doc.dump(2));
}

void CollectJson(std::vector<nlohmann::ordered_json>* into) {
    g_collectedJson = into;
}

// "set \"Fast Boot\" (0x10080003) failed on the firmware variable store: result 0 (failed)"
std::string FailedText(const ItemView& item, const char* operation, int32_t result) {
    const char* device = DeviceOf(item.descriptor.id);
    return fmt::format("{} \"{}\" (0x{:08X}) failed{}{}: result {}", operation, item.Name(),
                       item.descriptor.id, *device ? " on " : "", device, ResultText(result));
}

int Refused(const ItemView& item, const char* operation, int32_t result) {
    fmt::print(stderr, "tunelink: {}\n", FailedText(item, operation, result));
    return kExitRefused;
}

bool ConfirmLiveChange(const std::string& question, bool yes) {
    if (yes)
        return true;
    if (!platform::IsTerminal(stdin)) {
        throw UsageError(
            "this set changes the running hardware and there is no terminal to confirm it on: "
            "give -y to change it anyway");
    }
    fmt::print(stderr, "{} [y/N] ", question);
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    // End of input leaves the answer empty, which counts as no, as does anything but these three
    // spellings: "YES" is a no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace tools
