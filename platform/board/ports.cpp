/*
 * Maps each claimed range of I/O ports to one device and forwards reads and writes to the owner,
 * with unclaimed reads returning set bits and unclaimed writes dropped.
 */
#include "board/ports.h"

#include <stdexcept>

#include <fmt/format.h>

namespace board {

void PortBus::Claim(uint16_t first, uint16_t last, PortDevice* device, std::string name) {
    if (last < first)
        throw std::logic_error(fmt::format("port claim {}: empty range", name));
    // Claims never overlap, so only the last one starting at or below last can reach into the new
    // range. With 0x60-0x64 held, claiming 0x64-0x66 finds it and throws because 0x64 >= 0x64.
    auto next = claims_.upper_bound(last);
    if (next != claims_.begin()) {
        auto prev = std::prev(next);
        if (prev->second.last >= first) {
            throw std::logic_error(fmt::format("ports 0x{:X}-0x{:X} of {} overlap {}", first, last,
                                               name, prev->second.name));
        }
    }
    claims_[first] = Claimed{last, device, std::move(name)};
}

PortDevice* PortBus::Owner(uint16_t port) const {
    auto it = claims_.upper_bound(port);
    if (it == claims_.begin())
        return nullptr;
    --it;
    return port <= it->second.last ? it->second.device : nullptr;
}

uint32_t PortBus::Read(uint16_t port, uint32_t size) {
    if (PortDevice* device = Owner(port))
        return device->PortRead(port, size);
    return size >= 4 ? 0xFFFFFFFFu : 0xFFu;
}

void PortBus::Write(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) {
    if (PortDevice* device = Owner(port))
        device->PortWrite(port, value, size, regs);
}

}  // namespace board
