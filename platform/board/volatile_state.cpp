// One save and one load for the declared volatile state of every device.
#include "board/volatile_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "board/device.h"

namespace board {
namespace {

// A member of `size` bytes, read and written whole (memcpy: the member's own type is known
// only to the table that names it).
template <class T>
uint64_t ReadAs(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void WriteAs(void* at, uint64_t value) {
    const auto narrowed = static_cast<T>(value);
    std::memcpy(at, &narrowed, sizeof narrowed);
}

uint64_t ReadUnsigned(const void* at, size_t size) {
    switch (size) {
        case 1:
            return ReadAs<uint8_t>(at);
        case 2:
            return ReadAs<uint16_t>(at);
        case 4:
            return ReadAs<uint32_t>(at);
        default:
            return ReadAs<uint64_t>(at);
    }
}

void WriteUnsigned(void* at, size_t size, uint64_t value) {
    switch (size) {
        case 1:
            return WriteAs<uint8_t>(at, value);
        case 2:
            return WriteAs<uint16_t>(at, value);
        case 4:
            return WriteAs<uint32_t>(at, value);
        default:
            return WriteAs<uint64_t>(at, value);
    }
}

std::span<uint8_t> BytesAt(void* at, size_t size) {
    return {static_cast<uint8_t*>(at), size};
}

nlohmann::json SaveField(Device& device, const StateField& field) {
    void* at = field.kind == StateKind::Custom ? nullptr : field.member(device);
    switch (field.kind) {
        case StateKind::Unsigned:
            return ReadUnsigned(at, field.size);
        case StateKind::Hex:
            return fmt::format("0x{:X}", ReadUnsigned(at, field.size));
        case StateKind::Flag:
            return *static_cast<const bool*>(at);
        case StateKind::Number:
            return *static_cast<const double*>(at);
        case StateKind::Bytes: {
            const auto bytes = BytesAt(at, field.size);
            const uint8_t* baseline =
                field.baseline ? static_cast<const uint8_t*>(field.baseline(device)) : nullptr;
            std::map<uint32_t, uint64_t> registers;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] != (baseline ? baseline[i] : uint8_t{0}))
                    registers[static_cast<uint32_t>(i)] = bytes[i];
            }
            return SaveRegisters(registers);
        }
        case StateKind::Custom:
            return field.save(device);
    }
    return nullptr;
}

void LoadField(Device& device, const StateField& field, const ProfileNode& saved) {
    if (field.kind == StateKind::Custom) {
        field.load(device, saved, field.name);
        return;
    }
    void* at = field.member(device);
    const bool keep = field.missing == Missing::Keep;
    switch (field.kind) {
        case StateKind::Unsigned:
        case StateKind::Hex: {
            const uint64_t fallback = keep ? ReadUnsigned(at, field.size) : 0;
            WriteUnsigned(at, field.size, saved.Unsigned(field.name, fallback, field.max));
            break;
        }
        case StateKind::Flag: {
            bool& flag = *static_cast<bool*>(at);
            flag = saved.Bool(field.name, keep ? flag : false);
            break;
        }
        case StateKind::Number: {
            double& number = *static_cast<double*>(at);
            const double value = saved.Number(field.name, keep ? number : 0);
            if (!(value >= 0 && value <= static_cast<double>(field.max))) {
                throw ProfileError(
                    fmt::format("'{}.{}': expected 0 to {}", saved.Path(), field.name, field.max));
            }
            number = value;
            break;
        }
        case StateKind::Bytes: {
            auto bytes = BytesAt(at, field.size);
            if (!field.baseline)
                std::fill(bytes.begin(), bytes.end(), uint8_t{0});
            const auto last = static_cast<uint32_t>(field.size - 1);
            for (auto [index, value] : LoadRegisters(saved, field.name, last, 0xFF))
                bytes[index] = static_cast<uint8_t>(value);
            break;
        }
        case StateKind::Custom:
            break;
    }
}

}  // namespace

nlohmann::json SaveFields(const Device& device, std::span<const StateField> fields) {
    if (fields.empty())
        return nullptr;
    // Saving reads the members through the same accessors that loading writes them with.
    Device& source = const_cast<Device&>(device);
    nlohmann::json object = nlohmann::json::object();
    for (const StateField& field : fields) {
        if (field.written && !field.written(device))
            continue;
        nlohmann::json value = SaveField(source, field);
        if (field.name == nullptr)
            object.update(value);
        else
            object[field.name] = std::move(value);
    }
    return object;
}

void LoadFields(Device& device, std::span<const StateField> fields, const ProfileNode& saved) {
    for (const StateField& field : fields) LoadField(device, field, saved);
}

}  // namespace board
