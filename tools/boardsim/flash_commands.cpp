#include "flash_commands.h"

#include <cstdio>
#include <memory>
#include <span>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "board/capsule_builder.h"
#include "board/secure_flash_services.h"
#include "board/spi_flash.h"

namespace boardsim {
namespace {

struct CapsuleArgs {
    std::string out;
    std::vector<std::string> regions;
    std::string broken = "none";
    std::string minor;
    std::string imageOffset;
    bool noSicf = false;
};

struct DumpArgs {
    std::string out;
    std::string region;
};

board::SpiFlash& FlashOf(tools::Session& session) {
    auto* flash = session.Board().Find<board::SpiFlash>();
    if (flash == nullptr)
        throw tools::UsageError("the board has no SPI flash");
    return *flash;
}

// `-` writes to standard output.
void WriteOut(const std::string& path, std::span<const uint8_t> bytes) {
    if (path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
            throw tools::UsageError("standard output: write failed");
        }
        std::fflush(stdout);
        return;
    }
    tools::WriteFileAtomically(path, bytes);
}

int MakeCapsule(Context& c, const CapsuleArgs& a) {
    board::CapsuleRequest request;
    request.changedRegions = a.regions;
    request.minorVersion = a.minor;
    request.sicfRecord = !a.noSicf;
    for (const auto& name : a.regions) {
        if (!board::FindFlashRegion(name)) {
            throw tools::UsageError(fmt::format("--change {}: no such flash region", name));
        }
    }
    auto defect = board::ParseCapsuleDefect(a.broken);
    if (!defect) {
        std::string kinds;
        for (const auto& entry : board::kCapsuleDefectNames) kinds += " " + std::string(entry.name);
        throw tools::UsageError(fmt::format("--broken {}: expected one of{}", a.broken, kinds));
    }
    request.defect = *defect;
    if (!a.imageOffset.empty()) {
        long long offset = tools::ParseInteger(a.imageOffset, "--image-offset");
        if (offset < 0 || offset > 0xFFFF)
            throw tools::UsageError("--image-offset is 16-bit");
        request.defect = board::CapsuleDefect::ImageOffset;
        request.badImageOffset = static_cast<uint16_t>(offset);
    }
    tools::Session session(c.session);
    auto& flash = FlashOf(session);
    // Signed with the board's own capsule key, as the vendor's build signs with its key.
    auto* secureFlash = session.Board().Find<board::SecureFlashServices>();
    if (secureFlash == nullptr)
        throw tools::UsageError("the board has no secure-flash services to sign for");
    auto capsule =
        board::BuildCapsule(flash.ReadAll(), flash.ImageSettings(), request, secureFlash->Key());
    WriteOut(a.out, capsule);
    if (a.out != "-") {
        if (c.json) {
            fmt::print("{}\n", nlohmann::ordered_json{{"file", a.out},
                                                      {"size", capsule.size()},
                                                      {"changed", a.regions},
                                                      {"broken", a.broken}}
                                   .dump());
        } else {
            fmt::print("wrote {} ({} bytes, changed: {}, broken: {})\n", a.out, capsule.size(),
                       a.regions.empty() ? "none" : fmt::format("{}", fmt::join(a.regions, " ")),
                       a.broken);
        }
    }
    return tools::kExitOk;
}

int Dump(Context& c, const DumpArgs& a) {
    uint32_t offset = 0, length = board::kFlashSize;
    if (!a.region.empty()) {
        auto region = board::FindFlashRegion(a.region);
        if (!region)
            throw tools::UsageError(fmt::format("--region {}: no such flash region", a.region));
        offset = region->offset;
        length = region->size;
    }
    tools::Session session(c.session);
    WriteOut(a.out, FlashOf(session).Read(offset, length));
    return tools::kExitOk;
}

int Regions(Context& c) {
    tools::Session session(c.session);
    auto& flash = FlashOf(session);
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    if (!c.json)
        fmt::print("{:<28}  {:>9}  {:>9}  {}\n", "region", "offset", "size", "volume");
    for (const auto& region : board::kFlashLayout) {
        auto signature = flash.Read(region.offset + board::kFvSignatureOffset, 4);
        bool intact = signature[0] == '_' && signature[1] == 'F' && signature[2] == 'V' &&
                      signature[3] == 'H';
        const char* volume = !region.volume ? "-" : intact ? "intact" : "broken";
        if (c.json) {
            doc.push_back({{"name", region.name},
                           {"offset", region.offset},
                           {"size", region.size},
                           {"volume", volume}});
        } else {
            fmt::print("{:<28}  0x{:07X}  0x{:07X}  {}\n", region.name, region.offset, region.size,
                       volume);
        }
    }
    if (c.json)
        fmt::print("{}\n", doc.dump(2));
    return tools::kExitOk;
}

}  // namespace

void AddFlashCommands(CLI::App& app, Context& context) {
    auto capsule = std::make_shared<CapsuleArgs>();
    auto* make = app.add_subcommand(
        "make-capsule",
        "Write a capsule: the running firmware as a new version with regions rebuilt");
    make->add_option("OUT", capsule->out, "Capsule file (- for standard output)")->required();
    make->add_option("--change", capsule->regions, "Flash region the new version rebuilds")
        ->take_all();
    make->add_option("--broken", capsule->broken,
                     "none, guid, header-size, image-size, image-offset or integrity");
    make->add_option("--minor", capsule->minor, "Minor version of the new build");
    make->add_option("--image-offset", capsule->imageOffset,
                     "Broken image offset to write (implies --broken image-offset)");
    make->add_flag("--no-sicf", capsule->noSicf, "A rebuilt FV_BACKUP without a SICF record");
    make->add_flag("--json", context.json, "Machine-readable output");
    make->callback([&context, capsule] {
        context.action = [capsule](Context& c) { return MakeCapsule(c, *capsule); };
    });

    auto* flash = app.add_subcommand("flash", "The board's SPI flash");
    flash->require_subcommand(1);
    auto dump = std::make_shared<DumpArgs>();
    auto* dumpCommand = flash->add_subcommand("dump", "Write the flash (or one region) to a file");
    dumpCommand->add_option("OUT", dump->out, "Output file (- for standard output)")->required();
    dumpCommand->add_option("--region", dump->region, "Only this region of the flash layout");
    dumpCommand->callback(
        [&context, dump] { context.action = [dump](Context& c) { return Dump(c, *dump); }; });
    auto* regions = flash->add_subcommand("regions", "List the flash layout and its volumes");
    regions->add_flag("--json", context.json, "Machine-readable output");
    regions->callback([&context] { context.action = Regions; });
}

}  // namespace boardsim
