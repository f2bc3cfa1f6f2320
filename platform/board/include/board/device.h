// A device of the simulated board. Adding a device is one class and one row of the board's
// device table (board_devices.cpp), placed after the devices it uses at attach:
//
//     class CmosRtc : public Device { ... };
//     DeviceEntry{"cmos", Make<CmosRtc>},
//
// The board creates one instance of every device of the table, in table order, hands it its
// profile section (the key of its row) and then lets each attach itself in the same order:
// claim ports, memory ranges, MSRs and SMI handlers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/profile.h"
#include "board/volatile_state.h"

namespace board {

class Board;

class Device {
  public:
    virtual ~Device() = default;

    // Read the profile section; throw ProfileError for a bad value.
    virtual void Configure(const ProfileNode& section) = 0;
    // Claim resources on the board.
    virtual void Attach(Board& board) = 0;

    // Non-volatile state (variable store, flash, CMOS) kept in a state folder between runs.
    // Load runs after Attach when the folder holds state of this device; Save writes it
    // atomically. Devices without such state keep the defaults.
    virtual void LoadState(const std::filesystem::path& /*dir*/) {}
    virtual void SaveState(const std::filesystem::path& /*dir*/) const {}

    // Volatile state (registers, latches, what a device's firmware is in the middle of): kept
    // in the state folder while the board stays powered, so one tool run sees what the last
    // one left, and dropped by a power cycle. A device declares its fields (volatile_state.h);
    // SaveVolatile returns them as a JSON object (null when the device declares none) and
    // LoadVolatile receives it back after Attach, read through a ProfileNode so a bad entry
    // is refused with the file and key named, then runs AfterVolatileLoad.
    virtual std::span<const StateField> VolatileFields() const { return {}; }
    virtual void AfterVolatileLoad() {}
    nlohmann::json SaveVolatile() const { return SaveFields(*this, VolatileFields()); }
    void LoadVolatile(const ProfileNode& saved) {
        LoadFields(*this, VolatileFields(), saved);
        AfterVolatileLoad();
    }

    // The board was switched off and on: it was made afresh from its profile (volatile state
    // at its power-on values) with the non-volatile state loaded. Firmware that acts at
    // power-on (applying a pending update) does it here.
    virtual void PowerCycle() {}

    // Debug access for `boardsim reg` and `boardsim ec`: a register of one of the device's
    // register spaces ("cmos", "ec1" ...), read or written as the device holds it, without the
    // side effects of the bus protocol. Spaces a device does not have answer nothing/false.
    virtual std::vector<std::string> InspectSpaces() const { return {}; }
    virtual std::optional<uint64_t> InspectRead(const std::string& /*space*/,
                                                uint64_t /*address*/) const {
        return std::nullopt;
    }
    virtual bool InspectWrite(const std::string& /*space*/, uint64_t /*address*/,
                              uint64_t /*value*/) {
        return false;
    }
};

// A register file as a volatile-state object {"0x150": "0x0", ...}, and back; Load refuses
// an index above `maxIndex` or a value above `maxValue` with the key named.
nlohmann::json SaveRegisters(const std::map<uint32_t, uint64_t>& registers);
std::map<uint32_t, uint64_t> LoadRegisters(const ProfileNode& saved, const std::string& key,
                                           uint32_t maxIndex = UINT32_MAX,
                                           uint64_t maxValue = UINT64_MAX);

// A row of a device table: the device's profile section and how to make the device.
struct DeviceEntry {
    const char* section;
    std::unique_ptr<Device> (*make)();
};

// Write `bytes` to `path` atomically and durably: a temporary file of a unique name beside
// it ("<name>.tmp-XXXXXX"), flushed to the disk, renamed over `path`, then the folder flushed
// so the rename itself survives a power loss; the temporary file is removed again when the
// write fails. A reader finds the old file or the new one, never a part of one.
void WriteFileAtomic(const std::filesystem::path& path, const void* bytes, size_t size);
// The same for `size` bytes that are not in memory at once (a memory file copied out through
// a small buffer): `next` gives the piece that starts at the offset reached, never an empty
// one before `size` bytes are written.
using FilePieces = std::function<std::span<const uint8_t>(uint64_t offset)>;
void WriteFileAtomic(const std::filesystem::path& path, uint64_t size, const FilePieces& next);

// The points of an atomic write between which the power can go: the temporary file is on the
// disk, the rename is done, the folder is flushed. An observer (a test's power cut) is told of
// each as it is passed; one observer for the process, none by default.
enum class WritePoint { TemporaryFlushed, Renamed, FolderFlushed };
void SetWritePointObserver(std::function<void(WritePoint)> observer);
// Called by WriteFileAtomic at each point.
void PassWritePoint(WritePoint point);
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);
// A file the user gave (profile, state file): refused (std::runtime_error "<path>: <why>")
// when it is not a regular file or is larger than `maxBytes`, before anything is read, so
// a folder, a FIFO or /dev/zero never blocks or grows memory.
std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, uint64_t maxBytes);
// WriteFileAtomic unless `path` already holds exactly these bytes: a run that changed nothing
// leaves the state folder's files alone. Returns whether it wrote.
bool WriteFileIfChanged(const std::filesystem::path& path, const void* bytes, size_t size);
bool WriteFileIfChanged(const std::filesystem::path& path, uint64_t size, const FilePieces& next);
// Whether `path` is a temporary file of WriteFileAtomic (one left by a run that died).
bool IsTemporaryStateFile(const std::filesystem::path& path);
inline constexpr char kTemporaryMarker[] = ".tmp-";
// Read exactly `out.size()` bytes from the start of `path` into `out` (a file shorter than
// that is an error).
void ReadFileInto(const std::filesystem::path& path, std::span<uint8_t> out);

// An existing file kept open for writes in place (the flash image written through as the chip
// changes). Throws std::system_error naming the file when it cannot be opened or written.
class UpdateFile {
  public:
    explicit UpdateFile(const std::filesystem::path& path);
    ~UpdateFile();
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;
    void WriteAt(uint64_t offset, std::span<const uint8_t> bytes);

  private:
    std::filesystem::path path_;
    intptr_t handle_ = -1;  // descriptor (Linux) or file handle (Windows)
};

}  // namespace board
