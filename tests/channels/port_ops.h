// Port accesses of the board's access log as a compact, comparable list.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "board/access_log.h"

namespace testing_support {

struct PortOp {
    bool write;
    uint16_t port;
    uint8_t value;
    bool operator==(const PortOp&) const = default;
};

inline PortOp W(uint16_t port, uint8_t value) {
    return {true, port, value};
}
inline PortOp R(uint16_t port, uint8_t value) {
    return {false, port, value};
}

inline std::ostream& operator<<(std::ostream& out, const PortOp& op) {
    return out << (op.write ? "out 0x" : "in 0x") << std::hex << op.port << " 0x" << int(op.value)
               << std::dec;
}

// The port reads and writes of `log`, in order; other entries are left out.
inline std::vector<PortOp> PortOps(const board::AccessLog& log) {
    std::vector<PortOp> ops;
    for (const auto& a : log.Filter({board::AccessKind::PortRead, board::AccessKind::PortWrite}))
        ops.push_back({a.kind == board::AccessKind::PortWrite, static_cast<uint16_t>(a.address),
                       static_cast<uint8_t>(a.value)});
    return ops;
}

}  // namespace testing_support
