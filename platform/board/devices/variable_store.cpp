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

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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

// --- GUID and text ------------------------------------------------------------------------------

Guid Guid::Parse(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    // Groups of 8-4-4-4-12 hex digits.
    constexpr size_t kDashes[] = {8, 13, 18, 23};
    if (text.size() != 36)
        throw std::invalid_argument(fmt::format("\"{}\" is not a GUID", text));
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
        if (dash != (text[i] == '-') || (!dash && HexDigit(text[i]) < 0)) {
            throw std::invalid_argument(fmt::format("\"{}\" is not a GUID", text));
        }
        if (!dash)
            digits += text[i];
    }
    uint8_t raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<uint8_t>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1]));
    // The first three groups are stored little-endian.
    constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[i] = raw[kOrder[i]];
    return g;
}

std::string Guid::ToString() const {
    const auto& b = bytes;
    return fmt::format(
        "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:"
        "02X}{:02X}",
        b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        uint32_t cp = 0;
        size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            throw std::invalid_argument("variable name is not UTF-8");
        }
        if (extra && i + extra >= text.size())
            throw std::invalid_argument("variable name is not UTF-8");
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw std::invalid_argument("variable name is not UTF-8");
            cp = cp << 6 | (cc & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | cp >> 10);
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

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
    WriteFileAtomic(dir / kStateFile, text.data(), text.size());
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
