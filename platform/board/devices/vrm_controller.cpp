// The board's VRM controller, programmed through a window in EC1 bank 4: register 0x02 selects
// the rail (0 CPU, 1 CPU graphics, 3 CPU input voltage), register 0x29 the function (0 load
// line, 1 current capability, 2 switching frequency and spread spectrum, 3 duty control,
// 4 phase control); registers 0x2A to 0x32 then hold that function's setting bytes. Writing
// register 0x25 asks the controller to apply what was written (one bit per function); register
// 0x27 is the controller's status byte, which the host reads before an apply.
//
//   "vrm": { "settings": { "0.0": ["0x08"], "0.1": ["0x34"], "0.2": [5, 0, 0] } }
//
// `settings` seeds the window of "rail.function" from 0x2A on; every other window reads 0.
// The settings are kept while the board stays powered (volatile state) and return to the
// profile's at a power cycle.
#include "board/vrm_controller.h"

#include <fmt/format.h>

#include "board/board.h"
#include "board/embedded_controller.h"

namespace board {

void VrmController::Configure(const ProfileNode& section) {
    windows_.clear();
    ReadWindows(section, "settings");
}

std::span<const StateField> VrmController::VolatileFields() const {
    static constexpr StateField kFields[] = {
        CustomField<&VrmController::SaveSettings, &VrmController::LoadSettings>("settings"),
    };
    return kFields;
}

nlohmann::json VrmController::SaveSettings() const {
    nlohmann::json settings = nlohmann::json::object();
    for (const auto& [select, bytes] : windows_)
        settings[fmt::format("{}.{}", select.first, select.second)] = bytes;
    return settings;
}

void VrmController::LoadSettings(const ProfileNode& saved, const char* name) {
    windows_.clear();
    ReadWindows(saved, name);
}

void VrmController::ReadWindows(const ProfileNode& section, const std::string& name) {
    const nlohmann::json& settings = section.Raw(name);
    const std::string path = section.Path() + "." + name;
    if (!settings.is_null() && !settings.is_object())
        throw ProfileError(fmt::format("profile key '{}' must be an object", path));
    for (auto it = settings.begin(); settings.is_object() && it != settings.end(); ++it) {
        const std::string key = path + "." + it.key();
        const auto dot = it.key().find('.');
        if (dot == std::string::npos)
            throw ProfileError(fmt::format("profile key '{}': expected \"rail.function\"", key));
        const auto rail =
            ProfileNode::ParseUnsigned(nlohmann::json(it.key().substr(0, dot)), key, 0xFF);
        const auto function =
            ProfileNode::ParseUnsigned(nlohmann::json(it.key().substr(dot + 1)), key, 0xFF);
        if (!it->is_array() || it->size() > kWindowBytes) {
            throw ProfileError(
                fmt::format("profile key '{}': expected up to {} bytes", key, kWindowBytes));
        }
        Window bytes{};
        for (size_t i = 0; i < it->size(); ++i)
            bytes[i] = static_cast<uint8_t>(ProfileNode::ParseUnsigned((*it)[i], key, 0xFF));
        windows_[{static_cast<uint8_t>(rail), static_cast<uint8_t>(function)}] = bytes;
    }
}

void VrmController::Attach(Board& board) {
    board_ = &board;
    EmbeddedController& ec1 = FindEmbeddedController(board, 1);
    for (uint8_t n = 0; n < kWindowBytes; ++n) {
        const uint8_t reg = static_cast<uint8_t>(VRM_SETTING + n);
        // The window shows the selected rail's function; the register file keeps the selects.
        ec1.OnRead(EC_VRM_BANK, reg, [this, &ec1, n](uint8_t) {
            return Settings(ec1.Register(EC_VRM_BANK, VRM_RAIL_SEL),
                            ec1.Register(EC_VRM_BANK, VRM_FUNCTION_SEL))[n];
        });
        ec1.OnWrite(EC_VRM_BANK, reg, [this, &ec1, n](uint8_t value) {
            windows_[{ec1.Register(EC_VRM_BANK, VRM_RAIL_SEL),
                      ec1.Register(EC_VRM_BANK, VRM_FUNCTION_SEL)}][n] = value;
        });
    }
    ec1.OnWrite(EC_VRM_BANK, VRM_APPLY, [this, &ec1](uint8_t value) {
        applies_.push_back({ec1.Register(EC_VRM_BANK, VRM_RAIL_SEL),
                            ec1.Register(EC_VRM_BANK, VRM_FUNCTION_SEL), value});
    });
}

}  // namespace board
