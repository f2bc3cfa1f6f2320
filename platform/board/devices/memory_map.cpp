// System RAM of the board and the physical-allocation pool of the driver-access library,
// plus the mapping-failure knob.
//
//   "memory": { "ram": [["0x0", "0x9F000"], ...],
//               "allocation_pool": ["0x7E000000", "0x2000000"],   (or above 4 GiB:
//                                  ["0x17E000000", "0x2000000"])
//               "map_failures": [["0xE0000", "0x20000"]],
//               "mmio_shadow": true }   (false: every load of device registers traps)
#include <fmt/format.h>

#include "board/board.h"
#include "board_devices.h"

namespace board {
namespace {

using RangeList = std::vector<std::pair<uint64_t, uint64_t>>;

// Reads [base, size] pairs that must lie within `space`; null gives an empty list. Order and
// duplicates are kept, and overlaps are not checked.
RangeList ParseRanges(const nlohmann::json& value, const std::string& path,
                      uint64_t space = kPhysicalSpace) {
    RangeList out;
    if (value.is_null())
        return out;
    if (!value.is_array())
        throw ProfileError(fmt::format("profile key '{}' must be an array", path));
    for (const auto& r : value) {
        if (!r.is_array() || r.size() != 2) {
            throw ProfileError(fmt::format("profile key '{}': expected [base, size] pairs", path));
        }
        uint64_t base = ProfileNode::ParseUnsigned(r[0], path, space - 1);
        // The size limit shrinks as the base grows, so base + size cannot exceed `space`.
        uint64_t size = ProfileNode::ParseUnsigned(r[1], path, space - base);
        out.emplace_back(base, size);
    }
    return out;
}

// Holds the parsed memory layout until Attach hands it to the board's memory; Configure must run
// first for profile values to take effect.
class MemoryMap : public Device {
  public:
    void Configure(const ProfileNode& section) override {
        ram_ = ParseRanges(section.Raw("ram"), section.Path() + ".ram");
        for (auto [base, size] : ram_) {
            // A zero size passes the modulo tests, so it needs its own check.
            if (base % kPageSize || size % kPageSize || size == 0) {
                throw ProfileError(
                    fmt::format("profile key '{}.ram': ranges are whole pages", section.Path()));
            }
        }
        const auto& pool = section.Raw("allocation_pool");
        if (!pool.is_null()) {
            // The pool may lie above 4 GiB, where the driver's allocations then land.
            pool_ = ParseRanges(nlohmann::json::array({pool}), section.Path() + ".allocation_pool",
                                kAddressableSpace)
                        .front();
            // A pool may end exactly at the boundary but not straddle it. The default ends at
            // 0x7E000000 + 0x2000000 = 0x80000000 and so lies wholly below 4 GiB.
            if (pool_.first % kPageSize || pool_.second % kPageSize ||
                (pool_.first < kPhysicalSpace && pool_.first + pool_.second > kPhysicalSpace)) {
                throw ProfileError(fmt::format(
                    "profile key '{}.allocation_pool': whole pages, below or above 4 GiB",
                    section.Path()));
            }
        }
        // Unlike RAM, these ranges need not be whole pages.
        failures_ = ParseRanges(section.Raw("map_failures"), section.Path() + ".map_failures");
        shadow_ = section.Bool("mmio_shadow", true);
    }

    void Attach(Board& board) override {
        for (auto [base, size] : ram_) board.Memory().AddRam(base, size, "system RAM");
        board.Memory().SetAllocationPool(pool_.first, pool_.second);
        for (auto [base, size] : failures_) board.Memory().InjectMapFailure(base, size);
        board.Memory().AllowShadow(shadow_);
    }

  private:
    RangeList ram_;
    std::pair<uint64_t, uint64_t> pool_{0x7E000000, 0x2000000};
    RangeList failures_;
    bool shadow_ = true;
};

}  // namespace

std::unique_ptr<Device> MakeMemoryMap() {
    return std::make_unique<MemoryMap>();
}

}  // namespace board
