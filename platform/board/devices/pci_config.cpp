// PCI Express enhanced configuration window at 0xC0000000: 4 KiB of configuration space per
// bus/device/function. Functions of the profile are plain memory holding their registers;
// every other function reads all ones, as an absent function does.
//
//   "pci": { "0:2.0": { "0x00": "0xA7808086" }, "0:31.4": { "0x20": "0xEFA1" } }
#include <fmt/format.h>

#include <climits>
#include <map>
#include <regex>

#include "board/board.h"
#include "board/pci_config.h"
#include "board_devices.h"

namespace board {
namespace {

class PciConfigWindow : public Device {
  public:
    void Configure(const ProfileNode& section) override {
        for (const std::string& key : section.Keys()) {
            std::string path = fmt::format("{}.{}", section.Path(), key);
            const auto& registers = section.Raw(key);
            if (registers.is_null())
                continue;  // removed by an overlay: the function is absent
            static const std::regex kAddress(R"((\d+):(\d+)\.(\d+))");
            std::smatch m;
            if (!std::regex_match(key, m, kAddress)) {
                throw ProfileError(
                    fmt::format("profile key '{}': expected bus:device.function", path));
            }
            // Digits past what unsigned long holds name no PCI function either (and are not
            // cut down to one that exists).
            auto number = [](const std::string& digits) {
                try {
                    return std::stoul(digits);
                } catch (const std::out_of_range&) {
                    return ULONG_MAX;
                }
            };
            const unsigned long bus = number(m[1]), dev = number(m[2]), fn = number(m[3]);
            if (bus > 255 || dev > 31 || fn > 7) {
                throw ProfileError(fmt::format("profile key '{}': no such PCI function", path));
            }
            if (!registers.is_object()) {
                throw ProfileError(fmt::format("profile key '{}' must be an object", path));
            }
            Function function{
                key,
                PciConfigAddress(static_cast<unsigned>(bus), static_cast<unsigned>(dev),
                                 static_cast<unsigned>(fn), 0),
                {}};
            for (auto it = registers.begin(); it != registers.end(); ++it) {
                std::string regPath = fmt::format("{}.{}", path, it.key());
                auto offset = ProfileNode::ParseUnsigned(nlohmann::json(it.key()), regPath, 0xFFC);
                if (offset % 4) {
                    throw ProfileError(fmt::format(
                        "profile key '{}': register offsets are dword aligned", regPath));
                }
                function.dwords.emplace_back(
                    static_cast<uint32_t>(offset),
                    static_cast<uint32_t>(ProfileNode::ParseUnsigned(*it, regPath, UINT32_MAX)));
            }
            functions_.push_back(std::move(function));
        }
    }

    void Attach(Board& board) override {
        auto& memory = board.Memory();
        memory_ = &memory;
        memory.AddConstant(kPciConfigBase, kPciConfigSize, 0xFF, "PCI configuration (absent)");
        for (const auto& f : functions_) {
            memory.AddRam(f.base, kPageSize, fmt::format("PCI configuration 0x{:X}", f.base));
            memory.Ram().Fill(f.base, kPageSize, 0);
            for (auto [offset, value] : f.dwords) memory.Write32(f.base + offset, value);
        }
    }

    // Configuration registers are volatile: what a driver programmed (a BAR, an enable bit)
    // holds until reset. Kept as the non-zero dwords of each function.
    std::span<const StateField> VolatileFields() const override {
        static constexpr StateField kFields[] = {
            CustomField<&PciConfigWindow::SaveFunctions, &PciConfigWindow::LoadFunctions>(nullptr),
        };
        return kFields;
    }

  private:
    nlohmann::json SaveFunctions() const {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& f : functions_) {
            std::map<uint32_t, uint64_t> dwords;
            for (uint32_t offset = 0; offset < kPageSize; offset += 4) {
                if (uint32_t v = memory_->Read32(f.base + offset))
                    dwords[offset] = v;
            }
            out[f.name] = SaveRegisters(dwords);
        }
        return out;
    }
    void LoadFunctions(const ProfileNode& saved, const char*) {
        for (const auto& f : functions_) {
            if (!saved.Has(f.name))
                continue;
            auto dwords = LoadRegisters(saved, f.name, kPageSize - 4, UINT32_MAX);
            memory_->Ram().Fill(f.base, kPageSize, 0);
            for (auto [offset, value] : dwords) {
                if (offset % 4) {
                    throw ProfileError(fmt::format("{}: register 0x{:X} is not dword aligned",
                                                   saved.Describe(f.name), offset));
                }
                memory_->Write32(f.base + offset, static_cast<uint32_t>(value));
            }
        }
    }

    struct Function {
        std::string name;
        uint64_t base;
        std::vector<std::pair<uint32_t, uint32_t>> dwords;
    };
    std::vector<Function> functions_;
    PhysicalMemory* memory_ = nullptr;
};

}  // namespace

std::unique_ptr<Device> MakePciConfigWindow() {
    return std::make_unique<PciConfigWindow>();
}

}  // namespace board
