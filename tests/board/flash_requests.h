// Drives the board's firmware services the way the flashing side does: records in physical
// memory, the register block of SetPortValReg, port 0xB2.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/flash_services.h"
#include "board/secure_flash_services.h"
#include "hwax.h"

namespace flash_test {

inline void RaiseSmi(uint8_t command, uint64_t record) {
    const uint32_t regs[kSmiRegisterCount] = {
        0, static_cast<uint32_t>(record), static_cast<uint32_t>(record >> 32), 0, 0, 0, 0};
    SetPortValReg(board::kSmiCommandPort, command, 1, regs);
}

// One flash request (0x20 to 0x24) through the request record; returns the status byte.
struct FlashRequester {
    board::Board& board;
    uint64_t record;
    uint64_t buffer;

    uint8_t Send(uint8_t command, uint32_t address = 0, uint32_t length = 0, uint32_t flags = 0) {
        auto& m = board.Memory();
        m.Write32(record + board::kFlashRequestBuffer, static_cast<uint32_t>(buffer));
        m.Write32(record + board::kFlashRequestFlags, flags);
        m.Write32(record + board::kFlashRequestAddress, address);
        m.Write32(record + board::kFlashRequestLength, length);
        m.Write8(record + board::kFlashRequestStatus, 0xEE);
        const uint32_t regs[kSmiRegisterCount] = {0, static_cast<uint32_t>(record), 0, 0, 0, 0, 0};
        SetPortValReg(board::kSmiCommandPort, command, 1, regs);
        return m.Read8(record + board::kFlashRequestStatus);
    }
    uint8_t Write(uint32_t address, const std::vector<uint8_t>& data) {
        board.Memory().Write(buffer, data);
        return Send(board::kSmiFlashWrite, address, static_cast<uint32_t>(data.size()));
    }
    std::vector<uint8_t> Read(uint32_t address, uint32_t length) {
        Send(board::kSmiFlashRead, address, length);
        return board.Memory().ReadBytes(buffer, length);
    }
};

// The requester over the buffers the firmware publishes in its reserved memory.
inline FlashRequester PublishedRequester(board::Board& board) {
    uint64_t base = board.Find<board::SecureFlashServices>()->ReservedBase();
    return FlashRequester{board, base + board::kFlashRequestOffset,
                          base + board::kTransferBufferOffset};
}

}  // namespace flash_test
