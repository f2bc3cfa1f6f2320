// The processor: CPUID leaves and the initial value of every plain MSR, from the profile.
//
//   "cpu": { "cpuid": { "0x6": ["0x4", "0", "0", "0"], "0x7.0": [...] },
//            "msr":   { "0xCE": "0x80838F3012800", ... } }
#include <fmt/format.h>

#include "board/board.h"
#include "board_devices.h"

namespace board {
namespace {

class CpuDevice : public Device {
  public:
    void Configure(const ProfileNode& section) override {
        const auto& cpuid = section.Raw("cpuid");
        // Null is allowed and gives no leaves, as the loop condition below skips it; other types
        // that are not objects are errors.
        if (!cpuid.is_null() && !cpuid.is_object()) {
            throw ProfileError(
                fmt::format("profile key '{}.cpuid' must be an object", section.Path()));
        }
        for (auto it = cpuid.begin(); cpuid.is_object() && it != cpuid.end(); ++it) {
            std::string path = fmt::format("{}.cpuid.{}", section.Path(), it.key());
            auto [leaf, subleaf] = ParseLeaf(it.key(), path);
            // Four values are required, so a null leaf is an error, unlike a null MSR below.
            if (!it->is_array() || it->size() != 4) {
                throw ProfileError(
                    fmt::format("profile key '{}': expected [eax, ebx, ecx, edx]", path));
            }
            CpuidLeaf value;
            // The pointer order gives the array its meaning: ["0x4", "0", "0", "0"] sets eax to 4
            // and the other three to 0.
            uint32_t* regs[] = {&value.eax, &value.ebx, &value.ecx, &value.edx};
            for (size_t i = 0; i < 4; ++i) {
                *regs[i] =
                    static_cast<uint32_t>(ProfileNode::ParseUnsigned((*it)[i], path, UINT32_MAX));
            }
            leaves_.push_back({leaf, subleaf, value});
        }
        const auto& msr = section.Raw("msr");
        if (!msr.is_null() && !msr.is_object()) {
            throw ProfileError(
                fmt::format("profile key '{}.msr' must be an object", section.Path()));
        }
        for (auto it = msr.begin(); msr.is_object() && it != msr.end(); ++it) {
            std::string path = fmt::format("{}.msr.{}", section.Path(), it.key());
            // The key is parsed before the null test, so a key that is not a number fails even
            // when its value is null.
            uint32_t index = static_cast<uint32_t>(
                ProfileNode::ParseUnsigned(nlohmann::json(it.key()), path, UINT32_MAX));
            if (it->is_null())
                continue;  // removed by an overlay
            msrs_.emplace_back(index, ProfileNode::ParseUnsigned(*it, path));
        }
    }

    void Attach(Board& board) override {
        board_ = &board;
        for (const auto& l : leaves_) board.Cpuid().Set(l.leaf, l.subleaf, l.value);
        for (const auto& [index, value] : msrs_) board.Msrs().Set(index, value);
        board.Msrs().SetFaults(board.Faults().Stream("cpu"));
    }

    // The plain MSRs hold what was written to them until the processor loses power.
    std::span<const StateField> VolatileFields() const override {
        static constexpr StateField kFields[] = {
            CustomField<&CpuDevice::SaveMsrs, &CpuDevice::LoadMsrs>("msr"),
        };
        return kFields;
    }

  private:
    nlohmann::json SaveMsrs() const { return SaveRegisters(board_->Msrs().Plain()); }
    void LoadMsrs(const ProfileNode& saved, const char* name) {
        board_->Msrs().ReplacePlain(LoadRegisters(saved, name));
    }

    struct Leaf {
        uint32_t leaf, subleaf;
        CpuidLeaf value;
    };

    // "0x7.0" splits into leaf 7 and subleaf 0. Without a dot, find returns npos, substr takes the
    // whole key and the subleaf stays 0, so "0x6" means the same as "0x6.0". CpuidTable::Get also
    // uses such an entry for subleaves that have none of their own.
    static std::pair<uint32_t, uint32_t> ParseLeaf(const std::string& key,
                                                   const std::string& path) {
        auto dot = key.find('.');
        auto leaf =
            ProfileNode::ParseUnsigned(nlohmann::json(key.substr(0, dot)), path, UINT32_MAX);
        uint64_t subleaf = 0;
        if (dot != std::string::npos) {
            subleaf =
                ProfileNode::ParseUnsigned(nlohmann::json(key.substr(dot + 1)), path, UINT32_MAX);
        }
        return {static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf)};
    }

    Board* board_ = nullptr;
    std::vector<Leaf> leaves_;
    std::vector<std::pair<uint32_t, uint64_t>> msrs_;
};

}  // namespace

std::unique_ptr<Device> MakeCpuDevice() {
    return std::make_unique<CpuDevice>();
}

}  // namespace board
