/*
 * Keeps six register bytes for each VRM rail and a 16-bit code for each auxiliary channel, and
 * shows the selected rail and channel through the embedded controller's registers. Configure fills
 * the maps from the profile; Attach then installs write hooks and loads the first window, so it
 * has to come after Configure for the profile's values to show there. From then on a select write
 * changes rail_ or channel_ and reloads the window, while a write to a window register goes to
 * whichever rail or channel is selected. The volatile fields carry both selections and contents
 * through a save and load.
 */
#include <fmt/format.h>

#include "board/board.h"
#include "board/vrm_rails.h"
#include "board/embedded_controller.h"
#include "board/register_bytes.h"

namespace board {
namespace {

constexpr uint8_t kRailRegisters[] = {VrmRails::VRM_CTRL,      VrmRails::VRM_MODE,
                                      VrmRails::VRM_FIXED_HI,  VrmRails::VRM_FIXED_LO,
                                      VrmRails::VRM_OFFSET_HI, VrmRails::VRM_OFFSET_LO};

uint8_t PairByte(const nlohmann::json& pair, size_t i, const std::string& path) {
    if (!pair.is_array() || pair.size() != 2)
        throw ProfileError(fmt::format("profile key '{}': expected [high, low]", path));
    return static_cast<uint8_t>(ProfileNode::ParseUnsigned(pair[i], path, 0xFF));
}

}  // namespace

void VrmRails::Configure(const ProfileNode& section) {
    ProfileNode rails = section.Child("rails");
    for (const std::string& key : rails.Keys()) {
        const auto number = static_cast<uint8_t>(ParseKey(rails, key, 0xFF));
        ProfileNode rail = rails.Child(key);
        Rail& r = rails_[number];
        r.registers[VRM_MODE] = static_cast<uint8_t>(rail.Unsigned("mode", 0, 0xFF));
        r.registers[VRM_CTRL] = static_cast<uint8_t>(rail.Unsigned("control", 0, 0xFF));
        // Only the high register is listed; the low byte goes to high + 1, so each LO register has
        // to follow its HI register directly. A pair [1, 44] puts 1 in HI and 44 in LO.
        for (auto [name, high] : {std::pair{"fixed", VRM_FIXED_HI}, {"offset", VRM_OFFSET_HI}}) {
            const auto& pair = rail.Raw(name);
            if (pair.is_null())
                continue;
            const std::string path = rail.Path() + "." + name;
            r.registers[high] = PairByte(pair, 0, path);
            r.registers[high + 1] = PairByte(pair, 1, path);
        }
    }
    ProfileNode aux = section.Child("aux_channels");
    for (const std::string& key : aux.Keys()) {
        const auto channel = static_cast<uint8_t>(ParseKey(aux, key, 0xFF));
        aux_[channel] = static_cast<uint16_t>(
            ProfileNode::ParseUnsigned(aux.Raw(key), aux.Path() + "." + key, 0xFFFF));
    }
}

// Copies both the rail and the channel even when one selection changed. One that was never
// configured gets its entry here through operator[].
void VrmRails::LoadWindow() {
    Rail& rail = rails_[rail_];
    for (uint8_t reg : kRailRegisters) ec_->SetRegister(EC_VRM_BANK, reg, rail.registers[reg]);
    const uint16_t code = aux_[channel_];
    ec_->SetRegister(EC_AUX_BANK, AUX_CODE_HI, static_cast<uint8_t>(code >> 8));
    ec_->SetRegister(EC_AUX_BANK, AUX_CODE_LO, static_cast<uint8_t>(code));
}

void VrmRails::Attach(Board& board) {
    ec_ = &FindEmbeddedController(board, 1);
    ec_->OnWrite(EC_VRM_BANK, VRM_RAIL_SEL, [this](uint8_t rail) {
        rail_ = rail;
        LoadWindow();
    });
    for (uint8_t reg : kRailRegisters) {
        ec_->OnWrite(EC_VRM_BANK, reg, [this, reg](uint8_t value) {
            Rail& rail = rails_[rail_];
            if (reg != VRM_CTRL) {
                rail.registers[reg] = value;
                return;
            }
            // The controller takes an announced value at once and clears the announcement.
            if (value & VRM_CTRL_APPLY_FIXED)
                ++rail.appliedFixed;
            // Not an else: one write may announce both values, and each is counted.
            if (value & VRM_CTRL_APPLY_OFFSET)
                ++rail.appliedOffset;
            // Stored without the apply bits, and the register file gets the same stripped byte, so
            // rail and window agree.
            rail.registers[VRM_CTRL] = value & ~(VRM_CTRL_APPLY_FIXED | VRM_CTRL_APPLY_OFFSET);
            ec_->SetRegister(EC_VRM_BANK, VRM_CTRL, rail.registers[VRM_CTRL]);
        });
    }
    ec_->OnWrite(EC_AUX_BANK, AUX_CHANNEL_SEL, [this](uint8_t channel) {
        channel_ = channel;
        LoadWindow();
    });
    ec_->OnWrite(EC_AUX_BANK, AUX_CODE_HI, [this](uint8_t value) {
        // Only the high half changes: 0x1234 with 0xAB written becomes 0xAB34. The hook for the
        // low half mirrors this, so the halves may come in either order.
        aux_[channel_] = static_cast<uint16_t>(value << 8 | (aux_[channel_] & 0xFF));
    });
    ec_->OnWrite(EC_AUX_BANK, AUX_CODE_LO, [this](uint8_t value) {
        aux_[channel_] = static_cast<uint16_t>((aux_[channel_] & 0xFF00) | value);
    });
    LoadWindow();
}

// The table is static, so the returned span stays valid after the call.
std::span<const StateField> VrmRails::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&VrmRails::rail_>("rail", 0xFF, Missing::Zero),
        Field<&VrmRails::channel_>("channel", 0xFF, Missing::Zero),
        CustomField<&VrmRails::SaveRails, &VrmRails::LoadRails>("rails"),
        CustomField<&VrmRails::SaveAux, &VrmRails::LoadAux>("aux"),
    };
    return kFields;
}

// Saves the window registers of each rail; the counts of applied values are left out.
nlohmann::json VrmRails::SaveRails() const {
    nlohmann::json rails = nlohmann::json::object();
    for (const auto& [number, rail] : rails_) {
        std::map<uint32_t, uint64_t> registers;
        for (uint8_t reg : kRailRegisters) registers[reg] = rail.registers[reg];
        rails[std::to_string(number)] = SaveRegisters(registers);
    }
    return rails;
}

// Overwrites the registers that the saved state names and leaves the others as they are.
void VrmRails::LoadRails(const ProfileNode& saved, const char* name) {
    ProfileNode rails = saved.Child(name);
    for (const std::string& key : rails.Keys()) {
        const auto number = static_cast<uint8_t>(ParseKey(rails, key, 0xFF));
        for (auto [reg, value] : LoadRegisters(rails, key, VRM_OFFSET_LO, 0xFF))
            rails_[number].registers[reg] = static_cast<uint8_t>(value);
    }
}

nlohmann::json VrmRails::SaveAux() const {
    return SaveRegisters(std::map<uint32_t, uint64_t>(aux_.begin(), aux_.end()));
}

// Cleared first, so a channel absent from the saved state doesn't keep its present code.
void VrmRails::LoadAux(const ProfileNode& saved, const char* name) {
    aux_.clear();
    for (auto [channel, code] : LoadRegisters(saved, name, 0xFF, 0xFFFF))
        aux_[static_cast<uint8_t>(channel)] = static_cast<uint16_t>(code);
}

}  // namespace board
