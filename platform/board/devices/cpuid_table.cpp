#include "board/cpuid_table.h"

namespace board {

CpuidLeaf CpuidTable::Get(uint32_t leaf, uint32_t subleaf) const {
    auto it = leaves_.find({leaf, subleaf});
    if (it == leaves_.end())
        it = leaves_.find({leaf, 0});
    return it == leaves_.end() ? CpuidLeaf{} : it->second;
}

}  // namespace board
