// The simulated driver-access library: every export forwards to the simulated board of the
// process and is recorded in its access log.
#include "board/board.h"
#include "hwax.h"

using board::Board;

namespace {

// The flashing tool's callback as the simulated library invokes it.
using ProgressCallback = void (*)(const uint8_t* record);

}  // namespace

extern "C" {

bool TL_HWAX_CALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    uint32_t data = Board::Current().PortRead(port, size >= 4 ? 4 : 1);
    if (size >= 4) {
        *value = data;
    } else {
        // Only the low byte of the receiver is written, as the driver does.
        *reinterpret_cast<uint8_t*>(value) = static_cast<uint8_t>(data);
    }
    return true;
}

bool TL_HWAX_CALL SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    Board::Current().PortWrite(port, value, size >= 4 ? 4 : 1);
    return true;
}

bool TL_HWAX_CALL SetPortValReg(uint16_t port, uint32_t value, uint8_t size,
                                const uint32_t* registers) {
    board::SmiRegisters regs{};
    for (uint32_t i = 0; i < kSmiRegisterCount; ++i) regs[i] = registers[i];
    Board::Current().PortWrite(port, value, size >= 4 ? 4 : 1, regs);
    return true;
}

uint8_t* TL_HWAX_CALL MapPhysToLin(HwaxPhysical physical, uint32_t length, HwaxHandle* handle) {
    return Board::Current().Memory().Map(physical, length, handle);
}

bool TL_HWAX_CALL UnmapPhysicalMemory(HwaxHandle handle, uint8_t* linear) {
    Board::Current().Memory().Unmap(handle, linear);
    return true;
}

HwaxPhysical TL_HWAX_CALL AllocatePhysMemory(uint32_t length, HwaxHandle* handle) {
    auto& memory = Board::Current().Memory();
    const uint64_t physical = memory.Allocate(length, handle);
    if (!FitsHwaxPhysical(physical)) {
        // A block this build cannot address is of no use to the caller: the 32-bit library
        // fails the allocation, as a driver bound to 32-bit addresses would.
        memory.Free(*handle);
        *handle = 0;
        return 0;
    }
    return static_cast<HwaxPhysical>(physical);
}

bool TL_HWAX_CALL FreePhysMemory(HwaxHandle handle) {
    Board::Current().Memory().Free(handle);
    return true;
}

// The driver runs RDMSR and WRMSR under a fault handler: a #GP (an index the processor does
// not implement) is answered false, the receiver left as it was.
bool TL_HWAX_CALL HWAX_ReadMSR(uint32_t index, uint64_t* value) {
    const std::optional<uint64_t> read = Board::Current().MsrRead(index);
    if (!read)
        return false;
    *value = *read;
    return true;
}

bool TL_HWAX_CALL HWAX_WriteMSR(uint32_t index, const uint64_t* value) {
    return Board::Current().MsrWrite(index, *value);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
void TL_HWAX_CALL SEG32_CALLBACK(uint32_t callback, HwaxProgressRecord record) {
    if (callback)
        reinterpret_cast<ProgressCallback>(callback)(record.bytes);
}
#else
void TL_HWAX_CALL SEG32_CALLBACK(uint64_t callback, const HwaxProgressRecord* record) {
    if (callback)
        reinterpret_cast<ProgressCallback>(callback)(record->bytes);
}
#endif

}  // extern "C"
