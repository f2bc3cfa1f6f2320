// The simulated board: a register-level model of the motherboard behind the driver-access
// library. One Board serves a process at a time (the driver-access exports and the simulated
// OS layer reach it through Board::Current()); tests make and install as many as they like.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "board/access_log.h"
#include "board/clock.h"
#include "board/cpuid_table.h"
#include "board/device.h"
#include "board/fault_plan.h"
#include "board/msr_file.h"
#include "board/physical_memory.h"
#include "board/ports.h"
#include "board/profile.h"
#include "board/smi.h"

namespace board {

class Board {
  public:
    // The board's devices (board_devices.cpp) and, after them, `extraDevices` (a test's own).
    explicit Board(const Profile& profile, std::span<const DeviceEntry> extraDevices = {});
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
    // The seeded plan every device draws its random failures from (profile section "faults").
    const FaultPlan& Faults() const { return faults_; }

    // --- what the driver-access library does, logged ---
    uint32_t PortRead(uint16_t port, uint32_t size);
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs = {});
    // RDMSR and WRMSR: nothing (false) when the access raised #GP (see MsrFile::Execute); a
    // faulted access is logged with the mark "#GP" and, for a read, value 0.
    std::optional<uint64_t> MsrRead(uint32_t index);
    bool MsrWrite(uint32_t index, uint64_t value);

    // --- debug output ---
    void DebugOutput(const char* message);
    const std::vector<std::string>& DebugLines() const { return debugLines_; }
    void ClearDebugLines() { debugLines_.clear(); }
    // Called with every debug-output message as it comes (tunelink --trace).
    void SetDebugSink(std::function<void(const std::string&)> sink) {
        debugSink_ = std::move(sink);
    }

    // --- power ---
    // Power fails now (a fault knob). The handler a tool installs saves what survives a power
    // loss (SaveStateAfterPowerLoss) and ends the process as if it stopped with the machine;
    // without a handler the board stays off: devices ignore further requests.
    void PowerLoss();
    void SetPowerLossHandler(std::function<void()> handler) {
        powerLossHandler_ = std::move(handler);
    }
    bool PoweredOff() const { return poweredOff_; }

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
    // The non-volatile state of every device and, unless `withVolatile` is false (the board
    // was switched off in between), the volatile state and clock it kept while powered
    // (kVolatileStateFile). Throws ProfileError naming the file and entry of a bad value.
    void LoadState(const std::filesystem::path& dir, bool withVolatile = true);
    // Writes what changed since LoadState: a file whose content is unchanged is not
    // rewritten, and the volatile file only when a device's volatile state changed (the clock
    // alone does not count) or the board was power-cycled.
    void SaveState(const std::filesystem::path& dir) const;
    // What a power loss keeps: the non-volatile state; the volatile file is dropped.
    void SaveStateAfterPowerLoss(const std::filesystem::path& dir) const;
    // Runs every device's PowerCycle hook, in attach order: call it on a board just made from
    // its profile with LoadState(dir, false).
    void PowerCycle();

    // --- debug access (boardsim reg) ---
    std::vector<std::string> InspectSpaces() const;
    // Nothing / false when no device has the space or the register.
    std::optional<uint64_t> InspectRead(const std::string& space, uint64_t address) const;
    bool InspectWrite(const std::string& space, uint64_t address, uint64_t value);
    // The volatile state of every device that keeps one, keyed by its profile section, as
    // the state folder holds it (boardsim inspect).
    nlohmann::json CollectVolatile() const;

    // Make `dir` (created when missing) hold this board as it is, replacing a board it held;
    // a folder that holds other files is refused (std::runtime_error), none of them touched.
    void InitState(const std::filesystem::path& dir) const;
    // Whether `dir` holds a board's state (InitState wrote it).
    static bool HoldsState(const std::filesystem::path& dir);

    static constexpr const char* kVolatileStateFile = "volatile.json";
    static constexpr const char* kStateMarkerFile = "board-state";
    // The tools' lock on the folder: not part of the board, never removed by InitState.
    static constexpr const char* kStateLockFile = ".lock";

  private:
    AccessLog log_;
    VirtualClock clock_;
    PortBus ports_;
    PhysicalMemory memory_;
    MsrFile msrs_;
    CpuidTable cpuid_;
    SmiDispatcher smi_;
    FaultPlan faults_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::string> deviceKeys_;  // volatile-state key of each device: its section

    nlohmann::json volatileBaseline_;  // device states as loaded (or at power-on)
    bool volatileStale_ = false;       // the folder holds volatile state of a past power-on
    std::vector<std::string> debugLines_;
    std::function<void(const std::string&)> debugSink_;
    std::function<void()> powerLossHandler_;
    bool poweredOff_ = false;
};

}  // namespace board
