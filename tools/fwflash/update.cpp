// fwflash update CAPSULE: read the running firmware once (its version, the volumes it holds,
// the backup), refuse a capsule that is older, the same, or would not boot, validate, save
// the backup, then write the capsule into the flash and read back what was written.
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "backup_file.h"
#include "caller_policy.h"
#include "capsule_file.h"
#include "command.h"
#include "firmware_identity.h"
#include "flash_layout.h"
#include "flash_window.h"
#include "platform.h"
#include "progress_display.h"
#include "read_back.h"
#include "update_history.h"
#include "update_flags.h"
#include "update_summary.h"
#include "updated_parts.h"
#include "volume_check.h"

namespace tools {
namespace {

constexpr uint32_t kVerifyMode4Flag = 0x10;
constexpr unsigned kBackupsKept = 5;

struct UpdateOptions {
    std::string capsule;
    bool yes = false;
    std::string backup;
    std::string backupDir;
    unsigned keep = kBackupsKept;
    bool noBackup = false;
    bool noVerify = false;
    bool verifyAll = false;
    bool allowOlder = false;
    bool allowReinstall = false;
    bool force = false;
};

std::string VersionText(const std::optional<FirmwareIdentity>& identity) {
    return identity ? identity->Version() : std::string("(no identity record)");
}

// "99.12 -> 99.13 (Norvik Q880-BUILDER NETX)"
std::string Transition(const std::optional<FirmwareIdentity>& from,
                       const std::optional<FirmwareIdentity>& to) {
    const std::string model = to ? to->ShownModel() : from ? from->ShownModel() : std::string();
    return fmt::format("{} -> {}{}", VersionText(from), VersionText(to),
                       model.empty() ? "" : " (" + model + ")");
}

bool Confirm(const UpdateOptions& u, const std::optional<FirmwareIdentity>& running,
             const std::optional<FirmwareIdentity>& incoming) {
    fmt::print(stderr, "board            {}\n", running ? running->ShownModel() : "(unknown)");
    fmt::print(stderr, "running firmware {}{}\n", VersionText(running),
               running ? " (" + running->date + ")" : "");
    fmt::print(stderr, "capsule          {} {}{}\n", u.capsule, VersionText(incoming),
               incoming ? " (" + incoming->ShownModel() + ", " + incoming->date + ")" : "");
    fmt::print(stderr, "update           {}\n", Transition(running, incoming));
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

// The refusals of the tool's own, before anything reaches the plug-in: exit 2.
void CheckCapsuleAgainstBoard(const UpdateOptions& u,
                              const std::optional<FirmwareIdentity>& running,
                              const std::optional<FirmwareIdentity>& incoming, const uint8_t* image,
                              const FlashImage& flash, uint32_t flags) {
    if (running && incoming) {
        const int order = CompareVersions(*incoming, *running);
        if (order < 0 && !u.allowOlder) {
            throw UsageError(fmt::format(
                "capsule {} is older than the running firmware {}: --allow-older flashes it "
                "anyway",
                incoming->Version(), running->Version()));
        }
        if (order == 0 && !u.allowReinstall) {
            throw UsageError(
                fmt::format("capsule {} is the version running: --allow-reinstall flashes it again",
                            incoming->Version()));
        }
    }
    if (image != nullptr && !u.force) {
        if (const auto fault = CheckVolumes(image, flash.data(), flags)) {
            throw UsageError(
                fmt::format("the capsule's {} would not boot: {} (--force flashes it anyway)",
                            fault->region, fault->reason));
        }
    }
}

// The extension of "FV_MAIN" is the one part of the image the plug-in compares through the
// SPI controller, 64 bytes a cycle. The read of the running firmware has just read it: when
// it already holds the capsule's extension, the plug-in is told not to write it (flag 0x4000)
// instead of reading all 2 MiB through the controller again to find that out. Returns the
// blocks compared here, which the update's count and summary take as unchanged; 0 when the
// flags do not write the extension or it differs, and the plug-in compares it as usual.
uint32_t ExtensionComparedHere(const uint8_t* image, const FlashImage& flash,
                               uint32_t flags) {
    const UpdatedPart* extension =
        UpdatedPartAt(fwplugin::kExtensionOffset, fwplugin::kFlashBlockSize);
    if (image == nullptr || !extension->Selected(flags, image) ||
        std::memcmp(image + fwplugin::kExtensionOffset, flash.data() + fwplugin::kExtensionOffset,
                    fwplugin::kExtensionSize) != 0)
        return 0;
    return fwplugin::BlockCount(fwplugin::kExtensionSize);
}

std::string BackupFolder(const CommonOptions& o, const UpdateOptions& u) {
    if (!u.backupDir.empty())
        return u.backupDir;
    const std::string state = StateFolder(o);
    return state.empty() ? std::string() : state + "/backups";
}

// Saves the running image; the path, or empty when no backup was made.
std::string SaveBackup(const CommonOptions& o, const UpdateOptions& u,
                       const FlashImage& running,
                       const std::optional<FirmwareIdentity>& identity) {
    if (u.noBackup)
        return {};
    const std::string folder = BackupFolder(o, u);
    if (u.backup.empty() && folder.empty()) {
        fmt::print(stderr,
                   "fwflash: no backup made: a --fresh board lives for this run only "
                   "(--backup FILE or --backup-dir DIR saves one)\n");
        return {};
    }
    const std::string version = identity ? identity->Version() : std::string();
    const std::string path = u.backup.empty() ? NewBackupPath(folder, version) : u.backup;
    nlohmann::ordered_json metadata{
        {"version", identity ? nlohmann::ordered_json(version) : nlohmann::ordered_json()},
        {"model", identity ? nlohmann::ordered_json(identity->model) : nlohmann::ordered_json()},
        {"time", UtcNow()}};
    WriteBackup(path, running, metadata);
    if (u.backup.empty())
        RotateBackups(folder, u.keep);
    fmt::print(stderr,
               "running image saved to {} (the ME region and 0x910000-0xFFFFFF, which "
               "the host cannot read, left erased; see {}.json)\n",
               path, path);
    return path;
}

int RunUpdate(const PluginLibrary& plugin, const CommonOptions& o, const UpdateOptions& u) {
    const uint32_t flags = o.updateFlags;
    CheckCapsuleFile(u.capsule);
    UpdateHistory history(StateFolder(o));
    if (const auto last = history.LastInterrupted(); !last.is_null()) {
        fmt::print(stderr,
                   "fwflash: the last update ({} -> {}, {}) was interrupted: the flash may hold "
                   "part of it\n",
                   HistoryField(last, "from_version"), HistoryField(last, "to_version"),
                   HistoryField(last, "time"));
    }
    nlohmann::ordered_json doc{{"command", "update"}};
    // The running firmware, read once: its identity, the volumes it holds, the extension and
    // the backup. It is read before the capsule is: a board that makes its chip's image on
    // first use holds all of it for that moment.
    FlashImage flash;
    RefusalFacts facts = FactsOf(plugin, ReadImage(plugin, &flash));
    std::vector<uint8_t> capsule = ReadCapsule(u.capsule);
    uint8_t* image = CapsuleImage(capsule);
    const std::optional<FirmwareIdentity> incoming =
        image ? FindIdentity(image, kFlashSize) : std::nullopt;
    facts.capsule = &capsule;
    if (facts.result != 0)
        return Outcome(plugin, o.json, doc, "reading the running firmware", facts);
    const std::optional<FirmwareIdentity> running = FindIdentity(flash.data(), flash.size());
    facts.running = running;
    facts.runningRead = true;
    doc["from_version"] = running ? nlohmann::ordered_json(running->Version()) : nullptr;
    doc["to_version"] = incoming ? nlohmann::ordered_json(incoming->Version()) : nullptr;
    CheckCapsuleAgainstBoard(u, running, incoming, image, flash, flags);
    if (!Confirm(u, running, incoming)) {
        fmt::print(stderr, "fwflash: update cancelled\n");
        return kExitRefused;
    }
    nlohmann::ordered_json entry{{"time", UtcNow()},
                                 {"from_version", doc["from_version"]},
                                 {"to_version", doc["to_version"]},
                                 {"capsule", u.capsule},
                                 {"caller_id", fmt::format("0x{:04X}", plugin.CallerId())},
                                 {"flags", Hex(flags)},
                                 {"backup", nullptr}};
    const uint32_t comparedHere = ExtensionComparedHere(image, flash, flags);
    const uint32_t pluginFlags =
        comparedHere != 0 ? flags | fwplugin::UpdateFlags::kNeverExtension : flags;
    // The validation uploads the capsule to the firmware and counts the blocks the update
    // will process; the update only asks the firmware to verify it again.
    facts.result = plugin.checkImage(capsule.data(), 0, pluginFlags);
    if (facts.result != 0) {
        facts.message = plugin.Message();
        history.Begin(entry);
        history.End({{"result", "refused"}, {"code", Hex(facts.result)}});
        return Outcome(plugin, o.json, doc, "validation", facts);
    }
    const uint32_t total = plugin.BlockCount() + comparedHere;
    // Something is about to be written: the running image goes to the backup first.
    const std::string backup = SaveBackup(o, u, flash, running);
    if (!backup.empty()) {
        doc["backup"] = backup;
        entry["backup"] = backup;
    }
    history.Begin(entry);
    // Nothing needs the running image any more: the update runs with the capsule alone, while
    // the plug-in reads the flash through its window.
    flash = FlashImage();
    UpdateTally tally(flags, image);
    tally.UnchangedBefore(comparedHere);
    ProgressDisplay display(static_cast<const uint32_t*>(plugin.Data("KLFX_block_count")), total,
                            false, tally);
    facts.result = plugin.updateFirmware(capsule.data(), display.CallbackValue(), pluginFlags);
    facts.message = plugin.Message();
    display.Finish();
    const bool firmwareApplies =
        fwplugin::ClassOf(plugin.CallerId()) == fwplugin::CallerClass::FirmwareDriven &&
        (flags & kVerifyMode4Flag) == 0;
    tally.Finish(facts.result == 0, total);
    doc["total_blocks"] = total;
    const auto finish = [&](const char* result) {
        // A firmware-driven update writes nothing now: there is nothing to count.
        if (!firmwareApplies) {
            doc["summary"] = tally.Json();
            doc["counts"] = doc["summary"]["total"];
            fmt::print(stderr, "{}", tally.Table());
        }
        history.End({{"result", result},
                     {"code", Hex(facts.result)},
                     {"counts", doc.value("counts", nlohmann::ordered_json())}});
    };
    if (facts.result != 0) {
        finish("failed");
        return Outcome(plugin, o.json, doc, "update", facts);
    }
    if (firmwareApplies) {
        // The firmware verified the capsule and keeps it; the flash is not touched now.
        fmt::print(stderr,
                   "The firmware holds the verified capsule and writes it into the flash "
                   "at the next restart.\n");
        doc["applied_by_firmware_at_restart"] = true;
        finish("pending: the firmware writes it at the next restart");
        return Outcome(plugin, o.json, doc, "update", facts);
    }
    if (u.noVerify) {
        finish("success (not read back)");
        return Outcome(plugin, o.json, doc, "update", facts);
    }
    // The parts the update wrote (every readable part with --verify-all) are read back and
    // compared with what the plug-in wrote: the capsule's image with the board's own records
    // merged in (the plug-in changes the buffer in place). Blocks written in the upper half
    // alone are compared where the processor sees the flash; anything else takes the
    // plug-in's read of the whole image. An update holds the capsule and at most one image at
    // a time; one that wrote nothing has nothing to read back.
    const std::set<uint32_t>& written = tally.WrittenBlocks();
    std::optional<FlashWindow> window;
    if (!u.verifyAll && !written.empty() &&
        FlashWindow::Shows(*written.begin(), fwplugin::kFlashBlockSize))
        window.emplace();
    ReadBack check;
    if (window && *window) {
        check = CompareWrittenParts(
            image, [&window](uint32_t address) { return window->At(address); }, written);
    } else if (u.verifyAll || !written.empty()) {
        FlashImage after;
        const uint32_t read = ReadImage(plugin, &after);
        if (read != 0) {
            finish("written, read back failed");
            return Outcome(plugin, o.json, doc, "read-back", FactsOf(plugin, read));
        }
        check = u.verifyAll ? CompareReadableParts(image, after.data())
                            : CompareWrittenParts(image, after.data(), written);
    }
    for (const PartComparison& part : check.compared)
        tally.SetVerified(part.part->offset, part.equalBlocks);
    if (check.differingBlock) {
        doc["verified"] = false;
        finish("failed: read back differs");
        if (o.json) {
            doc["result"] = Hex(facts.result);
            doc["message"] = facts.message;
            doc["error"] = fmt::format("verification failed: block 0x{:08X} of {} differs",
                                       *check.differingBlock, check.differingPart);
            doc["exit"] = kExitRefused;
            PrintJson(doc);
        }
        fmt::print(stderr,
                   "fwflash: verification failed: block 0x{:08X} of {} differs from the image\n",
                   *check.differingBlock, check.differingPart);
        return kExitRefused;
    }
    doc["verified"] = {{"regions", check.parts}, {"blocks", check.blocks}};
    finish("success");
    fmt::print(stderr, "verified: {} regions, {} blocks read back equal to the image\n",
               check.parts, check.blocks);
    return Outcome(plugin, o.json, doc, "update", facts);
}

}  // namespace

Command AddUpdateCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "update",
                                  "Validate a capsule and write it into the flash. The summary "
                                  "counts, per region and in total, 4 KiB blocks: blocks (what "
                                  "the update processes), compared (unchanged + written), "
                                  "unchanged (already held the new data, skipped), erased "
                                  "(erase requests), written (write requests less retries), "
                                  "retried (writes repeated after a bad read-back), verified "
                                  "(read back equal afterwards)");
    auto u = std::make_shared<UpdateOptions>();
    sub->add_option("CAPSULE", u->capsule, "Capsule file")->required();
    sub->add_flag("-y,--yes", u->yes, "Do not ask for confirmation");
    sub->add_option("--backup", u->backup, "Save the running image to this file first");
    sub->add_option("--backup-dir", u->backupDir, "Folder of the backups (default: STATE/backups)");
    sub->add_option("--keep", u->keep, "Backups kept in the folder (default 5)")
        ->check(CLI::Range(1u, 1000u));
    sub->add_flag("--no-backup", u->noBackup, "Do not save the running image first");
    sub->add_flag("--no-verify", u->noVerify, "Do not read back and compare what was written");
    sub->add_flag("--verify-all", u->verifyAll,
                  "Read back and compare every readable region, not only those written");
    sub->add_flag("--allow-older", u->allowOlder,
                  "Flash a capsule older than the running firmware");
    sub->add_flag("--allow-reinstall", u->allowReinstall,
                  "Flash a capsule of the version already running");
    sub->add_flag("--force", u->force, "Flash a capsule whose volume headers would not boot");
    return {sub,
            [&options, u](const PluginLibrary& plugin) { return RunUpdate(plugin, options, *u); }};
}

}  // namespace tools
