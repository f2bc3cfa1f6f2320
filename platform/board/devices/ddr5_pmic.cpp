#include "board/ddr5_pmic.h"

#include <fmt/format.h>

#include "board/board.h"
#include "board/register_bytes.h"
#include "board/smbus_host.h"

namespace board {

bool Ddr5Pmic::ReadByteData(uint8_t command, uint8_t* data) {
    *data = registers_[command];
    return true;
}

bool Ddr5Pmic::WriteByteData(uint8_t command, uint8_t data) {
    registers_[command] = data;
    // Counts bus writes, including those that leave the value unchanged.
    ++writes_;
    return true;
}

void Ddr5Pmics::Configure(const ProfileNode& section) {
    Ddr5Pmic::Registers common{};
    ApplyRegisterBytes(section.Child("registers"), common);
    ProfileNode modules = section.Child("modules");
    for (const std::string& key : modules.Keys()) {
        const auto address = static_cast<uint8_t>(ParseKey(modules, key, 0x7F));
        if (address < kFirstAddress || address > kLastAddress) {
            throw ProfileError(
                fmt::format("profile key '{}.{}': PMICs sit at 0x48 to 0x4B", modules.Path(), key));
        }
        // Each module starts from its own copy of the shared values, so its overrides do not carry
        // over to the next one.
        Ddr5Pmic::Registers registers = common;
        ApplyRegisterBytes(modules.Child(key).Child("registers"), registers);
        modules_.emplace(address, Ddr5Pmic(registers));
    }
}

void Ddr5Pmics::Attach(Board& board) {
    SmbusHost* host = board.Find<SmbusHost>();
    if (host == nullptr)
        return;
    faults_ = board.Faults().Stream("pmic");
    for (auto& [address, pmic] : modules_) {
        pmic.DrawFrom(&faults_);
        host->Bus().Attach(address, &pmic);
    }
}

std::span<const StateField> Ddr5Pmics::VolatileFields() const {
    static constexpr StateField kFields[] = {
        CustomField<&Ddr5Pmics::SaveModules, &Ddr5Pmics::LoadModules>(nullptr),
    };
    return kFields;
}

nlohmann::json Ddr5Pmics::SaveModules() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [address, pmic] : modules_) {
        std::map<uint32_t, uint64_t> registers;
        for (uint32_t reg = 0; reg < 256; ++reg) {
            if (pmic.Register(static_cast<uint8_t>(reg)) != 0)
                registers[reg] = pmic.Register(static_cast<uint8_t>(reg));
        }
        out[fmt::format("0x{:X}", address)] = SaveRegisters(registers);
    }
    return out;
}

void Ddr5Pmics::LoadModules(const ProfileNode& saved, const char*) {
    for (auto& [address, pmic] : modules_) {
        const std::string key = fmt::format("0x{:X}", address);
        if (!saved.Has(key))
            continue;
        for (uint32_t reg = 0; reg < 256; ++reg) pmic.SetRegister(static_cast<uint8_t>(reg), 0);
        for (auto [reg, value] : LoadRegisters(saved, key, 0xFF, 0xFF))
            pmic.SetRegister(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    }
}

std::optional<uint64_t> Ddr5Pmics::InspectRead(const std::string& space, uint64_t address) const {
    if (space != kInspectSpace)
        return std::nullopt;
    // The high byte selects the chip and the low byte the register: 0x4810 is register 0x10 of the
    // chip at 0x48. The range test below is needed because the cast would make 0x14810 look the
    // same.
    auto it = modules_.find(static_cast<uint8_t>(address >> 8));
    if (address > 0xFFFF || it == modules_.end())
        return std::nullopt;
    return it->second.Register(static_cast<uint8_t>(address));
}

bool Ddr5Pmics::InspectWrite(const std::string& space, uint64_t address, uint64_t value) {
    Ddr5Pmic* pmic = space == kInspectSpace && address <= 0xFFFF
                         ? At(static_cast<uint8_t>(address >> 8))
                         : nullptr;
    if (pmic == nullptr || value > 0xFF)
        return false;
    pmic->SetRegister(static_cast<uint8_t>(address), static_cast<uint8_t>(value));
    return true;
}

Ddr5Pmic* Ddr5Pmics::At(uint8_t address) {
    auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : &it->second;
}

}  // namespace board
