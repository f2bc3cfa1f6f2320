// fwflash read OUT: the flash image as the plug-in reads it, into a file or standard output.
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "backup_file.h"
#include "command.h"

namespace tools {
namespace {

int RunRead(const PluginLibrary& plugin, const CommonOptions& o, const std::string& out) {
    FlashImage image;
    const uint32_t result = ReadImage(plugin, &image);
    if (result == 0) {
        // The ranges nobody may read go out erased.
        const auto write = [&image](std::FILE* to) {
            for (uint64_t at = 0; at < image.size();) {
                const std::span<const uint8_t> piece = ImagePieceAt(image.data(), at);
                if (std::fwrite(piece.data(), 1, piece.size(), to) != piece.size())
                    return false;
                at += piece.size();
            }
            return std::fflush(to) == 0;
        };
        if (out == "-") {
            write(stdout);
        } else {
            std::FILE* file = std::fopen(out.c_str(), "wb");
            bool written = file != nullptr && write(file);
            if (file != nullptr)
                written = std::fclose(file) == 0 && written;
            if (!written)
                throw UsageError(fmt::format("cannot write {}", out));
        }
    }
    const RefusalFacts facts = FactsOf(plugin, result);
    if (out == "-") {
        // The image owns standard output; the outcome goes to stderr.
        if (result != 0) {
            fmt::print(stderr, "fwflash: read failed with {}: {}\nfwflash: {}\n", Hex(result),
                       facts.message, RefusalCause(plugin, facts));
        }
        return result == 0 ? kExitOk : kExitRefused;
    }
    return Outcome(plugin, o.json, {{"command", "read"}, {"file", out}}, "read", facts);
}

}  // namespace

Command AddReadCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "read", "Read the flash image into a file");
    auto out = std::make_shared<std::string>();
    sub->add_option("OUT", *out, "Output file, - for standard output")->required();
    return {sub, [&options, out](const PluginLibrary& plugin) {
                return RunRead(plugin, options, *out);
            }};
}

}  // namespace tools
