// The simulated board: a register-level model of the motherboard behind the driver-access
// library. One Board serves a process at a time (the driver-access exports and the simulated
// OS layer reach it through Board::Current()); tests make and install as many as they like.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "board/access_log.h"
#include "board/clock.h"
#include "board/cpu.h"
#include "board/device.h"
#include "board/memory.h"
#include "board/ports.h"
#include "board/profile.h"
#include "board/smi.h"

namespace board {

class Board {
  public:
    explicit Board(const Profile& profile);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static std::unique_ptr<Board> FromJson(const nlohmann::json& overlay);
    static std::unique_ptr<Board> MakeDefault() { return FromJson(nlohmann::json()); }

    // The board the driver-access library and the OS layer serve. When none is installed the
    // first use installs the default board.
    static Board& Current();
    static void Install(std::unique_ptr<Board> board);
    static bool IsInstalled();

    AccessLog& Log() { return log_; }
    VirtualClock& Clock() { return clock_; }
    PortBus& Ports() { return ports_; }
    PhysicalMemory& Memory() { return memory_; }
    MsrFile& Msrs() { return msrs_; }
    CpuidTable& Cpuid() { return cpuid_; }
    SmiDispatcher& Smi() { return smi_; }

    // --- what the driver-access library does, logged ---
    uint32_t PortRead(uint16_t port, uint32_t size);
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs = {});
    uint64_t MsrRead(uint32_t index);
    void MsrWrite(uint32_t index, uint64_t value);

    // --- debug output ---
    void DebugOutput(const char* message);
    const std::vector<std::string>& DebugLines() const { return debugLines_; }
    void ClearDebugLines() { debugLines_.clear(); }
    // Called with every debug-output message as it comes (tunelink --trace).
    void SetDebugSink(std::function<void(const std::string&)> sink) {
        debugSink_ = std::move(sink);
    }

    // --- devices ---
    template <class T>
    T* Find() const {
        for (const auto& device : devices_) {
            if (auto* typed = dynamic_cast<T*>(device.get()))
                return typed;
        }
        return nullptr;
    }

    // --- state folder (--state DIR) ---
    void LoadState(const std::filesystem::path& dir);
    void SaveState(const std::filesystem::path& dir) const;

  private:
    AccessLog log_;
    VirtualClock clock_;
    PortBus ports_;
    PhysicalMemory memory_;
    MsrFile msrs_;
    CpuidTable cpuid_;
    SmiDispatcher smi_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::string> debugLines_;
    std::function<void(const std::string&)> debugSink_;
};

}  // namespace board
