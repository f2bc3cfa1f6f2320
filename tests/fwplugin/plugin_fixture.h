// The plug-in as the flashing tool loads it: a fresh copy of the library per test (its
// process-wide state starts over), on a fresh simulated board.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/capsule_builder.h"
#include "board_fixture.h"
#include "byte_order/little_endian.h"

namespace testing_support {

// What the tool's callback receives: every record, with the block counter at that moment.
struct ProgressReport {
    std::array<uint8_t, 17> record;
    uint32_t blockCount;
    uint8_t Command() const { return record[16]; }
    uint32_t Address() const { return le::Get32(record, 4); }
};

// The reports collected since the last PluginTest::CollectProgress, and the callback value
// that collects them.
std::vector<ProgressReport>& ProgressReports();
uintptr_t ProgressCollector();

class PluginTest : public BoardTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A new board from `overlay` and a freshly loaded plug-in, as a new tool process sees it.
    board::Board& Restart(const nlohmann::json& overlay = nullptr);

    uint32_t CheckImage(std::vector<uint8_t>& capsule, uint32_t flags, uintptr_t callback = 0);
    uint32_t Update(std::vector<uint8_t>& capsule, uint32_t flags, uintptr_t callback = 0);
    uint32_t GetImage(uint8_t* buffer, uint32_t* size);
    uint32_t PreCheck(uint32_t type, uint32_t* answer);
    uint32_t SwVersion();

    uint32_t& CallerId();
    uint32_t& BlockCount();
    std::string Message();
    void* Data(const char* name);

    // The running firmware of the board, and a capsule of it with `request` applied.
    std::vector<uint8_t> FlashContents();
    std::vector<uint8_t> MakeCapsule(const board::CapsuleRequest& request = {});
    // The key the board's firmware checks capsules with.
    const board::CapsuleKey& Key();

    // SMIs raised on port 0xB2 with command `value`.
    std::vector<board::Access> Smis(uint8_t value);
    // Values written to `port`, in order.
    std::vector<uint8_t> PortWrites(uint16_t port);

    static std::string LibraryPath();

    // Start collecting progress reports afresh, with the counter of the plug-in now loaded.
    void CollectProgress();

    // Validation of a copy, then the update of `capsule` with the same flags and the
    // collecting callback, as the tool runs them; the log and the reports hold the update's
    // alone, validatedCount_ the validation's block count.
    uint32_t ValidateAndUpdate(std::vector<uint8_t>& capsule, uint32_t flags);
    uint32_t validatedCount_ = 0;

    uint8_t Cmos(uint8_t index);

  private:
    void Load();
    void Unload();
    void* library_ = nullptr;
};

}  // namespace testing_support
