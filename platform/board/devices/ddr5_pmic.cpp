#include "board/ddr5_pmic.h"

#include <fmt/format.h>

#include "board/board.h"
#include "board/register_bytes.h"

namespace board {

bool Ddr5Pmic::ReadByteData(uint8_t command, uint8_t* data) {
    *data = registers_[command];
    return true;
}

bool Ddr5Pmic::WriteByteData(uint8_t command, uint8_t data) {
    registers_[command] = data;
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
        Ddr5Pmic::Registers registers = common;
        ApplyRegisterBytes(modules.Child(key).Child("registers"), registers);
        modules_.emplace(address, Ddr5Pmic(registers));
    }
}

void Ddr5Pmics::Attach(Board& board) {
    SmbusHost* host = board.Find<SmbusHost>();
    if (host == nullptr)
        return;
    for (auto& [address, pmic] : modules_) host->Bus().Attach(address, &pmic);
}

Ddr5Pmic* Ddr5Pmics::At(uint8_t address) {
    auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : &it->second;
}

BOARD_REGISTER_DEVICE_ORDERED(Ddr5Pmics, "pmic", 110);

}  // namespace board
