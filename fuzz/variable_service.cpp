// The firmware's variable service (SMI 0xEF): the command record, the parameter record, the
// name buffer and the data as the firmware parses them. The input is 48 bytes of command
// record, 32 of parameter record, then the name buffer (up to 512 bytes), then data.
#include <algorithm>
#include <array>

#include "board/smi.h"
#include "board/variable_service.h"
#include "byte_order/little_endian.h"
#include "fuzz_support.h"
#include "hwax.h"

namespace {
constexpr size_t kCommandLength = 48, kParameterLength = 32, kNameLength = 512;
constexpr size_t kDataLength = 0x1000;
constexpr unsigned kRunsPerBoard = 2048;
// The service's reserved RAM as the board publishes it.
constexpr uint64_t kBase = 0x6F100000;
constexpr uint64_t kCommand = kBase + 0x1000, kParameters = kBase + 0x2000;
constexpr uint64_t kName = kBase + 0x3000, kData = kBase + 0x10000;

// A get or set of "Setup": the records pointing at the published buffers.
std::vector<uint8_t> Request(uint8_t command, uint32_t size) {
    std::vector<uint8_t> input(kCommandLength + kParameterLength + kNameLength + 8, 0);
    input[0] = board::kSmiVariableService;
    input[1] = command;
    le::Put32(input, 4, static_cast<uint32_t>(kParameters));
    const uint8_t guid[16] = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                              0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
    std::copy(guid, guid + 16, input.begin() + kCommandLength);
    le::Put32(input, kCommandLength + 16, static_cast<uint32_t>(kName));
    le::Put32(input, kCommandLength + 20, 7);
    le::Put32(input, kCommandLength + 24, size);
    le::Put32(input, kCommandLength + 28, static_cast<uint32_t>(kData));
    const char name[] = "Setup";
    for (size_t i = 0; i < 5; ++i)
        input[kCommandLength + kParameterLength + 2 * i] = static_cast<uint8_t>(name[i]);
    return input;
}
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    return {Request(1, 0x100), Request(3, 8), Request(3, 0)};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static unsigned runs = 0;
    if (++runs % kRunsPerBoard == 0)
        ResetBoard();
    auto& memory = TheBoard().Memory();
    auto piece = [&](size_t from, size_t length) {
        std::vector<uint8_t> bytes(length, 0);
        if (from < size)
            std::copy(data + from, data + std::min(size, from + length), bytes.begin());
        return bytes;
    };
    memory.Write(kCommand, piece(0, kCommandLength));
    memory.Write(kParameters, piece(kCommandLength, kParameterLength));
    memory.Write(kName, piece(kCommandLength + kParameterLength, kNameLength));
    memory.Write(kData, piece(kCommandLength + kParameterLength + kNameLength, kDataLength));
    std::array<uint32_t, kSmiRegisterCount> registers{};
    registers[4] = static_cast<uint32_t>(kCommand);
    SetPortValReg(board::kSmiCommandPort, board::kSmiVariableService, 1, registers.data());
}
