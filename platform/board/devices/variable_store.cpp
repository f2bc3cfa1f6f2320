// The UEFI variable store of the simulated firmware (see board/variable_store.h).
#include "board/variable_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "board/board.h"

namespace board {
namespace {

using nlohmann::json;

constexpr int kStateFormat = 1;
constexpr uint64_t kMaxVariableSize = 0x20000;  // the firmware's variable data limit

std::string HexOf(const std::vector<uint8_t>& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) out += fmt::format("{:02X}", b);
    return out;
}

std::vector<uint8_t> BytesOfHex(const std::string& text, const std::string& origin) {
    if (text.size() % 2)
        throw std::runtime_error(fmt::format("{}: odd number of hex digits", origin));
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw std::runtime_error(fmt::format("{}: not hex data", origin));
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

bool FieldWidthValid(uint32_t size) {
    return size == 1 || size == 2 || size == 4;
}

}  // namespace

// --- profile ------------------------------------------------------------------------------------

void VariableStore::Configure(const ProfileNode& section) {
    variables_.clear();
    for (const std::string& guidText : section.Keys()) {
        const ProfileNode byGuid = section.Child(guidText);
        Guid guid;
        try {
            guid = Guid::Parse(guidText);
        } catch (const std::invalid_argument&) {
            throw ProfileError(fmt::format("profile key '{}': not a vendor GUID", byGuid.Path()));
        }
        for (const std::string& nameText : byGuid.Keys()) {
            const ProfileNode v = byGuid.Child(nameText);
            std::u16string name;
            try {
                name = Utf16FromUtf8(nameText);
            } catch (const std::invalid_argument&) {
                throw ProfileError(fmt::format("profile key '{}': name is not UTF-8", v.Path()));
            }
            if (name.empty())
                throw ProfileError(fmt::format("profile key '{}': empty name", v.Path()));
            const auto attributes = static_cast<uint32_t>(v.Unsigned(
                "attributes", kVariableNonVolatile | kVariableBootService | kVariableRuntime,
                UINT32_MAX));
            const uint64_t size = v.Unsigned("size", 0, kMaxVariableSize);
            std::vector<uint8_t> data(size, 0);
            const json& bytes = v.Raw("bytes");
            const std::string bytesPath = v.Path() + ".bytes";
            if (!bytes.is_null() && !bytes.is_object())
                throw ProfileError(fmt::format("profile key '{}' must be an object", bytesPath));
            for (auto it = bytes.begin(); bytes.is_object() && it != bytes.end(); ++it) {
                const std::string path = bytesPath + "." + it.key();
                const uint64_t offset =
                    ProfileNode::ParseUnsigned(json(it.key()), path, kMaxVariableSize);
                const json run = it->is_array() ? *it : json::array({*it});
                if (offset + run.size() > size) {
                    throw ProfileError(fmt::format(
                        "profile key '{}': past the end of the {}-byte variable", path, size));
                }
                for (size_t k = 0; k < run.size(); ++k)
                    data[offset + k] =
                        static_cast<uint8_t>(ProfileNode::ParseUnsigned(run[k], path, 0xFF));
            }
            Set(name, guid, attributes, std::move(data));
        }
    }
}

// --- state folder -------------------------------------------------------------------------------

std::string VariableStore::SerializeNonVolatile() const {
    json list = json::array();
    for (const auto& v : variables_) {
        if (!(v.attributes & kVariableNonVolatile))
            continue;
        list.push_back({{"name", Utf8FromUtf16(v.name)},
                        {"guid", v.guid.ToString()},
                        {"attributes", v.attributes},
                        {"data", HexOf(v.data)}});
    }
    return json{{"format", kStateFormat}, {"variables", list}}.dump(1) + "\n";
}

void VariableStore::LoadNonVolatile(const std::string& text, const std::string& origin) {
    std::vector<FirmwareVariable> loaded;
    try {
        const json doc = json::parse(text);
        if (doc.at("format") != kStateFormat)
            throw std::runtime_error(fmt::format("{}: unknown format", origin));
        for (const auto& v : doc.at("variables")) {
            loaded.push_back(FirmwareVariable{Utf16FromUtf8(v.at("name").get<std::string>()),
                                              Guid::Parse(v.at("guid").get<std::string>()),
                                              v.at("attributes").get<uint32_t>(),
                                              BytesOfHex(v.at("data").get<std::string>(), origin)});
        }
    } catch (const json::exception& e) {
        throw std::runtime_error(fmt::format("{}: {}", origin, e.what()));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(fmt::format("{}: {}", origin, e.what()));
    }
    // The stored non-volatile variables replace the profile's; volatile ones stay.
    std::erase_if(variables_,
                  [](const FirmwareVariable& v) { return v.attributes & kVariableNonVolatile; });
    for (auto& v : loaded) Set(v.name, v.guid, v.attributes, std::move(v.data));
}

void VariableStore::LoadState(const std::filesystem::path& dir) {
    const auto path = dir / kStateFile;
    if (!std::filesystem::exists(path))
        return;
    const auto bytes = ReadWholeFile(path);
    LoadNonVolatile(std::string(bytes.begin(), bytes.end()), path.string());
}

void VariableStore::SaveState(const std::filesystem::path& dir) const {
    const std::string text = SerializeNonVolatile();
    WriteFileIfChanged(dir / kStateFile, text.data(), text.size());
}

// --- access -------------------------------------------------------------------------------------

FirmwareVariable* VariableStore::FindMutable(std::u16string_view name, const Guid& guid) {
    auto it = std::find_if(variables_.begin(), variables_.end(), [&](const FirmwareVariable& v) {
        return v.guid == guid && v.name == name;
    });
    return it == variables_.end() ? nullptr : &*it;
}

const FirmwareVariable* VariableStore::Find(std::u16string_view name, const Guid& guid) const {
    return const_cast<VariableStore*>(this)->FindMutable(name, guid);
}

void VariableStore::Set(std::u16string_view name, const Guid& guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
    if (FirmwareVariable* v = FindMutable(name, guid)) {
        v->attributes = attributes;
        v->data = std::move(data);
        return;
    }
    variables_.push_back(FirmwareVariable{std::u16string(name), guid, attributes, std::move(data)});
}

bool VariableStore::Delete(std::u16string_view name, const Guid& guid) {
    return std::erase_if(variables_, [&](const FirmwareVariable& v) {
               return v.guid == guid && v.name == name;
           }) != 0;
}

VariableStore::FieldResult VariableStore::ReadField(std::u16string_view name, const Guid& guid,
                                                    uint32_t offset, uint32_t size,
                                                    uint32_t* value) const {
    const FirmwareVariable* v = Find(name, guid);
    if (!v)
        return FieldResult::NoVariable;
    if (!FieldWidthValid(size) || uint64_t{offset} + size > v->data.size())
        return FieldResult::OutOfRange;
    uint32_t out = 0;
    for (uint32_t i = 0; i < size; ++i) out |= uint32_t{v->data[offset + i]} << (8 * i);
    *value = out;
    return FieldResult::Done;
}

VariableStore::FieldResult VariableStore::WriteField(std::u16string_view name, const Guid& guid,
                                                     uint32_t offset, uint32_t size,
                                                     uint32_t value) {
    FirmwareVariable* v = FindMutable(name, guid);
    if (!v)
        return FieldResult::NoVariable;
    if (!FieldWidthValid(size) || uint64_t{offset} + size > v->data.size())
        return FieldResult::OutOfRange;
    for (uint32_t i = 0; i < size; ++i)
        v->data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return FieldResult::Done;
}

BOARD_REGISTER_DEVICE_ORDERED(VariableStore, "variables", 50);

}  // namespace board
