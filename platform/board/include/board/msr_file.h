// The processor of the simulated board: the MSR file and the CPUID leaves. Registers with
// behaviour (the overclocking mailbox, RAPL counters) are devices that claim their index.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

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

struct CpuidLeaf {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuidTable {
  public:
    void Set(uint32_t leaf, uint32_t subleaf, CpuidLeaf value) { leaves_[{leaf, subleaf}] = value; }
    // Unknown leaves answer zeros (as a leaf above the maximum does on real parts).
    CpuidLeaf Get(uint32_t leaf, uint32_t subleaf) const;

  private:
    std::map<std::pair<uint32_t, uint32_t>, CpuidLeaf> leaves_;
};

}  // namespace board
