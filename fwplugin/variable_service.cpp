#include "variable_service.h"

#include <algorithm>

#include "acpi.h"
#include "byte_order/little_endian.h"
#include "physical_memory.h"
#include "smi_request.h"

namespace fwplugin {
namespace {

constexpr uint8_t kVariableSmi = 0xEF;

// "ANVM" record: six 32-bit physical addresses.
constexpr uint32_t kAnvmRecordSize = 24;
constexpr uint32_t kAnvmCommand = 8;
constexpr uint32_t kAnvmParameters = 12;
constexpr uint32_t kAnvmName = 16;
constexpr uint32_t kAnvmData = 20;

constexpr uint32_t kCommandRecordSize = 128;
constexpr uint32_t kParameterRecordSize = 128;
constexpr uint32_t kNameBufferSize = 512;

// VariableCommand: the first 48 bytes are cleared before every command.
constexpr uint32_t kCommandClearLength = 48;
constexpr uint32_t kCommandWord = 0;    // 0xEF | command << 8; byte 0 changes when handled
// This is the byte that carried the command number on the way in, so it means a status only once
// kCommandFailed is set.
constexpr uint32_t kCommandStatus = 1;  // status code on return when the error bit is set
constexpr uint32_t kCommandParameters = 4;
constexpr uint32_t kCommandFlags = 24;
constexpr uint32_t kCommandFailed = 0x1;
// The register block carries the command record's address in word 4.
constexpr uint32_t kCommandAddressWord = 4;

// VariableParameters.
constexpr uint32_t kParamGuid = 0;
constexpr uint32_t kParamName = 16;
constexpr uint32_t kParamAttributes = 20;
constexpr uint32_t kParamDataSize = 24;
constexpr uint32_t kParamData = 28;
constexpr uint32_t kParamLength = 32;

struct StatusTranslation {
    uint8_t status;
    uint64_t efiStatus;
};
// A table, because the firmware's low digit is not always the EFI number: 0x85 becomes
// 0x8000000000000005, but 0x86 becomes 0x8000000000000003.
constexpr StatusTranslation kStatusTable[] = {
    {0x82, EfiStatus::kInvalidParameter}, {0x85, EfiStatus::kBufferTooSmall},
    {0x86, EfiStatus::kUnsupported},      {0x87, EfiStatus::kDeviceError},
    {0x8E, EfiStatus::kNotFound},
};

// "FTMActiveFlag", vendor GUID {4034591C-48EA-4CDC-864F-E7CB61CFD0F2}.
constexpr char16_t kFtmActiveFlagName[] = u"FTMActiveFlag";
// The first three GUID fields are stored little-endian, so 4034591C becomes 1C 59 34 40; the last
// eight bytes keep their written order.
constexpr uint8_t kFtmActiveFlagGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                            0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};

}  // namespace

bool VariableService::SetUp() {
    if (ready_)
        return true;
    LookUpFirmwareRecord(hal::AcpiSignature("ANVM"), kAnvmRecordSize, &lookup_);
    const RecordBufferSlot slots[] = {
        {&command_, kAnvmCommand, kCommandRecordSize},
        {&parameters_, kAnvmParameters, kParameterRecordSize},
        {&name_, kAnvmName, kNameBufferSize},
        {&data_, kAnvmData, kVariableDataSize},
    };
    // The command record, the parameter record and the register word hold 32-bit addresses.
    if (!PlaceRecordBuffers(lookup_, slots, kRecordFieldLimit))
        return false;
    // Set only after all four buffers are placed, since Get, Set and Send rely on this flag before
    // touching them.
    ready_ = true;
    return true;
}

// Does not depend on ready_, so it also cleans up after a failed SetUp. The destructor runs it
// again after an explicit call, so a second run must stay harmless.
void VariableService::Release() {
    ReleaseFirmwareRecordLookup(&lookup_);
    for (PhysicalBuffer* buffer : {&command_, &parameters_, &name_, &data_}) ReleaseBuffer(buffer);
    ready_ = false;
}

bool VariableService::Send(Command command) {
    if (!ready_)
        return false;
    volatile uint8_t* record = command_.Linear();
    FillMapped(record, 0, kCommandClearLength);
    hal::Store32(record + kCommandParameters, static_cast<uint32_t>(parameters_.physical));
    hal::Store32(record + kCommandWord, static_cast<uint32_t>(command) << 8 | kVariableSmi);
    RaiseSmi(APM_CNT, kVariableSmi,
             LowAddressBlock(command_.physical, kCommandAddressWord));
    // The handler overwrites the SMI value to show it ran.
    return hal::Load8(record + kCommandWord) != kVariableSmi;
}

// Meaningful only after Send returned true, as it reads what the handler left in the command
// record.
uint64_t VariableService::TranslatedStatus() const {
    const volatile uint8_t* record = command_.Linear();
    if ((hal::Load32(record + kCommandFlags) & kCommandFailed) == 0)
        return EfiStatus::kSuccess;
    const uint8_t status = hal::Load8(record + kCommandStatus);
    for (const auto& entry : kStatusTable) {
        if (entry.status == status)
            return entry.efiStatus;
    }
    return EfiStatus::kAborted;
}

void VariableService::CopyName(const char16_t* name) {
    uint32_t units = 0;
    while (units < kVariableNameUnits && name[units] != 0) ++units;
    // The name with its terminator, cut to what the buffer holds.
    const uint32_t n = std::min(units + 1, kVariableNameUnits);
    volatile uint8_t* buffer = name_.Linear();
    // For "FTMActiveFlag", 13 units long, n is 14: the loop copies 13 units and the terminator
    // goes to bytes 26 and 27.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        hal::Store8(buffer + 2 * i, static_cast<uint8_t>(name[i]));
        hal::Store8(buffer + 2 * i + 1, static_cast<uint8_t>(name[i] >> 8));
    }
    hal::Store8(buffer + 2 * (n - 1), 0);
    hal::Store8(buffer + 2 * (n - 1) + 1, 0);
}

void VariableService::StoreParameters(const uint8_t* guid, uint32_t attributes, uint32_t size) {
    uint8_t record[kParamLength] = {};
    std::copy(guid, guid + 16, record + kParamGuid);
    le::Put32(record + kParamName, static_cast<uint32_t>(name_.physical));
    le::Put32(record + kParamAttributes, attributes);
    le::Put32(record + kParamDataSize, size);
    le::Put32(record + kParamData, static_cast<uint32_t>(data_.physical));
    hal::CopyToMapped(parameters_.Linear(), record, kParamLength);
}

uint64_t VariableService::Get(const char16_t* name, const uint8_t* guid, uint32_t* attributes,
                              uint32_t* size, uint8_t* data) {
    if (name == nullptr || guid == nullptr || size == nullptr)
        return EfiStatus::kInvalidParameter;
    if (data != nullptr && *size > kVariableDataSize)
        return EfiStatus::kInvalidParameter;
    if (!ready_)
        return EfiStatus::kNotHandled;
    CopyName(name);
    // Without a data pointer the whole buffer is offered, so a caller can ask for size and
    // attributes alone; *size is then ignored on entry.
    const uint32_t capacity = data != nullptr ? *size : kVariableDataSize;
    StoreParameters(guid, 0, capacity);
    FillMapped(data_.Linear(), 0, capacity);
    if (!Send(kGet))
        return EfiStatus::kNotHandled;
    const uint32_t returned = hal::Load32(parameters_.Linear() + kParamDataSize);
    const uint64_t status = TranslatedStatus();
    // On failure the size field is still handed back, while the caller's data and attributes stay
    // untouched.
    if (status != EfiStatus::kSuccess) {
        *size = returned;
        return status;
    }
    // *size must still be the capacity here, so it is updated only afterwards: with capacity 16
    // and 40 returned, 16 bytes are copied and *size becomes 40.
    if (data != nullptr)
        hal::CopyFromMapped(data, data_.Linear(), std::min(returned, *size));
    *size = returned;
    if (attributes != nullptr)
        *attributes = hal::Load32(parameters_.Linear() + kParamAttributes);
    return EfiStatus::kSuccess;
}

uint64_t VariableService::Set(const char16_t* name, const uint8_t* guid, uint32_t attributes,
                              uint32_t size, const uint8_t* data) {
    // Unlike in Get, null data is refused, even when size is 0.
    if (name == nullptr || guid == nullptr || data == nullptr)
        return EfiStatus::kInvalidParameter;
    if (size > kVariableDataSize)
        return EfiStatus::kInvalidParameter;
    if (!ready_)
        return EfiStatus::kNotHandled;
    CopyName(name);
    StoreParameters(guid, attributes, size);
    hal::CopyToMapped(data_.Linear(), data, std::min(size, kVariableSetCopyLimit));
    if (!Send(kSet))
        return EfiStatus::kNotHandled;
    return TranslatedStatus();
}

// RunWriteSequence calls this last and reports success even if the variable could not be set.
void SetFtmActiveFlag() {
    VariableService service;
    if (service.SetUp()) {
        const uint8_t active = 1;
        service.Set(kFtmActiveFlagName, kFtmActiveFlagGuid, kVariableNvBsRt, 1, &active);
    }
    service.Release();
}

}  // namespace fwplugin
