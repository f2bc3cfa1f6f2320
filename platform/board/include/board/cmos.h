// CMOS RAM behind the RTC index/data ports 0x70/0x71: 128 bytes kept by the battery, so they
// persist in the state folder. Bit 7 of the index port is the NMI mask, not part of the
// index.
//
//   "cmos": { "bytes": { "0x6E": "0x00" } }
#pragma once

#include <array>
#include <cstdint>

#include "board/device.h"
#include "board/ports.h"

namespace board {

class Cmos : public Device, public PortDevice {
  public:
    static constexpr const char* kStateFile = "cmos.bin";
    static constexpr uint16_t kIndexPort = 0x70;
    static constexpr uint16_t kDataPort = 0x71;
    static constexpr size_t kSize = 128;
    static constexpr const char* kInspectSpace = "cmos";

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    void LoadState(const std::filesystem::path& dir) override;
    void SaveState(const std::filesystem::path& dir) const override;
    // The index latch is lost with power; the bytes are the battery's.
    std::span<const StateField> VolatileFields() const override;
    // Space "cmos": the 128 bytes by index.
    std::vector<std::string> InspectSpaces() const override { return {kInspectSpace}; }
    std::optional<uint64_t> InspectRead(const std::string& space, uint64_t address) const override;
    bool InspectWrite(const std::string& space, uint64_t address, uint64_t value) override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) override;

    uint8_t Byte(uint8_t index) const { return bytes_[index % kSize]; }
    uint8_t Index() const { return index_; }

  private:
    std::array<uint8_t, kSize> bytes_{};
    uint8_t index_ = 0;
};

}  // namespace board
