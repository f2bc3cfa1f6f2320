// The processor's CPUID leaves, as the board profile gives them.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace board {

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
