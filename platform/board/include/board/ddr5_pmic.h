// Power-management ICs of the DDR5 modules, slaves on the chipset's SMBus at 0x48 + slot
// (slots A1, A2, B1, B2 = 0x48 to 0x4B). Each is a file of 256 byte registers; the ones the
// board's tools use:
//   0x1C, 0x1E, 0x1F  bits 7:2 current capability of the rails
//   0x21, 0x25, 0x27  bits 7:1 VDD, VDDQ and VPP set point, 5 mV steps from 800/800/1500 mV
//   0x29              bits 5:4 VDD switching frequency
//   0x2A              bits 5:4 VDDQ, bits 1:0 VPP switching frequency
//   0x2B              bits 7:6 the 1.8 V LDO, bits 2:1 the 1.0 V LDO of the SPD hub
//
//   "pmic": { "registers": { "0x21": "0x78" },                  common power-on values
//             "modules": { "0x49": {}, "0x4B": { "registers": { "0x21": "0x7A" } } } }
//
// Fault plan (entry "pmic"): every transfer to a module draws once; on a failed draw the
// module holds the clock past the bus timeout, the transfer ends in a bus error and the module
// does nothing. (The SMBus host's own entry "smbus" fails a transfer of any device alike.)
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "board/device.h"
#include "board/smbus_engine.h"

namespace board {

class Ddr5Pmic : public SmbusSlave {
  public:
    using Registers = std::array<uint8_t, 256>;
    explicit Ddr5Pmic(const Registers& registers) : registers_(registers) {}

    bool ReadByteData(uint8_t command, uint8_t* data) override;
    bool WriteByteData(uint8_t command, uint8_t data) override;
    bool HoldsClock() override { return faults_ != nullptr && faults_->Fails(); }
    void DrawFrom(FaultStream* faults) { faults_ = faults; }

    uint8_t Register(uint8_t reg) const { return registers_[reg]; }
    void SetRegister(uint8_t reg, uint8_t value) { registers_[reg] = value; }
    uint32_t Writes() const { return writes_; }

  private:
    Registers registers_;
    uint32_t writes_ = 0;
    FaultStream* faults_ = nullptr;
};

class Ddr5Pmics : public Device {
  public:
    static constexpr uint8_t kFirstAddress = 0x48;
    static constexpr uint8_t kLastAddress = 0x4B;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    // The modules' registers stay while the board is powered: {"0x49": {"0x21": "0x78"}}.
    // The "pmic" inspect space addresses address << 8 | reg.
    static constexpr const char* kInspectSpace = "pmic";
    std::span<const StateField> VolatileFields() const override;
    std::vector<std::string> InspectSpaces() const override { return {kInspectSpace}; }
    std::optional<uint64_t> InspectRead(const std::string& space, uint64_t address) const override;
    bool InspectWrite(const std::string& space, uint64_t address, uint64_t value) override;

    // The module's PMIC, null for an empty slot.
    Ddr5Pmic* At(uint8_t address);

  private:
    nlohmann::json SaveModules() const;
    void LoadModules(const ProfileNode& saved, const char* name);

    std::map<uint8_t, Ddr5Pmic> modules_;
    FaultStream faults_;  // one stream for every module
};

}  // namespace board
