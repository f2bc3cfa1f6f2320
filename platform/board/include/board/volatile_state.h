// The volatile state of a device, declared rather than written out: each device lists its
// fields once (name, where the device keeps it, how it is written, the largest value a file
// may give), as QEMU's VMStateDescription lists a device's state, and one save and one load
// serve every device:
//
//     std::span<const StateField> Cmos::VolatileFields() const {
//         static constexpr StateField kFields[] = {
//             Field<&Cmos::index_>("index", kIndexMask, Missing::Zero),
//         };
//         return kFields;
//     }
//
// The file holds one JSON object per device, one key per field (file format 1 of
// board.cpp). A field the file lacks keeps its power-on value or becomes 0, as the field
// says; a value out of range is refused with the file and key named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "board/profile.h"

namespace board {

class Device;

// How a field is written in the state file.
enum class StateKind : uint8_t {
    Unsigned,  // a number from 0 to `max`
    Hex,       // the same, written as "0x..."
    Flag,      // true or false
    Number,    // a real number from 0 to `max`
    // A byte array written as a register file {"0xN": "0xV"}, index = byte offset: the bytes
    // that differ from the baseline (another byte array of the device of the same size; with
    // none, the bytes that are not 0). Loading without a baseline clears the array first;
    // with one, the bytes the file does not name stay as they are.
    Bytes,
    Custom,  // the device's own writer and reader (maps of rails, memory words)
};

// What a field the file does not name becomes.
enum class Missing : uint8_t { Keep, Zero };

struct StateField {
    const char* name = nullptr;  // the key; null for a Custom field that is the whole object
    StateKind kind = StateKind::Custom;
    size_t size = 0;                       // bytes of the member (all kinds but Custom)
    void* (*member)(Device&) = nullptr;    // where the device keeps the field
    void* (*baseline)(Device&) = nullptr;  // Bytes: what is left out of the file (null: 0)
    uint64_t max = 0;                      // largest value a file may give (Unsigned, Hex, Number)
    Missing missing = Missing::Keep;       // Unsigned, Hex, Flag, Number
    bool (*written)(const Device&) = nullptr;  // null, or whether the field is in the file now
    nlohmann::json (*save)(const Device&) = nullptr;                              // Custom
    void (*load)(Device&, const ProfileNode& saved, const char* name) = nullptr;  // Custom
};

// The device's object of the state file (null when the device declares no fields), and back.
nlohmann::json SaveFields(const Device& device, std::span<const StateField> fields);
void LoadFields(Device& device, std::span<const StateField> fields, const ProfileNode& saved);

namespace state_detail {

template <auto M>
struct MemberOf;
template <class T, class V, V T::*M>
struct MemberOf<M> {
    using Owner = T;
    using Value = V;
};

template <auto M>
void* At(Device& device) {
    return &(static_cast<typename MemberOf<M>::Owner&>(device).*M);
}

template <class V>
constexpr StateKind KindOf() {
    if constexpr (std::is_same_v<V, bool>)
        return StateKind::Flag;
    else if constexpr (std::is_floating_point_v<V>)
        return StateKind::Number;
    else
        return StateKind::Unsigned;
}

template <class V>
constexpr uint64_t AllOnes() {
    if constexpr (std::is_enum_v<V>)
        return std::numeric_limits<std::make_unsigned_t<std::underlying_type_t<V>>>::max();
    else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>)
        return std::numeric_limits<std::make_unsigned_t<V>>::max();
    else
        return 1;
}

}  // namespace state_detail

// A number, flag or real number kept in member M.
template <auto M>
constexpr StateField Field(
    const char* name,
    uint64_t max = state_detail::AllOnes<typename state_detail::MemberOf<M>::Value>(),
    Missing missing = Missing::Keep, bool (*written)(const Device&) = nullptr) {
    using V = typename state_detail::MemberOf<M>::Value;
    static_assert(std::is_arithmetic_v<V> || std::is_enum_v<V>);
    static_assert(!std::is_floating_point_v<V> || std::is_same_v<V, double>);
    static_assert(sizeof(V) == 1 || sizeof(V) == 2 || sizeof(V) == 4 || sizeof(V) == 8);
    return {.name = name,
            .kind = state_detail::KindOf<V>(),
            .size = sizeof(V),
            .member = &state_detail::At<M>,
            .max = max,
            .missing = missing,
            .written = written};
}

// An unsigned member written in hexadecimal.
template <auto M>
constexpr StateField HexField(const char* name) {
    StateField field = Field<M>(name);
    field.kind = StateKind::Hex;
    return field;
}

// A byte array (std::array of bytes, or of arrays of bytes) as a register file.
template <auto M, auto Baseline = nullptr>
constexpr StateField BytesField(const char* name) {
    using V = typename state_detail::MemberOf<M>::Value;
    static_assert(std::is_trivially_copyable_v<V>);
    void* (*baseline)(Device&) = nullptr;
    if constexpr (!std::is_null_pointer_v<decltype(Baseline)>) {
        static_assert(std::is_same_v<typename state_detail::MemberOf<Baseline>::Value, V>);
        baseline = &state_detail::At<Baseline>;
    }
    return {.name = name,
            .kind = StateKind::Bytes,
            .size = sizeof(V),
            .member = &state_detail::At<M>,
            .baseline = baseline,
            .max = 0xFF};
}

// A field the device writes and reads itself: `Save` a const member function returning the
// field's JSON, `Load` a member function given the device's object and the field's name.
template <auto Save, auto Load>
constexpr StateField CustomField(const char* name) {
    using Owner = typename state_detail::MemberOf<Load>::Owner;
    return {
        .name = name,
        .kind = StateKind::Custom,
        .save = [](const Device& device) { return (static_cast<const Owner&>(device).*Save)(); },
        .load = [](Device& device, const ProfileNode& saved,
                   const char* key) { (static_cast<Owner&>(device).*Load)(saved, key); }};
}

}  // namespace board
