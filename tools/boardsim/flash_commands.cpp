#include "flash_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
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
    std::string version;
    std::string imageOffset;
    bool noSicf = false;
};

// An empty `region` selects the whole flash.
struct DumpArgs {
    std::string out;
    std::string region;
};

struct LoadArgs {
    std::string file;
    std::string region;
};

struct WriteArgs {
    std::string address;
    std::vector<std::string> bytes;
};

// Turns a missing device into a usage error, so callers get a reference and need no null check.
// They use it only while their session is alive.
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
    request.version = a.version;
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
    std::vector<uint8_t> capsule;
    try {
        capsule = board::BuildCapsule(flash.ReadAll(), flash.ImageSettings(), request,
                                      secureFlash->Key());
    } catch (const std::invalid_argument& e) {
        // The regions were checked above: what is left is the version.
        throw tools::UsageError(fmt::format("--version {}: {} (99.11)", a.version, e.what()));
    }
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

// The flash range of --region NAME; the whole chip without one.
std::pair<uint32_t, uint32_t> RegionRange(const std::string& name) {
    if (name.empty())
        return {0, board::kFlashSize};
    auto region = board::FindFlashRegion(name);
    if (!region)
        throw tools::UsageError(fmt::format("--region {}: no such flash region", name));
    return {region->offset, region->size};
}

int Dump(Context& c, const DumpArgs& a) {
    const auto [offset, length] = RegionRange(a.region);
    tools::Session session(c.session);
    WriteOut(a.out, FlashOf(session).Read(offset, length));
    return tools::kExitOk;
}

// The ranges a backup's metadata (FILE.json beside it, as fwflash writes it) lists as not
// read from the chip: a load leaves them as they are.
std::vector<std::pair<uint32_t, uint32_t>> UnreadRanges(const std::string& file) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::ifstream in(file + ".json");
    if (!in)
        return ranges;
    nlohmann::json meta;
    try {
        meta = nlohmann::json::parse(in);
        for (const auto& range : meta.at("not_read"))
            ranges.emplace_back(range.at("offset").get<uint32_t>(),
                                range.at("size").get<uint32_t>());
    } catch (const std::exception& e) {
        throw tools::UsageError(
            fmt::format("{}.json: not a backup's metadata ({})", file, e.what()));
    }
    return ranges;
}

std::vector<uint8_t> ReadImageFile(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        throw tools::UsageError(fmt::format("{}: no such image file", file));
    if (fs::file_size(file, error) != board::kFlashSize) {
        throw tools::UsageError(fmt::format("{}: holds {} bytes, a flash image holds {}", file,
                                            fs::file_size(file, error), board::kFlashSize));
    }
    std::vector<uint8_t> image(board::kFlashSize);
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(image.data()), board::kFlashSize))
        throw tools::UsageError(fmt::format("{}: cannot read", file));
    return image;
}

// What an external programmer does with an image: the chip takes it, here all of it or one
// region, except the ranges the image's metadata says were never read.
int Load(Context& c, const LoadArgs& a) {
    const auto [offset, length] = RegionRange(a.region);
    const std::vector<uint8_t> image = ReadImageFile(a.file);
    const auto unread = UnreadRanges(a.file);
    c.RequireState("flash load");
    tools::Session session(c.session);
    auto& flash = FlashOf(session);
    std::vector<uint8_t> chip = flash.ReadAll();
    uint64_t loaded = 0;
    for (uint32_t at = offset; at < offset + length; ++at) {
        const bool skipped = std::any_of(unread.begin(), unread.end(), [at](const auto& range) {
            return at - range.first < range.second;
        });
        if (!skipped) {
            chip[at] = image[at];
            ++loaded;
        }
    }
    flash.Replace(chip);
    session.SaveState();
    if (c.json) {
        fmt::print("{}\n", nlohmann::ordered_json{{"file", a.file},
                                                  {"offset", offset},
                                                  {"size", length},
                                                  {"bytes_loaded", loaded},
                                                  {"bytes_left", length - loaded}}
                               .dump(2));
    } else {
        fmt::print(
            "loaded {} bytes of {} at 0x{:07X}; {} bytes the image never read left as "
            "they were\n",
            loaded, a.file, offset, length - loaded);
    }
    return tools::kExitOk;
}

// Bytes written straight into the chip, as an external programmer would: whatever the
// firmware's protections, the blocks are erased and programmed with the new contents.
int Write(Context& c, const WriteArgs& a) {
    const long long address = tools::ParseInteger(a.address, "ADDRESS");
    std::vector<uint8_t> bytes;
    for (const auto& text : a.bytes) {
        const long long value = tools::ParseInteger(text, "BYTES");
        if (value < 0 || value > 0xFF)
            throw tools::UsageError(fmt::format("BYTES: {} is not a byte (0 to 0xFF)", text));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    if (address < 0 || static_cast<uint64_t>(address) + bytes.size() > board::kFlashSize) {
        throw tools::UsageError(
            fmt::format("ADDRESS {}: {} bytes from there leave the chip "
                        "(0x0 to 0x{:X})",
                        a.address, bytes.size(), board::kFlashSize - 1));
    }
    c.RequireState("flash write");
    tools::Session session(c.session);
    auto& flash = FlashOf(session);
    std::vector<uint8_t> chip = flash.ReadAll();
    std::copy(bytes.begin(), bytes.end(), chip.begin() + address);
    flash.Replace(chip);
    session.SaveState();
    const std::vector<uint8_t> back =
        flash.Read(static_cast<uint32_t>(address), static_cast<uint32_t>(bytes.size()));
    if (c.json) {
        fmt::print("{}\n", nlohmann::ordered_json{{"address", address}, {"bytes", back}}.dump(2));
    } else {
        fmt::print("0x{:07X}: {:02X}\n", address, fmt::join(back, " "));
    }
    return tools::kExitOk;
}

// Reports on each entry of the flash layout, reading the live flash to see whether its volume
// header is still recognisable.
int Regions(Context& c) {
    tools::Session session(c.session);
    auto& flash = FlashOf(session);
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    if (!c.json)
        fmt::print("{:<28}  {:>9}  {:>9}  {}\n", "region", "offset", "size", "volume");
    for (const auto& region : board::kFlashLayout) {
        // A UEFI firmware volume carries the signature "_FVH" in its header. Only these four bytes
        // are compared, so "intact" says nothing about checksums or the rest of the volume.
        auto signature = flash.Read(region.offset + board::kFvSignatureOffset, 4);
        bool intact = signature[0] == '_' && signature[1] == 'F' && signature[2] == 'V' &&
                      signature[3] == 'H';
        // A region that is not meant to hold a volume shows "-" whatever its bytes are.
        const char* volume = !region.volume ? "-" : intact ? "intact" : "broken";
        // JSON entries are gathered and printed once after the loop so that the output is a single
        // array, while the text rows go out as they are made.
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
    make->add_option("--version", capsule->version,
                     "Version of the new build, MAJOR.MINOR (the identity record's region is "
                     "rebuilt to carry it)");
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
    auto load = std::make_shared<LoadArgs>();
    auto* loadCommand = flash->add_subcommand(
        "load", "Put an image (a backup) into the chip, as an external programmer does");
    loadCommand->add_option("FILE", load->file, "32 MiB image; FILE.json may list ranges not read")
        ->required();
    loadCommand->add_option("--region", load->region, "Only this region of the flash layout");
    loadCommand->add_flag("--json", context.json, "Machine-readable output");
    loadCommand->callback(
        [&context, load] { context.action = [load](Context& c) { return Load(c, *load); }; });
    auto write = std::make_shared<WriteArgs>();
    auto* writeCommand = flash->add_subcommand(
        "write", "Change bytes of the chip directly (an external programmer)");
    writeCommand->add_option("ADDRESS", write->address, "Flash address")->required();
    writeCommand->add_option("BYTES", write->bytes, "Byte values (0x12 34 ...)")->required();
    writeCommand->add_flag("--json", context.json, "Machine-readable output");
    writeCommand->callback(
        [&context, write] { context.action = [write](Context& c) { return Write(c, *write); }; });
}

}  // namespace boardsim
