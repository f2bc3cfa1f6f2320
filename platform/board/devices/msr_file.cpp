/*
 * Routes each register access to the device that claimed the index, or else to a plain stored
 * value that reads 0 until written.
 */
#include "board/msr_file.h"

namespace board {

uint64_t MsrFile::Get(uint32_t index) const {
    auto it = plain_.find(index);
    return it == plain_.end() ? 0 : it->second;
}

uint64_t MsrFile::Read(uint32_t index) {
    if (auto it = devices_.find(index); it != devices_.end())
        return it->second->MsrRead(index);
    return Get(index);
}

void MsrFile::Write(uint32_t index, uint64_t value) {
    if (auto it = devices_.find(index); it != devices_.end()) {
        it->second->MsrWrite(index, value);
        return;
    }
    plain_[index] = value;
}

// An unknown register faults at once, without consulting the fault stream.
bool MsrFile::RaisesFault(uint32_t index) {
    if (!Has(index))
        return true;
    return faults_.Fails();
}

}  // namespace board
