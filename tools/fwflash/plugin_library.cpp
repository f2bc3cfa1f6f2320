/*
 * Binds the plug-in once, in the constructor: the library is loaded, five exports become typed
 * function pointers, and the names in the data table are looked up, so a missing symbol ends in
 * UsageError during construction. Later reads of data go through Resolve again by name and yield
 * addresses inside the library.
 */
#include "plugin_library.h"

#include <cstring>

#include <fmt/format.h>

#include "platform.h"
#include "session.h"

namespace tools {

// The constructor resolves each name listed here, so adding an entry makes that export a condition
// for loading.
const std::vector<DataExportInfo> kDataExports = {
    {"KLFX_mb", ExportKind::Text, 28},
    {"KLFX_customer", ExportKind::Text, 8},
    {"KLFX_major_version", ExportKind::Text, 4},
    {"KLFX_minor_version", ExportKind::Text, 4},
    {"KLFX_flash_size", ExportKind::U32, 4},
    {"KLFX_date", ExportKind::Text, 12},
    {"KLFX_caller_id", ExportKind::U32, 4},
    {"KLFX_Model_String", ExportKind::Text, 28},
    {"KLFX_systemflag", ExportKind::U32, 4},
    {"KLFX_pmbase", ExportKind::U32, 4},
    {"KLFX_A_S5_Pkg", ExportKind::U32, 4},
    {"KLFX_logo", ExportKind::U32, 4},
    {"KLFX_product", ExportKind::U8, 1},
    {"KLFX_boot_block_version", ExportKind::U32, 4},
    {"KLFX_hardware_compatible_version", ExportKind::U32, 4},
    {"KLFX_block_count", ExportKind::U32, 4},
    {"KLFX_message", ExportKind::Text, 128},
};

// A library must match the bitness of the process that loads it: 8-byte pointers select
// "fwplugin64", other sizes "fwplugin32".
std::string PluginLibrary::FileName() {
    return platform::SharedLibraryFileName(sizeof(void*) == 8 ? "fwplugin64" : "fwplugin32");
}

PluginLibrary::PluginLibrary() {
    const std::string path = BesideExecutable(FileName());
    // Loaded for the life of the process, as a flashing tool keeps its plug-in.
    std::string error;
    handle_ = platform::LoadSharedLibrary(path, false, error);
    if (handle_ == nullptr)
        throw UsageError(fmt::format("cannot load {}: {}", path, error));
    // These casts are unchecked, so each alias in the header has to match the plug-in's real
    // signature.
    checkSwVersion = reinterpret_cast<CheckVersion>(Resolve("KLFX_check_bios_sw_version"));
    checkImage = reinterpret_cast<ImageCall>(Resolve("KLFX_check_bios_image"));
    updateFirmware = reinterpret_cast<ImageCall>(Resolve("KLFX_update_bios_firmware"));
    getImage = reinterpret_cast<GetImage>(Resolve("KLFX_get_bios_image"));
    preCheck = reinterpret_cast<PreCheck>(Resolve("KLFX_platform_specific_update_pre_check"));
    for (const auto& info : kDataExports) Resolve(info.name);
}

void* PluginLibrary::Resolve(const char* name) const {
    void* symbol = platform::FindExport(handle_, name);
    if (symbol == nullptr)
        throw UsageError(fmt::format("{} has no export {}", FileName(), name));
    return symbol;
}

void* PluginLibrary::Data(const char* name) const {
    return Resolve(name);
}

std::string PluginLibrary::Text(const char* name, uint32_t width) const {
    const char* text = static_cast<const char*>(Data(name));
    // A field filled to its width needs no terminator: "1.07" in 4 bytes gives four characters.
    return std::string(text, strnlen(text, width));
}

}  // namespace tools
