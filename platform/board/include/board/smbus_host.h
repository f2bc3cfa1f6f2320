// The chipset's SMBus host controller as a device of the board: PCI 0:31.4, its I/O ports
// at the base address register, the register engine of smbus_engine.h behind them.
//
//   "smbus": { "status_reads_to_complete": 2, "in_use_held": false, "in_use_release_ms": 0,
//              "no_acknowledge": ["0x4B"], "bus_error": false, "never_completes": false,
//              "base_unprogrammed": false }
//
// Fault plan (entry "smbus"): every transfer the host runs draws once; on a failed draw it
// ends in a bus error (status bit 3) and no device sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "board/device.h"
#include "board/ports.h"
#include "board/smbus_engine.h"

namespace board {

// The controller at PCI 0:31.4: its I/O ports are decoded at the base the firmware put in
// configuration register 0x20 (32 ports; none when the register holds 0).
class SmbusHost : public Device, public PortDevice {
  public:
    static constexpr unsigned kPciDevice = 31;
    static constexpr unsigned kPciFunction = 4;
    static constexpr unsigned SMB_BASE = 0x20;  // configuration register: the I/O base
    static constexpr uint16_t kPortCount = SmbusHostEngine::kRegisterCount;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) override;

    SmbusBus& Bus() { return bus_; }
    uint16_t IoBase() const { return base_; }
    SmbusHostEngine& Engine() { return *engine_; }

  private:
    SmbusHostFaults faults_;
    uint64_t releaseMs_ = 0;
    bool unprogrammed_ = false;
    std::set<uint8_t> silent_;
    SmbusBus bus_;
    std::unique_ptr<SmbusHostEngine> engine_;
    uint16_t base_ = 0;
};

}  // namespace board
