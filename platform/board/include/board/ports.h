// I/O port bus of the simulated board. Devices claim port ranges; an unclaimed port reads
// all ones and ignores writes, as an undecoded ISA cycle does.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "board/access_log.h"

namespace board {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    // `size` is 1 or 4. A dword access covers the four ports from `port`.
    virtual uint32_t PortRead(uint16_t port, uint32_t size) = 0;
    // `regs` is the register block loaded before the write (all zero for a plain write); a
    // software-SMI port hands it to the SMI handler.
    virtual void PortWrite(uint16_t port, uint32_t value, uint32_t size,
                           const SmiRegisters& regs) = 0;
};

class PortBus {
  public:
    // Claim ports first..last (inclusive). Claims may not overlap; throws std::logic_error.
    void Claim(uint16_t first, uint16_t last, PortDevice* device, std::string name);

    uint32_t Read(uint16_t port, uint32_t size);
    void Write(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs = {});

    PortDevice* Owner(uint16_t port) const;

  private:
    struct Claimed {
        uint16_t last;
        PortDevice* device;
        std::string name;
    };
    std::map<uint16_t, Claimed> claims_;  // keyed by first port
};

}  // namespace board
