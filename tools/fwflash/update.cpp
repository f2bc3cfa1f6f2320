// fwflash update CAPSULE: validate, then write the capsule into the flash, saving the running
// image first and reading back what was written afterwards.
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "atomic_file.h"
#include "backup_file.h"
#include "caller_policy.h"
#include "capsule_file.h"
#include "command.h"
#include "platform.h"
#include "progress_display.h"
#include "read_back.h"

namespace tools {
namespace {

constexpr uint32_t kVerifyMode4Flag = 0x10;

struct UpdateOptions {
    std::string capsule;
    bool yes = false;
    std::string backup;
    bool noBackup = false;
    bool noVerify = false;
};

bool Confirm(const PluginLibrary& plugin, const UpdateOptions& u,
             const std::vector<uint8_t>& capsule) {
    const std::string capsuleVersion =
        capsule.size() > 0x1000 ? ImageVersion(capsule.data() + 0x1000, capsule.size() - 0x1000)
                                : std::string();
    fmt::print(stderr, "board            {} ({})\n", plugin.Text("KLFX_Model_String", 28),
               plugin.Text("KLFX_customer", 8));
    fmt::print(stderr, "running firmware {}.{} ({})\n", plugin.Text("KLFX_major_version", 4),
               plugin.Text("KLFX_minor_version", 4), plugin.Text("KLFX_date", 12));
    fmt::print(stderr, "capsule          {} {}\n", u.capsule,
               capsuleVersion.empty() ? std::string("(no identity record)") : capsuleVersion);
    if (u.yes)
        return true;
    if (!platform::IsTerminal(stdin)) {
        throw UsageError("no terminal to confirm the update on: give -y to flash anyway");
    }
    fmt::print(stderr, "Write this capsule into the flash? [y/N] ");
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

int RunUpdate(const PluginLibrary& plugin, const CommonOptions& o, const UpdateOptions& u) {
    const uint32_t flags = o.updateFlags;
    std::vector<uint8_t> capsule = ReadCapsule(u.capsule);
    if (!Confirm(plugin, u, capsule)) {
        fmt::print(stderr, "fwflash: update cancelled\n");
        return kExitRefused;
    }
    nlohmann::ordered_json doc{{"command", "update"}};
    // The running image first: whatever happens next, what the board ran can be put back.
    if (!u.noBackup) {
        const std::string path = BackupPath(o, u.backup);
        if (path.empty()) {
            fmt::print(stderr,
                       "fwflash: no backup made: the board has no --state folder "
                       "(--backup FILE saves one)\n");
        } else {
            std::vector<uint8_t> running;
            const uint32_t read = ReadImage(plugin, &running);
            if (read != 0)
                return Outcome(plugin, "backup", read, o.json, doc);
            WriteFileAtomically(path, running);
            fmt::print(stderr, "running image saved to {}\n", path);
            doc["backup"] = path;
        }
    }
    // The validation uploads the capsule to the firmware and counts the blocks the update
    // will process; the update only asks the firmware to verify it again.
    uint32_t result = plugin.checkImage(capsule.data(), 0, flags);
    if (result != 0)
        return Outcome(plugin, "validation", result, o.json, {{"command", "update"}});
    const uint32_t total = plugin.BlockCount();
    ProgressDisplay display(static_cast<const uint32_t*>(plugin.Data("KLFX_block_count")), total,
                            false);
    result = plugin.updateFirmware(capsule.data(), display.CallbackValue(), flags);
    display.Finish();
    doc["total_blocks"] = total;
    doc["counts"] = display.Counts().Json();
    if (result != 0)
        return Outcome(plugin, "update", result, o.json, doc);
    const bool firmwareApplies =
        fwplugin::ClassOf(plugin.CallerId()) == fwplugin::CallerClass::FirmwareDriven &&
        (flags & kVerifyMode4Flag) == 0;
    if (firmwareApplies) {
        // The firmware verified the capsule and keeps it; the flash is not touched now.
        fmt::print(stderr,
                   "The firmware holds the verified capsule and writes it into the flash "
                   "at the next restart.\n");
        doc["applied_by_firmware_at_restart"] = true;
        return Outcome(plugin, "update", result, o.json, doc);
    }
    if (u.noVerify)
        return Outcome(plugin, "update", result, o.json, doc);
    // The read-back leaves its own text in the plug-in's message.
    const std::string updated = plugin.Message();
    // Every part the update wrote is read back and compared with what the plug-in wrote:
    // the capsule's image with the board's own records merged in (the plug-in changes the
    // buffer in place).
    std::vector<uint8_t> flash;
    const uint32_t read = ReadImage(plugin, &flash);
    if (read != 0)
        return Outcome(plugin, "read-back", read, o.json, doc);
    const uint16_t imageOffset = static_cast<uint16_t>(capsule[28] | capsule[29] << 8);
    const ReadBack check =
        CompareWrittenParts(capsule.data() + imageOffset, flash.data(), display.WrittenBlocks());
    if (check.differingBlock) {
        doc["verified"] = false;
        if (o.json) {
            doc["result"] = Hex(result);
            doc["message"] = updated;
            PrintJson(doc);
        }
        fmt::print(stderr,
                   "fwflash: verification failed: block 0x{:08X} of {} differs from the image\n",
                   *check.differingBlock, check.differingPart);
        return kExitRefused;
    }
    doc["verified"] = {{"regions", check.parts}, {"blocks", check.blocks}};
    fmt::print(stderr, "verified: {} regions, {} blocks read back equal to the image\n",
               check.parts, check.blocks);
    return Outcome(plugin, "update", result, o.json, doc, updated);
}

}  // namespace

Command AddUpdateCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "update",
                                  "Validate a capsule and write it into the flash");
    auto u = std::make_shared<UpdateOptions>();
    sub->add_option("CAPSULE", u->capsule, "Capsule file")->required();
    sub->add_flag("-y,--yes", u->yes, "Do not ask for confirmation");
    sub->add_option("--backup", u->backup,
                    "Save the running image here first (default: STATE/backups/flash-TIME.bin)");
    sub->add_flag("--no-backup", u->noBackup, "Do not save the running image first");
    sub->add_flag("--no-verify", u->noVerify, "Do not read back and compare what was written");
    return {sub, [&options, u](const PluginLibrary& plugin) {
                return RunUpdate(plugin, options, *u);
            }};
}

}  // namespace tools
