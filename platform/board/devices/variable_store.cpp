// The UEFI variable store of the simulated firmware (see board/variable_store.h).
#include "board/variable_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "board/board.h"
#include "byte_order/little_endian.h"

namespace board {
namespace {

using nlohmann::json;

// SerializeNonVolatile writes this number and LoadNonVolatile accepts no other, so a new file
// shape needs a new value or files of the old shape would be misread.
constexpr int kStateFormat = 1;
// A million variables with their data in hex fit well below this.
constexpr uint64_t kMaxStateFileBytes = 1ull << 30;

// Two uppercase digits per byte with the leading zero kept, so {0x0A, 0xFF} becomes "0AFF" and
// BytesOfHex can split the text back into pairs.
std::string HexOf(const std::vector<uint8_t>& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) out += fmt::format("{:02X}", b);
    return out;
}

std::vector<uint8_t> BytesOfHex(const std::string& text, const std::string& origin) {
    if (text.size() % 2)
        throw ProfileError(fmt::format("{}: odd number of hex digits", origin));
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw ProfileError(fmt::format("{}: not hex data", origin));
        // The first digit is the high half: "A7" gives 10 << 4 | 7 = 0xA7.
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
    // The list and its index are cleared together, since index_ holds positions in variables_ and
    // would point past the end of an emptied list.
    variables_.clear();
    index_.clear();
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
            // Bytes that the profile doesn't mention stay zero; `bytes` below only patches runs
            // into this buffer and can't lengthen it.
            std::vector<uint8_t> data(size, 0);
            const json& bytes = v.Raw("bytes");
            const std::string bytesPath = v.Path() + ".bytes";
            if (!bytes.is_null() && !bytes.is_object())
                throw ProfileError(fmt::format("profile key '{}' must be an object", bytesPath));
            for (auto it = bytes.begin(); bytes.is_object() && it != bytes.end(); ++it) {
                const std::string path = bytesPath + "." + it.key();
                const uint64_t offset =
                    ProfileNode::ParseUnsigned(json(it.key()), path, kMaxVariableSize);
                // A single value is shorthand for a run of one, so "4": 7 and "4": [7] mean the
                // same.
                const json run = it->is_array() ? *it : json::array({*it});
                // The offset is already capped at kMaxVariableSize, so the sum can't wrap. With
                // size 4, a run of two at offset 2 ends at 4 and fits, while a run of three ends
                // at 5 and is refused.
                if (offset + run.size() > size) {
                    throw ProfileError(fmt::format(
                        "profile key '{}': past the end of the {}-byte variable", path, size));
                }
                for (size_t k = 0; k < run.size(); ++k)
                    data[offset + k] =
                        static_cast<uint8_t>(ProfileNode::ParseUnsigned(run[k], path, 0xFF));
            }
            // Going through Set keeps index_ in step, and two keys that parse to the same GUID and
            // name end as one variable with the later contents.
            Set(name, guid, attributes, std::move(data));
        }
    }
}

// --- state folder -------------------------------------------------------------------------------

std::string VariableStore::SerializeNonVolatile() const {
    // Starts as an array, not null, so a store without non-volatile variables still writes a list
    // that LoadNonVolatile accepts.
    json list = json::array();
    for (const auto& v : variables_) {
        if (!(v.attributes & kVariableNonVolatile))
            continue;
        list.push_back({{"name", Utf8FromUtf16(v.name)},
                        {"guid", v.guid.ToString()},
                        {"attributes", v.attributes},
                        {"data", HexOf(v.data)}});
    }
    // Object keys come out sorted and the list follows the order of variables_, so an unchanged
    // store gives the same text, which the write-if-changed in SaveState depends on.
    return json{{"format", kStateFormat}, {"variables", list}}.dump(1) + "\n";
}

// Reads and checks every entry into `loaded` before variables_ is touched, so text refused with a
// ProfileError leaves the store as it was.
void VariableStore::LoadNonVolatile(const std::string& text, const std::string& origin) {
    json doc = ParseJsonDocument(text, origin);
    if (!doc.is_object())
        throw ProfileError(fmt::format("{}: not a JSON object", origin));
    // Checked as a profile is: every number integral and in range, every key known.
    const Profile file = Profile::Document(std::move(doc), fmt::format("{} key", origin));
    const ProfileNode root = file.Root();
    // A missing format reads as 0, which differs from kStateFormat and is refused as well.
    if (root.Unsigned("format", 0) != kStateFormat)
        throw ProfileError(fmt::format("{}: format is not {}", origin, kStateFormat));
    const json& list = root.Raw("variables");
    if (!list.is_array())
        throw ProfileError(fmt::format("{}: 'variables' must be an array", origin));
    if (list.size() > kMaxVariables) {
        throw ProfileError(fmt::format("{}: {} variables, the store holds {}", origin, list.size(),
                                       kMaxVariables));
    }
    std::vector<FirmwareVariable> loaded;
    loaded.reserve(list.size());
    std::map<std::pair<Guid, std::u16string>, size_t> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string entry = fmt::format("variables[{}]", i);
        const auto bad = [&](const std::string& what) {
            return ProfileError(fmt::format("{} entry {}: {}", origin, entry, what));
        };
        const json& v = list[i];
        if (!v.is_object() || v.size() != 4 || !v.contains("name") || !v.contains("guid") ||
            !v.contains("attributes") || !v.contains("data")) {
            throw bad("expected {\"name\", \"guid\", \"attributes\", \"data\"}");
        }
        if (!v["name"].is_string() || !v["guid"].is_string() || !v["data"].is_string())
            throw bad("name, guid and data are strings");
        FirmwareVariable out;
        try {
            out.name = Utf16FromUtf8(v["name"].get<std::string>());
            out.guid = Guid::Parse(v["guid"].get<std::string>());
        } catch (const std::invalid_argument& e) {
            throw bad(e.what());
        }
        if (out.name.empty() || out.name.size() > kMaxNameLength)
            throw bad(fmt::format("a name of 1 to {} characters", kMaxNameLength));
        out.attributes = static_cast<uint32_t>(
            root.ParseUnsignedAt(v["attributes"], entry + ".attributes", UINT32_MAX));
        const std::string& hex = v["data"].get_ref<const std::string&>();
        // Two digits stand for one byte, hence the doubled limit. The check runs before decoding,
        // so an oversized entry costs no second buffer.
        if (hex.size() > 2 * kMaxVariableSize)
            throw bad(fmt::format("data above the {}-byte variable limit", kMaxVariableSize));
        out.data = BytesOfHex(hex, origin + " entry " + entry);
        // A repeat inside the file is an error here; Reindex below would otherwise quietly keep
        // just the later one.
        if (!seen.emplace(std::make_pair(out.guid, out.name), i).second)
            throw bad("the same name and GUID as an earlier entry");
        loaded.push_back(std::move(out));
    }
    // The stored non-volatile variables replace the profile's; volatile ones stay.
    std::erase_if(variables_,
                  [](const FirmwareVariable& v) { return v.attributes & kVariableNonVolatile; });
    variables_.reserve(variables_.size() + loaded.size());
    // Stored variables go after the volatile ones that stay, because Reindex lets the later of two
    // equal keys win. With volatile A kept and stored A and C appended, the list is A, A, C and
    // becomes stored A, C.
    for (auto& v : loaded) variables_.push_back(std::move(v));
    // A stored variable of a volatile variable's name replaces it.
    Reindex();
    Changed();
}

void VariableStore::LoadState(const std::filesystem::path& dir) {
    const auto path = dir / kStateFile;
    if (!std::filesystem::exists(path))
        return;
    const auto bytes = ReadInputFile(path, kMaxStateFileBytes);
    LoadNonVolatile(std::string(bytes.begin(), bytes.end()), path.string());
}

void VariableStore::SaveState(const std::filesystem::path& dir) const {
    const std::string text = SerializeNonVolatile();
    WriteFileIfChanged(dir / kStateFile, text.data(), text.size());
}

// --- access -------------------------------------------------------------------------------------

void VariableStore::Reindex() {
    index_.clear();
    std::vector<FirmwareVariable> kept;
    kept.reserve(variables_.size());
    // A later variable of the same name and GUID replaces an earlier one in its place.
    for (auto& v : variables_) {
        // kept.size() is the slot this variable takes if its key is new. The key is copied out
        // before v is moved from, so the moves below can't damage it.
        auto [it, fresh] = index_.emplace(std::make_pair(v.guid, v.name), kept.size());
        if (fresh) {
            kept.push_back(std::move(v));
        } else {
            kept[it->second] = std::move(v);
        }
    }
    variables_ = std::move(kept);
}

// The pointer goes into variables_, so it holds only until a Set that adds, a Delete or a reload.
// Null means no variable matches both name and GUID.
FirmwareVariable* VariableStore::FindMutable(std::u16string_view name, const Guid& guid) {
    auto it = index_.find(std::make_pair(guid, std::u16string(name)));
    return it == index_.end() ? nullptr : &variables_[it->second];
}

const FirmwareVariable* VariableStore::Find(std::u16string_view name, const Guid& guid) const {
    return const_cast<VariableStore*>(this)->FindMutable(name, guid);
}

void VariableStore::Set(std::u16string_view name, const Guid& guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
    if (FirmwareVariable* v = FindMutable(name, guid)) {
        v->attributes = attributes;
        v->data = std::move(data);
        Changed();
        return;
    }
    // size() is the slot the push_back below fills, so the index entry has to be made first.
    index_.emplace(std::make_pair(guid, std::u16string(name)), variables_.size());
    variables_.push_back(FirmwareVariable{std::u16string(name), guid, attributes, std::move(data)});
    Changed();
}

bool VariableStore::Delete(std::u16string_view name, const Guid& guid) {
    auto it = index_.find(std::make_pair(guid, std::u16string(name)));
    if (it == index_.end())
        return false;
    // Erasing shifts later elements down, so slot 2 becomes 1 when slot 1 goes, and index_ has to
    // be rebuilt before the next lookup.
    variables_.erase(variables_.begin() + static_cast<std::ptrdiff_t>(it->second));
    Reindex();
    Changed();
    return true;
}

// Writes `value` only when the result is Done; on the other results the caller's variable keeps
// its old content.
VariableStore::FieldResult VariableStore::ReadField(std::u16string_view name, const Guid& guid,
                                                    uint32_t offset, uint32_t size,
                                                    uint32_t* value) const {
    const FirmwareVariable* v = Find(name, guid);
    if (!v)
        return FieldResult::NoVariable;
    // Widened to 64 bits because offset 0xFFFFFFFF plus 1 would wrap to 0 and pass. In a 4-byte
    // variable a 2-byte field fits at offset 2 but not at 3; no alignment is asked for.
    if (!FieldWidthValid(size) || uint64_t{offset} + size > v->data.size())
        return FieldResult::OutOfRange;
    *value = static_cast<uint32_t>(le::Get(v->data.data() + offset, size));
    return FieldResult::Done;
}

// Changes bytes in place and never grows the variable: a field reaching past the end is refused
// with nothing written and no call to Changed.
VariableStore::FieldResult VariableStore::WriteField(std::u16string_view name, const Guid& guid,
                                                     uint32_t offset, uint32_t size,
                                                     uint32_t value) {
    FirmwareVariable* v = FindMutable(name, guid);
    if (!v)
        return FieldResult::NoVariable;
    if (!FieldWidthValid(size) || uint64_t{offset} + size > v->data.size())
        return FieldResult::OutOfRange;
    le::Put(v->data.data() + offset, size, value);
    Changed();
    return FieldResult::Done;
}

}  // namespace board
