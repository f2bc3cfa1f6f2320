// The running firmware's board identity record ("$BOOTEFI$") and the checks that the
// firmware now on the board is this board's before anything is flashed.
#pragma once

#include <array>
#include <cstdint>

namespace fwplugin {

inline constexpr uint32_t kBoardIdRecordSize = 157;

namespace BoardIdRecord {
inline constexpr char kTag[] = "$BOOTEFI$";
inline constexpr uint32_t kTagLength = 9;
inline constexpr uint32_t kIdentityByteOffset = 11;
inline constexpr uint32_t kModelOffset = 14;
inline constexpr uint32_t kMakerOffset = 74;
inline constexpr uint32_t kBoardCodeOffset = 106;
inline constexpr uint32_t kBoardCodeLength = 5;
}  // namespace BoardIdRecord

// This board's identity, compiled in (the informational exports are the tool's copies).
inline constexpr char kBoardCode[] = "Q2718";
inline constexpr char kBoardModel[] = "Norvik-Q880-BUILDER-NETX";
inline constexpr char kBoardMaker[] = "KELT";

// The record's fields the identity checks compare, in the order they are checked. A text
// compares as a whole string: its terminator is part of the comparison; the board code is
// five bytes with no terminator.
struct BoardIdCheck {
    uint32_t offset;
    const char* expected;
    bool terminated;
    uint32_t failure;  // result when the field differs
};
extern const std::array<BoardIdCheck, 3> kBoardIdChecks;

using BoardIdBytes = std::array<uint8_t, kBoardIdRecordSize>;

// Find the record in the upper 16 MiB of the flash and copy it: 0, kNoIdentityRecord, or
// kDriverShell when the flash cannot be mapped.
uint32_t ReadBoardIdRecord(BoardIdBytes* record);

// Find the record the same way in the upper 16 MiB of a flash image (the capsule's):
// 0 or kNoIdentityRecord.
uint32_t FindBoardIdRecord(const volatile uint8_t* upperHalf, BoardIdBytes* record);

// Whether the record names this board's code (the only check of the image read).
bool HasBoardCode(const BoardIdBytes& record);

// The identity checks in order, skipped entirely with the flag that says so; the partial-update
// volume check reads the flash window. 0 or the code of the first failing check.
uint32_t CheckBoardIdentity(const BoardIdBytes& record, uint32_t flags);

// The checks of the record's own fields (board code, model, maker, identity byte), which
// apply to a capsule's record as to the running firmware's: 0 or the first failing code.
uint32_t CheckBoardIdFields(const BoardIdBytes& record);

}  // namespace fwplugin
