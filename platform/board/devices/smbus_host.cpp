// The SMBus host controller attached to the board: PCI function 0:31.4 and the I/O ports at
// its base address register. The register semantics live in the engine (devices/smbus_engine.cpp).
#include <fmt/format.h>

#include "board/board.h"
#include "board/pci_config.h"
#include "board/smbus_host.h"

namespace board {
namespace {

// An I/O base address register: bit 0 marks I/O space, the controller decodes 32 ports.
constexpr uint32_t kIoBaseMask = 0xFFE0;

}  // namespace

void SmbusHost::Configure(const ProfileNode& section) {
    faults_.statusReadsToComplete =
        static_cast<uint32_t>(section.Unsigned("status_reads_to_complete", 2, 0xFFFF));
    faults_.inUseHeld = section.Bool("in_use_held", false);
    releaseMs_ = section.Unsigned("in_use_release_ms", 0, 1u << 31);
    faults_.busError = section.Bool("bus_error", false);
    faults_.neverCompletes = section.Bool("never_completes", false);
    unprogrammed_ = section.Bool("base_unprogrammed", false);
    const auto& silent = section.Raw("no_acknowledge");
    const std::string path = section.Path() + ".no_acknowledge";
    if (!silent.is_null() && !silent.is_array())
        throw ProfileError(fmt::format("profile key '{}' must be an array", path));
    for (const auto& address : silent)
        silent_.insert(static_cast<uint8_t>(ProfileNode::ParseUnsigned(address, path, 0x7F)));
}

void SmbusHost::Attach(Board& board) {
    faults_.inUseReleaseUs = releaseMs_ * 1000;
    faults_.drawn = board.Faults().Stream("smbus");
    for (uint8_t address : silent_) bus_.SetNoAcknowledge(address);
    engine_ = std::make_unique<SmbusHostEngine>(bus_, board.Clock(), faults_);

    auto& memory = board.Memory();
    const uint64_t function = PciConfigAddress(0, kPciDevice, kPciFunction, 0);
    // Absent function: all ones, nothing decoded.
    if (memory.Read32(function) == 0xFFFFFFFF)
        return;
    const uint64_t bar = function + SMB_BASE;
    if (unprogrammed_)
        memory.Write32(bar, 0);
    base_ = static_cast<uint16_t>(memory.Read32(bar) & kIoBaseMask);
    if (base_ != 0)
        board.Ports().Claim(base_, base_ + kPortCount - 1, this, "SMBus host");
}

uint32_t SmbusHost::PortRead(uint16_t port, uint32_t) {
    return engine_->Read(static_cast<uint8_t>(port - base_));
}

void SmbusHost::PortWrite(uint16_t port, uint32_t value, uint32_t, const SmiRegisters&) {
    engine_->Write(static_cast<uint8_t>(port - base_), static_cast<uint8_t>(value));
}

}  // namespace board
