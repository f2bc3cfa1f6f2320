#include "board/variable_service.h"

#include <fmt/format.h>

#include "board/acpi_tables.h"
#include "board/board.h"
#include "board/variable_store.h"

namespace board {
namespace {

constexpr uint32_t kCommandRecordSize = 128;
constexpr uint32_t kParameterRecordSize = 128;
constexpr uint32_t kCommandSmiValue = 0;
// This byte carries the request code in and, after a failure, the status out.
constexpr uint32_t kCommandCode = 1;
constexpr uint32_t kCommandParameters = 4;
constexpr uint32_t kCommandFlags = 24;
constexpr uint32_t kFlagFailed = 0x1;
constexpr uint8_t kHandled = 0;
constexpr uint8_t kCommandGet = 1;
constexpr uint8_t kCommandSet = 3;

// Offsets in the parameter record: a 16-byte GUID, then four 32-bit words, so only the first 32 of
// its 128 bytes are used. Name and data are addresses of the caller's buffers, not inline
// contents.
constexpr uint32_t kParamGuid = 0;
constexpr uint32_t kParamName = 16;
constexpr uint32_t kParamAttributes = 20;
constexpr uint32_t kParamDataSize = 24;
constexpr uint32_t kParamData = 28;
// The name buffer holds at most 511 UTF-16 code units with the terminator.
constexpr uint32_t kNameUnits = 511;

}  // namespace

void VariableService::Configure(const ProfileNode& section) {
    anvm_ = section.Bool("anvm", true);
    enabled_ = section.Bool("enabled", true);
    base_ = section.Unsigned("reserved_base", kDefaultVariableServiceBase,
                             kPhysicalSpace - kVariableServiceReservedSize);
    if (base_ % kPageSize) {
        throw ProfileError(
            fmt::format("profile key '{}.reserved_base': not page-aligned", section.Path()));
    }
    if (section.Has("fail_status")) {
        failStatus_ = static_cast<uint8_t>(section.Unsigned("fail_status", 0, 0xFF));
    }
    maxVariableSize_ = static_cast<uint32_t>(
        section.Unsigned("max_variable_size", kVariableDataBufferSize, kVariableDataBufferSize));
}

void VariableService::Attach(Board& board) {
    board_ = &board;
    store_ = board.Find<VariableStore>();
    if (anvm_) {
        // "ANVM": six 32-bit addresses; the first two are not used by the service.
        const uint64_t buffers[6] = {0,
                                     0,
                                     base_ + kVariableCommandOffset,
                                     base_ + kVariableParametersOffset,
                                     base_ + kVariableNameOffset,
                                     base_ + kVariableDataOffset};
        PublishBufferRecord(board, "ANVM", base_, kVariableServiceReservedSize,
                            "variable-service reserved memory", base_ + kAnvmRecordOffset,
                            buffers);
    }
    if (enabled_ && store_) {
        board.Smi().Register(kSmiCommandPort, kSmiVariableService,
                             [this](SmiContext& c) { Serve(c.regs[4]); });
    }
}

std::optional<uint64_t> VariableService::RecordAddress() const {
    if (!anvm_)
        return std::nullopt;
    return base_ + kAnvmRecordOffset;
}

void VariableService::Serve(uint64_t command) {
    auto& memory = board_->Memory();
    // With no reachable command record there is nowhere to report a status, so the request is
    // dropped with nothing written.
    if (!memory.IsBacked(command, kCommandRecordSize))
        return;
    uint8_t code = memory.Read8(command + kCommandCode);
    uint64_t parameters = memory.Read32(command + kCommandParameters);
    std::optional<VariableServiceStatus> failure;
    // A configured status comes before every other check, so such a request reaches neither the
    // parameter record nor the store.
    if (failStatus_) {
        failure = static_cast<VariableServiceStatus>(*failStatus_);
    } else if (!memory.IsBacked(parameters, kParameterRecordSize)) {
        failure = VariableServiceStatus::InvalidParameter;
    } else if (code == kCommandGet) {
        failure = Get(parameters);
    } else if (code == kCommandSet) {
        failure = Set(parameters);
    } else {
        failure = VariableServiceStatus::Unsupported;
    }
    memory.Write32(command + kCommandFlags, failure ? kFlagFailed : 0);
    if (failure)
        memory.Write8(command + kCommandCode, static_cast<uint8_t>(*failure));
    // Written on success and failure alike, after the flags and the status are in place.
    memory.Write8(command + kCommandSmiValue, kHandled);
}

namespace {

// The zero-terminated UTF-16 name in the caller's name buffer; none when it is not
// terminated within the buffer or cannot be reached.
std::optional<std::u16string> ReadName(const PhysicalMemory& memory, uint64_t buffer) {
    // The full 1022 bytes must be backed, even for a short name. The longest name accepted is 510
    // units, since the terminator must be among the 511.
    if (!memory.IsBacked(buffer, 2 * kNameUnits))
        return std::nullopt;
    std::u16string name;
    for (uint32_t i = 0; i < kNameUnits; ++i) {
        char16_t unit = memory.Read16(buffer + 2 * i);
        if (unit == 0)
            return name;
        name += unit;
    }
    return std::nullopt;
}

// The variable a parameter record names: its vendor GUID and its name; none when the name is
// empty or unreadable.
struct VariableName {
    Guid guid;
    std::u16string name;
};
std::optional<VariableName> ReadVariableName(const PhysicalMemory& memory, uint64_t parameters) {
    VariableName variable;
    memory.Read(parameters + kParamGuid, variable.guid.bytes);
    auto name = ReadName(memory, memory.Read32(parameters + kParamName));
    if (!name || name->empty())
        return std::nullopt;
    variable.name = std::move(*name);
    return variable;
}

}  // namespace

std::optional<VariableServiceStatus> VariableService::Get(uint64_t parameters) {
    auto& memory = board_->Memory();
    const auto named = ReadVariableName(memory, parameters);
    if (!named)
        return VariableServiceStatus::InvalidParameter;
    uint32_t capacity = memory.Read32(parameters + kParamDataSize);
    uint64_t data = memory.Read32(parameters + kParamData);
    const FirmwareVariable* variable = store_->Find(named->name, named->guid);
    if (!variable)
        return VariableServiceStatus::NotFound;
    auto size = static_cast<uint32_t>(variable->data.size());
    memory.Write32(parameters + kParamDataSize, size);
    if (capacity < size)
        return VariableServiceStatus::BufferTooSmall;
    if (!memory.IsBacked(data, size))
        return VariableServiceStatus::InvalidParameter;
    memory.Write(data, variable->data);
    memory.Write32(parameters + kParamAttributes, variable->attributes);
    return std::nullopt;
}

std::optional<VariableServiceStatus> VariableService::Set(uint64_t parameters) {
    auto& memory = board_->Memory();
    const auto named = ReadVariableName(memory, parameters);
    if (!named)
        return VariableServiceStatus::InvalidParameter;
    uint32_t attributes = memory.Read32(parameters + kParamAttributes);
    uint32_t size = memory.Read32(parameters + kParamDataSize);
    uint64_t data = memory.Read32(parameters + kParamData);
    // As SetVariable: no data or no access attributes deletes the variable.
    if (size == 0 || (attributes & (kVariableBootService | kVariableRuntime)) == 0) {
        return store_->Delete(named->name, named->guid)
                   ? std::nullopt
                   : std::optional(VariableServiceStatus::NotFound);
    }
    if (size > maxVariableSize_)
        return VariableServiceStatus::OutOfResources;
    if (!memory.IsBacked(data, size))
        return VariableServiceStatus::InvalidParameter;
    store_->Set(named->name, named->guid, attributes, memory.ReadBytes(data, size));
    return std::nullopt;
}

}  // namespace board
