// The board's 32 MiB SPI NOR flash. Erasing a 4 KiB block sets it to 0xFF; programming can
// only clear bits, so programming over data that was not erased shows the AND of both. The
// storage is a memory file that also backs the chipset's memory-mapped view of the upper
// 16 MiB at 0xFF000000, so a block programmed here is visible through every mapping at once.
//
// "NVRAM" and "NVRAM_BACKUP" hold the flash side of the board's variable store (board/
// variable_store.h, which is the truth): the image is generated with the variables of the
// moment, and every change of a variable is written into the chip when the chip is in use.
//
// The chip is non-volatile per operation: once a state folder is loaded, every erase,
// program or replace also goes straight into the folder's flash.bin (written whole, once,
// at the first change of a folder that has none), so a run that is killed or loses power
// leaves exactly what was programmed so far.
//
//   "flash": { "image": { "board_code": "Q2718", "model": "...", "maker": "KELT",
//                         "identity_byte": 0, "me_version": "16.1.38.2675",
//                         "me_manifest": true, "anchor_address": "0x1FE0000" | "none",
//                         "record_address": "0x...", "broken_volumes": ["FV_MAIN"],
//                         "sicf_record": true, "sicf_overrun": false, "bsa_overrun": false,
//                         "major_version": "99", "minor_version": "10", ... } }
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "board/device.h"
#include "board/flash_image.h"
#include "board/physical_memory.h"

namespace board {

class SpiFlash : public Device {
  public:
    static constexpr const char* kStateFile = "flash.bin";

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    void LoadState(const std::filesystem::path& dir) override;
    void SaveState(const std::filesystem::path& dir) const override;

    // The profile's image settings with the board's variables, whose non-volatile ones are
    // the store "NVRAM" and "NVRAM_BACKUP" hold.
    FlashImageSettings ImageSettings() const;
    MemoryFile& Storage() { return *storage_; }

    // Array reads and the two NOR operations. Addresses are flash addresses; callers keep
    // within the chip (out-of-range requests throw std::out_of_range).
    void Read(uint32_t address, std::span<uint8_t> out) const;
    std::vector<uint8_t> Read(uint32_t address, uint32_t length) const;
    std::vector<uint8_t> ReadAll() const { return Read(0, kFlashSize); }
    void EraseBlock(uint32_t address);  // the 4 KiB block holding `address`
    void Program(uint32_t address, std::span<const uint8_t> data);
    // Replace the whole contents (a flash programmer on the bench).
    void Replace(std::span<const uint8_t> image);

    // True once an erase, program or replace changed the contents since they were made or
    // loaded; SaveState writes the chip only then.
    bool Changed() const { return changed_; }

    ~SpiFlash() override;

  private:
    static void CheckRange(uint64_t address, uint64_t length);
    // The firmware keeps the flash side of the variable store in step with the variables:
    // "NVRAM" and "NVRAM_BACKUP" are rewritten, block by block where they differ, when a
    // variable changes and when the board starts from a chip that holds another store.
    void WriteVariableStore();
    // Writes [address, address + length) of the chip through to the state file.
    void Persist(uint32_t address, uint32_t length);

    FlashImageSettings settings_;
    const VariableStore* variables_ = nullptr;
    std::shared_ptr<MemoryFile> storage_;
    bool changed_ = false;
    std::filesystem::path stateFile_;          // flash.bin of the loaded folder; empty without one
    std::unique_ptr<UpdateFile> stateWriter_;  // open on stateFile_ once the chip changed
};

}  // namespace board
