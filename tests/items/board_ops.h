// The access log read back as the devices' own operations: EC1 register reads and writes,
// Super I/O configuration register accesses and hardware-monitor register accesses.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "board/access_log.h"

namespace testing_support {

struct RegisterOp {
    bool write;
    uint16_t space;  // EC: 0; Super I/O: logical device; hardware monitor: bank
    uint8_t reg;
    uint8_t value;
    bool operator==(const RegisterOp&) const = default;
};

inline RegisterOp Wr(uint16_t space, uint8_t reg, uint8_t value) {
    return {true, space, reg, value};
}
inline RegisterOp Rd(uint16_t space, uint8_t reg, uint8_t value) {
    return {false, space, reg, value};
}

inline std::ostream& operator<<(std::ostream& out, const RegisterOp& op) {
    return out << (op.write ? "write " : "read ") << std::hex << "0x" << op.space << ":0x"
               << int(op.reg) << " = 0x" << int(op.value) << std::dec;
}

// EC register operations on the controller at (data, command) ports: 0x90 reg -> data read,
// 0x91 reg value.
inline std::vector<RegisterOp> EcOps(const board::AccessLog& log, uint16_t dataPort = 0x62,
                                     uint16_t commandPort = 0x66) {
    std::vector<RegisterOp> ops;
    int command = -1, reg = -1;  // -1: none pending
    for (const auto& a : log.Entries()) {
        const auto byte = static_cast<uint8_t>(a.value);
        if (a.kind == board::AccessKind::PortWrite && a.address == commandPort) {
            command = byte;
            reg = -1;
        } else if (a.kind == board::AccessKind::PortWrite && a.address == dataPort &&
                   command >= 0) {
            if (reg < 0) {
                reg = byte;
            } else if (command == 0x91) {
                ops.push_back(Wr(0, static_cast<uint8_t>(reg), byte));
                command = -1;
            }
        } else if (a.kind == board::AccessKind::PortRead && a.address == dataPort &&
                   command == 0x90 && reg >= 0) {
            ops.push_back(Rd(0, static_cast<uint8_t>(reg), byte));
            command = -1;
        }
    }
    return ops;
}

// Super I/O data-port accesses with the logical device and register they reached.
inline std::vector<RegisterOp> SioOps(const board::AccessLog& log) {
    std::vector<RegisterOp> ops;
    uint8_t index = 0, ldn = 0;
    for (const auto& a : log.Entries()) {
        const bool write = a.kind == board::AccessKind::PortWrite;
        if (!write && a.kind != board::AccessKind::PortRead)
            continue;
        const auto byte = static_cast<uint8_t>(a.value);
        if (a.address == 0x2E && write) {
            index = byte;
        } else if (a.address == 0x2F) {
            if (index == 0x07 && write)
                ldn = byte;
            else
                ops.push_back({write, ldn, index, byte});
        }
    }
    return ops;
}

// Hardware-monitor accesses other than the bank select, with the bank they reached.
inline std::vector<RegisterOp> HwmOps(const board::AccessLog& log) {
    std::vector<RegisterOp> ops;
    uint8_t index = 0, bank = 0;
    for (const auto& a : log.Entries()) {
        const bool write = a.kind == board::AccessKind::PortWrite;
        if (!write && a.kind != board::AccessKind::PortRead)
            continue;
        const auto byte = static_cast<uint8_t>(a.value);
        if (a.address == 0x295 && write) {
            index = byte;
        } else if (a.address == 0x296) {
            if (index == 0x4E) {
                if (write)
                    bank = byte & 0x0F;
            } else {
                ops.push_back({write, bank, index, byte});
            }
        }
    }
    return ops;
}

}  // namespace testing_support
