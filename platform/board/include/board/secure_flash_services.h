// The firmware's secure-flash services in SMM (software SMIs on port 0xB2):
//   0x1E  policy query: fills the policy buffer; bytes 0 and 1 non-zero mean available
//   0x1D  capsule load: one chunk of the capsule, reassembled in SMRAM by offset
//   0x1F  capsule verification: accepts a complete capsule of this board whose digest holds
// The record addresses arrive in register words 1 (low) and 2 (high). A capsule accepted by
// 0x1F is kept (in the state folder as pending_capsule.bin, as firmware keeps a capsule
// across the reset it asks for) and applied at the next power cycle. The buffers the
// firmware offers live in reserved RAM and are published by the "ASFH" record; the services
// honour records at any address, so a tool that allocates its own buffers works too.
//
//   "secure_flash": { "asfh": true, "reserved_base": "0x6F000000", "policy": [1, 1],
//                     "refuse_chunks": [12], "refuse_verify": false,
//                     "capsule_key": "<32 bytes in hexadecimal>" }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "board/capsule.h"
#include "board/device.h"
#include "board/memory_file.h"

namespace board {

class Board;

// Offsets in the reserved RAM of the secure-flash services.
inline constexpr uint64_t kAsfhRecordOffset = 0x0;
inline constexpr uint64_t kFlashRequestOffset = 0x1000;
inline constexpr uint64_t kPolicyBufferOffset = 0x2000;
inline constexpr uint64_t kLoadRequestOffset = 0x3000;
inline constexpr uint64_t kVerifyRequestOffset = 0x4000;
inline constexpr uint64_t kChunkBufferOffset = 0x10000;
inline constexpr uint64_t kTransferBufferOffset = 0x20000;
inline constexpr uint64_t kSecureFlashReservedSize = 0x40000;
inline constexpr uint64_t kDefaultSecureFlashBase = 0x6F000000;

inline constexpr uint8_t kSmiCapsuleLoad = 0x1D;
inline constexpr uint8_t kSmiSecureFlashPolicy = 0x1E;
inline constexpr uint8_t kSmiCapsuleVerify = 0x1F;

// Verify request byte 29 after a refusal (0 means accepted).
enum class VerifyStatus : uint8_t {
    Accepted = 0,
    BadRequest = 1,  // mode other than 2 or 4, or the constant 7 missing
    Incomplete = 2,  // not every byte of the stated size was loaded
    Malformed = 3,   // not a capsule of this board
    NoIntegrity = 4,
    DigestMismatch = 5,
    Refused = 6,  // refused by the refuse_verify knob
};

class SecureFlashServices : public Device {
  public:
    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    void LoadState(const std::filesystem::path& dir) override;
    void SaveState(const std::filesystem::path& dir) const override;
    // Applies the pending capsule, verified again, to the flash: every region the host may
    // write but the variable store, with the board's own "SICF" area and "BSA_" record kept.
    void PowerCycle() override;

    // Physical address of the "ASFH" record; none when the knob hides it.
    std::optional<uint64_t> RecordAddress() const;
    uint64_t ReservedBase() const { return base_; }
    // The key capsules for this board are signed with.
    const CapsuleKey& Key() const { return key_; }

    // The capsule as reassembled from the loaded chunks, and the length loaded so far.
    std::vector<uint8_t> LoadedCapsule() const;
    uint64_t LoadedLength() const { return loaded_; }
    // Set when a capsule was accepted by 0x1F: the firmware applies it at the next reset.
    bool UpdatePending() const { return updatePending_; }

    static constexpr const char* kPendingCapsuleFile = "pending_capsule.bin";

  private:
    void Policy(uint64_t buffer);
    void Load(uint64_t record);
    void Verify(uint64_t record);
    // capsule_, read from the state folder's pending capsule first if it was not yet.
    MemoryFile& Capsule() const;

    Board* board_ = nullptr;
    bool asfh_ = true;
    uint64_t base_ = kDefaultSecureFlashBase;
    uint8_t policy_[2] = {1, 1};
    std::set<uint64_t> refuseChunks_;
    bool refuseVerify_ = false;
    CapsuleKey key_;

    // A pending capsule of the state folder is read only when something needs its bytes:
    // most runs (a read, a validation that loads a new capsule) never do. The firmware keeps
    // the capsule in SMRAM, outside the memory of the program that flashes: here a memory
    // file the board reads and writes through system calls, never mapped, so it is not part
    // of the tool's resident memory either.
    mutable std::unique_ptr<MemoryFile> capsule_;
    mutable std::filesystem::path unreadPending_;
    uint64_t loaded_ = 0;
    // A chunk on its way from the chunk buffer into the capsule, kept from chunk to chunk.
    std::vector<uint8_t> chunkBytes_;
    // The size 0x1F last accepted the loaded bytes for (0: none since the last chunk).
    uint64_t verifiedSize_ = 0;
    bool updatePending_ = false;
    // The state folder's pending capsule differs from updatePending_ / capsule_.
    bool pendingChanged_ = false;
};

}  // namespace board
