// The processor's model-specific registers: plain registers that hold what was written, and
// registers with behaviour (the overclocking mailbox, RAPL counters), which are devices that
// claim their index. The part implements exactly those: an access to any other index raises a
// general-protection fault (#GP), as RDMSR and WRMSR do on an index the processor lacks.
#pragma once

#include <cstdint>
#include <map>

#include "board/fault_plan.h"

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

    // Whether an RDMSR or WRMSR of `index` raises #GP: the part does not implement the index,
    // or the fault plan's draw (one per access, the "cpu" stream) fails it. The processor then
    // carries nothing out: a read gives no value, a write changes nothing.
    bool RaisesFault(uint32_t index);
    void SetFaults(FaultStream faults) { faults_ = faults; }

  private:
    FaultStream faults_;
    std::map<uint32_t, uint64_t> plain_;
    std::map<uint32_t, MsrDevice*> devices_;
};

}  // namespace board
