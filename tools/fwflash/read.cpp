// fwflash read OUT: the flash image as the plug-in reads it, into a file or standard output.
#include <cstdio>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "command.h"

namespace tools {
namespace {

int RunRead(const PluginLibrary& plugin, const CommonOptions& o, const std::string& out) {
    std::vector<uint8_t> image;
    const uint32_t result = ReadImage(plugin, &image);
    if (result == 0) {
        if (out == "-") {
            std::fwrite(image.data(), 1, image.size(), stdout);
            std::fflush(stdout);
        } else {
            std::ofstream file(out, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(image.data()),
                       static_cast<std::streamsize>(image.size()));
            if (!file)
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
