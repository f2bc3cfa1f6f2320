// fwflash verify CAPSULE: the flash compared with the capsule region by region, nothing
// written. The board's own records an update carries over (the "SICF" area's records, the
// "BSA_" data) are taken from the flash, as the update would have left them; the ranges the
// host cannot read are reported as such.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "backup_file.h"
#include "board_records.h"
#include "capsule_file.h"
#include "command.h"
#include "read_back.h"

namespace tools {
namespace {

struct VerifyRow {
    std::string name;
    uint32_t offset;
    uint32_t size;
    const char* state;  // "equal", "differs", "not readable"
    std::optional<uint32_t> firstDifference;
};

int RunVerify(const PluginLibrary& plugin, const CommonOptions& o, const std::string& path) {
    std::vector<uint8_t> capsule = ReadCapsule(path);
    const uint8_t* image = CapsuleImage(capsule);
    if (image == nullptr) {
        throw UsageError(
            fmt::format("capsule {}: its image offset leaves no 32 MiB image in the "
                        "file",
                        path));
    }
    FlashImage flash;
    const RefusalFacts read = FactsOf(plugin, ReadImage(plugin, &flash));
    nlohmann::ordered_json doc{{"command", "verify"}};
    if (read.result != 0)
        return Outcome(plugin, o.json, doc, "reading the flash", read);
    std::vector<uint8_t> intended(image, image + kFlashSize);
    CarryBoardRecords(intended.data(), flash.data(), o.updateFlags);
    const ReadBack check = CompareReadableParts(intended.data(), flash.data());
    std::vector<VerifyRow> rows;
    for (const PartComparison& part : check.compared) {
        rows.push_back({part.part->name, part.part->offset, part.part->size,
                        part.firstDifference ? "differs" : "equal", part.firstDifference});
    }
    for (const FlashRange& range : kUnreadRanges)
        rows.push_back({range.name, range.offset, range.size, "not readable", std::nullopt});
    std::sort(rows.begin(), rows.end(),
              [](const VerifyRow& a, const VerifyRow& b) { return a.offset < b.offset; });
    const bool equal = !check.differingBlock;
    const auto differing = std::find_if(rows.begin(), rows.end(), [](const VerifyRow& row) {
        return row.firstDifference.has_value();
    });
    if (o.json) {
        nlohmann::ordered_json regions = nlohmann::ordered_json::array();
        for (const VerifyRow& row : rows) {
            regions.push_back(
                {{"name", row.name},
                 {"offset", row.offset},
                 {"size", row.size},
                 {"state", row.state},
                 {"first_difference", row.firstDifference ? nlohmann::ordered_json(fmt::format(
                                                                "0x{:07X}", *row.firstDifference))
                                                          : nlohmann::ordered_json()}});
        }
        doc["regions"] = regions;
        doc["equal"] = equal;
        if (!equal) {
            doc["error"] = fmt::format("the flash differs from the capsule at 0x{:07X} ({})",
                                       *differing->firstDifference, differing->name);
            doc["exit"] = kExitRefused;
        }
        PrintJson(doc);
    } else {
        for (const VerifyRow& row : rows) {
            fmt::print("{:<28} 0x{:07X} 0x{:07X}  {}{}\n", row.name, row.offset, row.size,
                       row.state,
                       row.firstDifference ? fmt::format(" at 0x{:07X}", *row.firstDifference)
                                           : std::string());
        }
    }
    if (equal) {
        fmt::print(stderr,
                   "the flash holds the capsule's image in every region the host can "
                   "read ({} blocks compared)\n",
                   check.blocks);
        return kExitOk;
    }
    fmt::print(stderr, "fwflash: the flash differs from the capsule at 0x{:07X} ({})\n",
               *differing->firstDifference, differing->name);
    return kExitRefused;
}

}  // namespace

Command AddVerifyCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "verify",
                                  "Compare the flash with a capsule region by region, writing "
                                  "nothing (exit 1 when they differ)");
    auto capsule = std::make_shared<std::string>();
    sub->add_option("CAPSULE", *capsule, "Capsule file")->required();
    return {sub, [&options, capsule](const PluginLibrary& plugin) {
                return RunVerify(plugin, options, *capsule);
            }};
}

}  // namespace tools
