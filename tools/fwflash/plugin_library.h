// The firmware-update plug-in as the flashing tool sees it: the build of the tool's own width,
// loaded from beside the executable, its five functions and seventeen data exports resolved
// by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

enum class ExportKind : uint8_t { Text, U32, U8 };

struct DataExportInfo {
    const char* name;
    ExportKind kind;
    uint32_t width;  // bytes
};

// Every data export, in the order the tool shows them.
extern const std::vector<DataExportInfo> kDataExports;

class PluginLibrary {
  public:
    using CheckVersion = uint32_t (*)();
    using ImageCall = uint32_t (*)(uint8_t* image, uintptr_t callback, uint32_t flags);
    using GetImage = uint32_t (*)(uint8_t* buffer, uint32_t* size);
    using PreCheck = uint32_t (*)(uint32_t type, uint32_t* answer);

    // Throws UsageError when the library or one of its exports is missing.
    PluginLibrary();

    static std::string FileName();

    CheckVersion checkSwVersion = nullptr;
    ImageCall checkImage = nullptr;
    ImageCall updateFirmware = nullptr;
    GetImage getImage = nullptr;
    PreCheck preCheck = nullptr;

    void* Data(const char* name) const;
    uint32_t& CallerId() const { return *static_cast<uint32_t*>(Data("KLFX_caller_id")); }
    uint32_t BlockCount() const { return *static_cast<uint32_t*>(Data("KLFX_block_count")); }
    // The outcome text, read as a zero-terminated string.
    std::string Message() const { return static_cast<const char*>(Data("KLFX_message")); }
    std::string Text(const char* name, uint32_t width) const;

  private:
    void* Resolve(const char* name) const;
    void* handle_ = nullptr;
};

}  // namespace tools
