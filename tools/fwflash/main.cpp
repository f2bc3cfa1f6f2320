// fwflash / fwflash32: the flashing tool for the firmware-update plug-in of its own width.
// It writes the caller identifier, then validates, updates, reads back or pre-checks through
// the plug-in's exports, as the board vendor's flashing tool does.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "caller_policy.h"
#include "little_endian.h"
#include "platform.h"
#include "plugin_library.h"
#include "progress_display.h"
#include "read_back.h"
#include "session.h"

using nlohmann::ordered_json;

namespace tools {
namespace {

constexpr uint32_t kDefaultCallerId = 0x0102;
constexpr uint32_t kFlashSize = 0x2000000;
// Capsule header fields the tool reads before handing the file over.
constexpr size_t kCapsuleImageSizeOffset = 24;
constexpr size_t kCapsuleFieldsLength = 32;
// A capsule may carry a little more than its header counts (a signature appended by a
// packaging tool); a file much larger than that is not a capsule of this board. No capsule
// header is believed beyond 64 MiB.
constexpr uint64_t kCapsuleSizeMargin = 0x10000;
constexpr uint64_t kLargestCapsule = 0x4000000;
constexpr uint32_t kVerifyMode4Flag = 0x10;

struct Options {
    SessionOptions session;
    bool json = false;
    std::string callerId = "0x0102";
    std::string flags = "0";
    std::string capsule;
    std::string out;
    std::vector<uint32_t> types;
    bool yes = false;
    std::string backup;
    bool noBackup = false;
    bool noVerify = false;
};

std::string Hex(uint32_t value) {
    return fmt::format("0x{:08X}", value);
}

void PrintJson(const ordered_json& doc) {
    fmt::print("{}\n", doc.dump(2));
}

// The whole capsule file. The plug-in receives only an address, so a file shorter than its
// header says is refused here, before the plug-in reads past it. What is not a regular file
// (a folder, a device, a pipe), or is far larger than its header says, is refused before
// anything but the header is read.
std::vector<uint8_t> ReadCapsule(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        throw UsageError(fmt::format("cannot read capsule {}: no such file", path));
    if (!fs::is_regular_file(status))
        throw UsageError(fmt::format("capsule {} is not a regular file", path));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError(fmt::format("cannot read capsule {}", path));
    const uint64_t size = fs::file_size(path, error);
    if (error)
        throw UsageError(fmt::format("cannot read capsule {}", path));
    if (size < kCapsuleFieldsLength)
        throw UsageError(fmt::format("capsule {} is too short for a capsule header", path));
    std::vector<uint8_t> header(kCapsuleFieldsLength);
    in.read(reinterpret_cast<char*>(header.data()), kCapsuleFieldsLength);
    const uint32_t imageSize = Le32(header.data() + kCapsuleImageSizeOffset);
    if (size < imageSize) {
        throw UsageError(fmt::format("capsule {} holds {} bytes, its header says 0x{:X}", path,
                                     size, imageSize));
    }
    if (size > std::min<uint64_t>(imageSize, kLargestCapsule) + kCapsuleSizeMargin) {
        throw UsageError(fmt::format(
            "capsule {} holds {} bytes, more than its header's 0x{:X} and 0x{:X} to spare", path,
            size, imageSize, kCapsuleSizeMargin));
    }
    std::vector<uint8_t> bytes(size);
    std::copy(header.begin(), header.end(), bytes.begin());
    in.read(reinterpret_cast<char*>(bytes.data() + kCapsuleFieldsLength),
            static_cast<std::streamsize>(size - kCapsuleFieldsLength));
    if (static_cast<uint64_t>(in.gcount()) != size - kCapsuleFieldsLength)
        throw UsageError(fmt::format("cannot read capsule {}: it changed while read", path));
    return bytes;
}

// Where the running image is saved before an update: --backup, else a new file in the state
// folder's "backups"; none without a state folder (the board lives for this run only).
std::string BackupPath(const Options& o) {
    namespace fs = std::filesystem;
    if (!o.backup.empty())
        return o.backup;
    if (o.session.stateDir.empty())
        return {};
    const fs::path folder = fs::path(o.session.stateDir) / "backups";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw UsageError(fmt::format("cannot make the backup folder {}", folder.string()));
    // The calendar of <chrono> gives UTC the same way on every system (no gmtime_r).
    namespace ch = std::chrono;
    const auto now = ch::floor<ch::seconds>(ch::system_clock::now());
    const auto day = ch::floor<ch::days>(now);
    const ch::year_month_day date(day);
    const ch::hh_mm_ss time(now - day);
    const std::string stamp =
        fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    time.hours().count(), time.minutes().count(), time.seconds().count());
    for (int n = 0;; ++n) {
        const fs::path candidate = folder / (n == 0 ? fmt::format("flash-{}.bin", stamp)
                                                    : fmt::format("flash-{}-{}.bin", stamp, n));
        if (!fs::exists(candidate))
            return candidate.string();
    }
}

// "$BOOTEFI$" record of a flash image: the version texts this board's build keeps at 112 and
// 116. Empty when there is none.
std::string ImageVersion(const uint8_t* image, size_t size) {
    static constexpr char kTag[] = "$BOOTEFI$";
    constexpr size_t kUpperHalf = 0x1000000;
    constexpr size_t kMajor = 112, kMinor = 116, kRecord = 157;
    if (size < kFlashSize)
        return {};
    for (size_t at = kFlashSize - kRecord; at >= kUpperHalf; --at) {
        if (std::memcmp(image + at, kTag, 9) == 0) {
            std::string major(reinterpret_cast<const char*>(image + at + kMajor),
                              strnlen(reinterpret_cast<const char*>(image + at + kMajor), 4));
            std::string minor(reinterpret_cast<const char*>(image + at + kMinor),
                              strnlen(reinterpret_cast<const char*>(image + at + kMinor), 4));
            return major + "." + minor;
        }
    }
    return {};
}

// `message` is the plug-in's text of the step that gave `result`.
int Outcome(const PluginLibrary& plugin, const char* what, uint32_t result, bool json,
            ordered_json doc, const std::string& message) {
    if (json) {
        doc["result"] = Hex(result);
        doc["message"] = message;
        doc["block_count"] = plugin.BlockCount();
        PrintJson(doc);
    } else {
        fmt::print("{}\n", message);
    }
    if (result != 0) {
        fmt::print(stderr, "fwflash: {} failed with {}: {}\n", what, Hex(result), message);
        return kExitRefused;
    }
    return kExitOk;
}

int Outcome(const PluginLibrary& plugin, const char* what, uint32_t result, bool json,
            ordered_json doc) {
    return Outcome(plugin, what, result, json, std::move(doc), plugin.Message());
}

int CommandInfo(const PluginLibrary& plugin, const Options& o) {
    ordered_json doc;
    for (const auto& info : kDataExports) {
        void* data = plugin.Data(info.name);
        switch (info.kind) {
            case ExportKind::Text:
                doc[info.name] = plugin.Text(info.name, info.width);
                break;
            case ExportKind::U32:
                doc[info.name] = Hex(*static_cast<uint32_t*>(data));
                break;
            case ExportKind::U8:
                doc[info.name] = fmt::format("0x{:02X}", *static_cast<uint8_t*>(data));
                break;
        }
    }
    doc["interface_version"] = plugin.checkSwVersion();
    if (o.json) {
        PrintJson(doc);
        return kExitOk;
    }
    for (const auto& info : kDataExports) {
        const auto& value = doc[info.name];
        fmt::print("{:<34} {}\n", info.name,
                   info.kind == ExportKind::Text ? fmt::format("\"{}\"", value.get<std::string>())
                                                 : value.get<std::string>());
    }
    fmt::print("{:<34} {}\n", "interface version", plugin.checkSwVersion());
    return kExitOk;
}

int CommandValidate(const PluginLibrary& plugin, const Options& o, uint32_t flags) {
    std::vector<uint8_t> capsule = ReadCapsule(o.capsule);
    const uint32_t result = plugin.checkImage(capsule.data(), 0, flags);
    if (!o.json)
        fmt::print("block count {}\n", plugin.BlockCount());
    return Outcome(plugin, "validation", result, o.json, {{"command", "validate"}});
}

bool Confirm(const PluginLibrary& plugin, const Options& o, const std::vector<uint8_t>& capsule) {
    const std::string capsuleVersion =
        capsule.size() > 0x1000 ? ImageVersion(capsule.data() + 0x1000, capsule.size() - 0x1000)
                                : std::string();
    fmt::print(stderr, "board            {} ({})\n", plugin.Text("KLFX_Model_String", 28),
               plugin.Text("KLFX_customer", 8));
    fmt::print(stderr, "running firmware {}.{} ({})\n", plugin.Text("KLFX_major_version", 4),
               plugin.Text("KLFX_minor_version", 4), plugin.Text("KLFX_date", 12));
    fmt::print(stderr, "capsule          {} {}\n", o.capsule,
               capsuleVersion.empty() ? std::string("(no identity record)") : capsuleVersion);
    if (o.yes)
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

// The image as the plug-in reads it; the ranges the board lets nobody read stay erased.
uint32_t ReadImage(const PluginLibrary& plugin, std::vector<uint8_t>* image) {
    image->assign(kFlashSize, 0xFF);
    uint32_t size = kFlashSize;
    return plugin.getImage(image->data(), &size);
}

int CommandUpdate(const PluginLibrary& plugin, const Options& o, uint32_t flags) {
    std::vector<uint8_t> capsule = ReadCapsule(o.capsule);
    if (!Confirm(plugin, o, capsule)) {
        fmt::print(stderr, "fwflash: update cancelled\n");
        return kExitRefused;
    }
    ordered_json doc{{"command", "update"}};
    // The running image first: whatever happens next, what the board ran can be put back.
    if (!o.noBackup) {
        const std::string path = BackupPath(o);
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
    if (o.noVerify)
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

int CommandRead(const PluginLibrary& plugin, const Options& o) {
    // Ranges the board does not let software read stay erased.
    std::vector<uint8_t> image(kFlashSize, 0xFF);
    uint32_t size = kFlashSize;
    const uint32_t result = plugin.getImage(image.data(), &size);
    if (result == 0) {
        if (o.out == "-") {
            std::fwrite(image.data(), 1, image.size(), stdout);
            std::fflush(stdout);
        } else {
            std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
            if (!out)
                throw UsageError(fmt::format("cannot write {}", o.out));
        }
    }
    if (o.out == "-") {
        // The image owns standard output; the outcome goes to stderr.
        if (result != 0)
            fmt::print(stderr, "fwflash: read failed with {}: {}\n", Hex(result), plugin.Message());
        return result == 0 ? kExitOk : kExitRefused;
    }
    return Outcome(plugin, "read", result, o.json, {{"command", "read"}, {"file", o.out}});
}

int CommandPreCheck(const PluginLibrary& plugin, const Options& o) {
    std::vector<uint32_t> types = o.types.empty() ? std::vector<uint32_t>{1, 2, 3} : o.types;
    ordered_json doc = ordered_json::array();
    int rc = kExitOk;
    for (uint32_t type : types) {
        uint32_t answer = 0;
        const uint32_t result = plugin.preCheck(type, &answer);
        if (result != 0)
            rc = kExitRefused;
        const std::string message = type == 1 ? plugin.Message() : std::string();
        if (o.json) {
            doc.push_back({{"type", type},
                           {"result", Hex(result)},
                           {"answer", answer},
                           {"message", message}});
        } else {
            fmt::print("pre-check {}: result {} answer {}{}{}\n", type, Hex(result), answer,
                       message.empty() ? "" : "  ", message);
        }
    }
    if (o.json)
        PrintJson(types.size() == 1 ? doc[0] : doc);
    return rc;
}

int Run(int argc, char** argv) {
    CLI::App app{"fwflash: validate, flash and read the board's firmware through the plug-in"};
    app.require_subcommand(1);
    Options o;
    o.session.AddTo(app);
    app.add_option("--caller-id", o.callerId, "Caller identifier written to KLFX_caller_id");
    app.add_option("--flags", o.flags, "Update flags (validate, update)");
    app.add_flag("--json", o.json, "One JSON document per command");

    auto* info = app.add_subcommand("info", "Show the plug-in's data exports");
    auto* validate = app.add_subcommand("validate", "Validate a capsule and count its blocks");
    validate->add_option("CAPSULE", o.capsule, "Capsule file")->required();
    auto* update = app.add_subcommand("update", "Validate a capsule and write it into the flash");
    update->add_option("CAPSULE", o.capsule, "Capsule file")->required();
    update->add_flag("-y,--yes", o.yes, "Do not ask for confirmation");
    update->add_option("--backup", o.backup,
                       "Save the running image here first (default: STATE/backups/flash-TIME.bin)");
    update->add_flag("--no-backup", o.noBackup, "Do not save the running image first");
    update->add_flag("--no-verify", o.noVerify, "Do not read back and compare what was written");
    auto* read = app.add_subcommand("read", "Read the flash image into a file");
    read->add_option("OUT", o.out, "Output file, - for standard output")->required();
    auto* precheck = app.add_subcommand("precheck", "Run the pre-update checks (all, or one type)");
    precheck->add_option("TYPE", o.types, "1, 2 or 3");
    for (auto* sub : {info, validate, update, read, precheck}) {
        sub->add_flag("--json", o.json, "One JSON document per command");
        sub->add_option("--flags", o.flags, "Update flags (validate, update)");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "fwflash: {}\n", e.what());
        return kExitUsage;
    }

    try {
        const auto callerId = static_cast<uint32_t>(ParseInteger(o.callerId, "--caller-id"));
        const auto flags = static_cast<uint32_t>(ParseInteger(o.flags, "--flags"));
        Session session(o.session);
        PluginLibrary plugin;
        // `info` shows the exports as the plug-in published them.
        if (!*info)
            plugin.CallerId() = callerId;
        int rc = kExitOk;
        if (*info)
            rc = CommandInfo(plugin, o);
        if (*validate)
            rc = CommandValidate(plugin, o, flags);
        if (*update)
            rc = CommandUpdate(plugin, o, flags);
        if (*read)
            rc = CommandRead(plugin, o);
        if (*precheck)
            rc = CommandPreCheck(plugin, o);
        session.SaveState();
        return rc;
    } catch (const UsageError& e) {
        fmt::print(stderr, "fwflash: {}\n", e.what());
        return kExitUsage;
    }
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
    return tools::Run(argc, argv);
}
