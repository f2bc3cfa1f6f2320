#include "board/board.h"
#include "board/ec_fan_sources.h"
#include "board/embedded_controller.h"

namespace board {
namespace {

// After reset no fan follows an EC source.
constexpr EcFanSources::FanRegisters kResetValues{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};

}  // namespace

void EcFanSources::Configure(const ProfileNode&) {
    fans_.fill(kResetValues);
}

void EcFanSources::LoadWindow() {
    for (uint8_t reg = FAN_SRC_FIRST; reg <= FAN_SRC_LAST; ++reg)
        ec_->SetRegister(EC_FAN_BANK, reg, fans_[fan_][Slot(reg)]);
    ec_->SetRegister(EC_FAN_BANK, FAN_SRC_FOLLOW, fans_[fan_][Slot(FAN_SRC_FOLLOW)]);
}

void EcFanSources::Attach(Board& board) {
    ec_ = &FindEmbeddedController(board, 1);
    ec_->OnWrite(EC_FAN_BANK, FAN_SRC_SEL, [this](uint8_t fan) {
        fan_ = fan;
        LoadWindow();
    });
    auto keep = [this](uint8_t reg) {
        ec_->OnWrite(EC_FAN_BANK, reg,
                     [this, reg](uint8_t value) { fans_[fan_][Slot(reg)] = value; });
    };
    for (uint8_t reg = FAN_SRC_FIRST; reg <= FAN_SRC_LAST; ++reg) keep(reg);
    keep(FAN_SRC_FOLLOW);
    LoadWindow();
}

uint8_t EcFanSources::Register(uint8_t fan, uint8_t reg) const {
    return fans_[fan][Slot(reg)];
}

std::span<const StateField> EcFanSources::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&EcFanSources::fan_>("fan", 0xFF, Missing::Zero),
        CustomField<&EcFanSources::SaveFans, &EcFanSources::LoadFans>("fans"),
    };
    return kFields;
}

nlohmann::json EcFanSources::SaveFans() const {
    nlohmann::json fans = nlohmann::json::object();
    for (uint8_t fan = 0; fan < kFans; ++fan) {
        std::map<uint32_t, uint64_t> registers;
        for (uint8_t reg = FAN_SRC_FIRST; reg <= FAN_SRC_LAST; ++reg)
            registers[reg] = fans_[fan][Slot(reg)];
        registers[FAN_SRC_FOLLOW] = fans_[fan][Slot(FAN_SRC_FOLLOW)];
        fans[std::to_string(fan)] = SaveRegisters(registers);
    }
    return fans;
}

void EcFanSources::LoadFans(const ProfileNode& saved, const char* name) {
    ProfileNode fans = saved.Child(name);
    for (const std::string& key : fans.Keys()) {
        const auto fan = static_cast<uint8_t>(
            ProfileNode::ParseUnsigned(nlohmann::json(key), fans.Path() + "." + key, kFans - 1));
        for (auto [reg, value] : LoadRegisters(fans, key, FAN_SRC_FOLLOW, 0xFF)) {
            if ((reg < FAN_SRC_FIRST || reg > FAN_SRC_LAST) && reg != FAN_SRC_FOLLOW)
                continue;
            fans_[fan][Slot(static_cast<uint8_t>(reg))] = static_cast<uint8_t>(value);
        }
    }
}

}  // namespace board
