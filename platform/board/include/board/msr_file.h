// The processor's model-specific registers: plain registers that hold what was written, and
// registers with behaviour (the overclocking mailbox, RAPL counters), which are devices that
// claim their index.
#pragma once

#include <cstdint>
#include <map>

namespace board {

class MsrDevice {
  public:
    virtual ~MsrDevice() = default;
    virtual uint64_t MsrRead(uint32_t index) = 0;
    virtual void MsrWrite(uint32_t index, uint64_t value) = 0;
};

class MsrFile {
  public:
    // Plain registers: a read returns the last value written (0 for an unknown index).
    void Set(uint32_t index, uint64_t value) { plain_[index] = value; }
    uint64_t Get(uint32_t index) const;
    bool Has(uint32_t index) const {
        return plain_.count(index) != 0 || devices_.count(index) != 0;
    }

    void Claim(uint32_t index, MsrDevice* device) { devices_[index] = device; }

    // Every plain register (what the profile seeded and what was written since).
    const std::map<uint32_t, uint64_t>& Plain() const { return plain_; }
    void ReplacePlain(std::map<uint32_t, uint64_t> registers) { plain_ = std::move(registers); }

    uint64_t Read(uint32_t index);
    void Write(uint32_t index, uint64_t value);

  private:
    std::map<uint32_t, uint64_t> plain_;
    std::map<uint32_t, MsrDevice*> devices_;
};

}  // namespace board
