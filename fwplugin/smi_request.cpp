/*
 * Builds the register blocks that tell the firmware where a record lies and raises the SMI.
 */
#include "smi_request.h"

namespace fwplugin {

SmiRegisterBlock WideAddressBlock(uint64_t physical) {
    constexpr bool kWideAddresses = sizeof(void*) == 8;
    SmiRegisterBlock block{};
    // In a 64-bit build, address 0x123456000 puts 0x23456000 in word 1 and 1 in word 2.
    block[1] = static_cast<uint32_t>(physical);
    block[2] = kWideAddresses ? static_cast<uint32_t>(physical >> 32) : 0;
    return block;
}

SmiRegisterBlock LowAddressBlock(uint64_t physical, uint32_t word) {
    SmiRegisterBlock block{};
    block[word] = static_cast<uint32_t>(physical);
    return block;
}

void RaiseSmi(uint16_t port, uint8_t command, const SmiRegisterBlock& registers) {
    SetPortValReg(port, command, 1, registers.data());
}

}  // namespace fwplugin
