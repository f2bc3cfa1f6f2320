#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "board/acpi_tables.h"
#include "board/board.h"
#include "board/capsule.h"
#include "board/flash_image.h"
#include "board/secure_flash_services.h"
#include "board/spi_flash.h"
#include "byte_order/little_endian.h"

namespace board {
namespace {

// Capsule load request: chunk address (64-bit), offset, size, status.
constexpr uint32_t kLoadRecordSize = 17;
// The fields are packed: 8 + 4 + 4 + 1 bytes make the 17 of the record.
constexpr uint32_t kLoadChunkAddress = 0;
constexpr uint32_t kLoadOffset = 8;
constexpr uint32_t kLoadSize = 12;
constexpr uint32_t kLoadStatus = 16;
constexpr uint32_t kMaxChunk = 0x10000;
constexpr uint8_t kLoadAccepted = 0;
constexpr uint8_t kLoadRefused = 1;

// Capsule verify request: mode, the constant 7, image size at 21, result at 29.
constexpr uint32_t kVerifyRecordSize = 34;
constexpr uint32_t kVerifyMode = 0;
constexpr uint32_t kVerifyConstant = 1;
constexpr uint32_t kVerifyConstantValue = 7;
constexpr uint32_t kVerifySize = 21;
constexpr uint32_t kVerifyResult = 29;

constexpr uint32_t kPolicyBufferSize = 512;

// SMRAM keeps room for one capsule.
constexpr uint64_t kCapsuleCapacity = kCapsuleImageSize;

// What the firmware keeps of the running flash when it applies a capsule: the ME region
// (not the host's to write), the variable store and the "SICF" area of the board's records.
constexpr uint32_t kBiosRegionStart = 0x700000;
constexpr uint32_t kNvramStart = 0x1000000;
constexpr uint32_t kNvramEnd = 0x1060000;
// Half-open ranges, start included and end excluded, at the same offsets in the old and the new
// image.
constexpr std::pair<uint32_t, uint32_t> kKeptOnApply[] = {
    {0, kBiosRegionStart},
    {kNvramStart, kNvramEnd},
    {kSicfAreaOffset, kSicfAreaOffset + kSicfAreaSize}};

// The board's "BSA_" record (tag, length, data) of the running flash goes into the new image
// when the new build has the record at its place with the same tag and length.
void CarryBsaRecord(const std::vector<uint8_t>& running, std::vector<uint8_t>& next) {
    const uint8_t* from = running.data() + kBsaRecordAddress;
    uint8_t* to = next.data() + kBsaRecordAddress;
    const uint32_t length = le::Get32(from + 4);
    if (std::memcmp(from, "BSA_", 4) == 0 && std::memcmp(from, to, 8) == 0 &&
        length == kBsaDataLength)
        std::copy(from + 8, from + 8 + length, to + 8);
}

// regs[2] is the high half: with 1 there and 0x1000 in regs[1] the address is 0x100001000.
uint64_t RequestAddress(const SmiRegisters& regs) {
    return uint64_t{regs[2]} << 32 | regs[1];
}

}  // namespace

void SecureFlashServices::Configure(const ProfileNode& section) {
    asfh_ = section.Bool("asfh", true);
    // The upper limit keeps the whole reserved area inside the physical address space.
    base_ = section.Unsigned("reserved_base", kDefaultSecureFlashBase,
                             kPhysicalSpace - kSecureFlashReservedSize);
    if (base_ % kPageSize) {
        throw ProfileError(
            fmt::format("profile key '{}.reserved_base': not page-aligned", section.Path()));
    }
    // Without this key policy_ keeps the value it already has.
    const auto& policy = section.Raw("policy");
    if (!policy.is_null()) {
        if (!policy.is_array() || policy.size() != 2) {
            throw ProfileError(
                fmt::format("profile key '{}.policy': expected [byte0, byte1]", section.Path()));
        }
        for (int i = 0; i < 2; ++i) {
            policy_[i] = static_cast<uint8_t>(
                ProfileNode::ParseUnsigned(policy[i], section.Path() + ".policy", 0xFF));
        }
    }
    const auto& refuse = section.Raw("refuse_chunks");
    if (!refuse.is_null() && !refuse.is_array()) {
        throw ProfileError(
            fmt::format("profile key '{}.refuse_chunks' must be an array", section.Path()));
    }
    // Entries are chunk indexes, not offsets: Load divides the offset by 64 KiB, so 3 refuses
    // chunks that start at 0x30000 to 0x3FFFF. A null value loops zero times.
    for (const auto& n : refuse) {
        refuseChunks_.insert(
            ProfileNode::ParseUnsigned(n, section.Path() + ".refuse_chunks", 0xFFFF));
    }
    refuseVerify_ = section.Bool("refuse_verify", false);
    key_ = CapsuleKeyOf(section);
}

void SecureFlashServices::Attach(Board& board) {
    board_ = &board;
    if (asfh_) {
        // "ASFH": eight 32-bit addresses; the first two are not used by the services.
        const uint64_t buffers[8] = {0,
                                     0,
                                     base_ + kTransferBufferOffset,
                                     base_ + kFlashRequestOffset,
                                     base_ + kPolicyBufferOffset,
                                     base_ + kLoadRequestOffset,
                                     base_ + kChunkBufferOffset,
                                     base_ + kVerifyRequestOffset};
        PublishBufferRecord(board, "ASFH", base_, kSecureFlashReservedSize,
                            "secure-flash reserved memory", base_ + kAsfhRecordOffset, buffers);
    }
    auto& smi = board.Smi();
    smi.Register(kSmiCommandPort, kSmiSecureFlashPolicy,
                 [this](SmiContext& c) { Policy(RequestAddress(c.regs)); });
    smi.Register(kSmiCommandPort, kSmiCapsuleLoad,
                 [this](SmiContext& c) { Load(RequestAddress(c.regs)); });
    smi.Register(kSmiCommandPort, kSmiCapsuleVerify,
                 [this](SmiContext& c) { Verify(RequestAddress(c.regs)); });
}

std::optional<uint64_t> SecureFlashServices::RecordAddress() const {
    if (!asfh_)
        return std::nullopt;
    return base_ + kAsfhRecordOffset;
}

// The full 512 bytes must be backed although only the first two are written.
void SecureFlashServices::Policy(uint64_t buffer) {
    auto& memory = board_->Memory();
    // SMM refuses buffers it cannot reach; the caller then reads its own cleared bytes.
    if (!memory.IsBacked(buffer, kPolicyBufferSize))
        return;
    memory.Write8(buffer, policy_[0]);
    memory.Write8(buffer + 1, policy_[1]);
}

void SecureFlashServices::Load(uint64_t record) {
    auto& memory = board_->Memory();
    if (!memory.IsBacked(record, kLoadRecordSize))
        return;
    uint64_t chunk = memory.Read64(record + kLoadChunkAddress);
    uint32_t offset = memory.Read32(record + kLoadOffset);
    uint32_t size = memory.Read32(record + kLoadSize);
    auto refuse = [&] { memory.Write8(record + kLoadStatus, kLoadRefused); };
    // Chunks come in order; a chunk at offset 0 starts a new capsule, a later one must
    // continue (or repeat) what was loaded.
    if (size == 0 || size > kMaxChunk || uint64_t{offset} + size > kCapsuleCapacity ||
        (offset != 0 && offset > loaded_) || !memory.IsBacked(chunk, size) ||
        refuseChunks_.count(offset / kMaxChunk)) {
        refuse();
        return;
    }
    if (offset == 0) {
        // A new capsule replaces the pending one: the bytes it had need not be read.
        unreadPending_.clear();
        loaded_ = 0;
        pendingChanged_ = pendingChanged_ || updatePending_;
        updatePending_ = false;
    }
    // A chunk that continues the pending capsule goes on from its bytes.
    MemoryFile& capsule = Capsule();
    chunkBytes_.resize(kMaxChunk);
    const std::span<uint8_t> bytes(chunkBytes_.data(), size);
    memory.Read(chunk, bytes);
    capsule.Write(offset, bytes);
    loaded_ = std::max<uint64_t>(loaded_, uint64_t{offset} + size);
    verifiedSize_ = 0;
    memory.Write8(record + kLoadStatus, kLoadAccepted);
}

void SecureFlashServices::Verify(uint64_t record) {
    auto& memory = board_->Memory();
    if (!memory.IsBacked(record, kVerifyRecordSize))
        return;
    uint8_t mode = memory.Read8(record + kVerifyMode);
    uint32_t constant = memory.Read32(record + kVerifyConstant);
    uint32_t size = memory.Read32(record + kVerifySize);
    VerifyStatus status = VerifyStatus::Accepted;
    if ((mode != 2 && mode != 4) || constant != kVerifyConstantValue) {
        status = VerifyStatus::BadRequest;
    } else if (size == 0 || size > loaded_) {
        status = VerifyStatus::Incomplete;
    } else if (size != verifiedSize_) {
        // SMRAM's copy cannot change behind the firmware's back: a capsule verified before,
        // with no chunk loaded since, is not hashed again.
        const MemoryFile& capsule = Capsule();
        const auto read = [&capsule](uint64_t at, std::span<uint8_t> out) {
            capsule.Read(at, out);
        };
        switch (CheckCapsule(size, read, key_)) {
            case CapsuleVerdict::Accepted:
                verifiedSize_ = size;
                break;
            case CapsuleVerdict::Malformed:
                status = VerifyStatus::Malformed;
                break;
            case CapsuleVerdict::NoIntegrity:
                status = VerifyStatus::NoIntegrity;
                break;
            case CapsuleVerdict::DigestMismatch:
                status = VerifyStatus::DigestMismatch;
                break;
        }
    }
    if (status == VerifyStatus::Accepted && refuseVerify_)
        status = VerifyStatus::Refused;
    pendingChanged_ = pendingChanged_ || updatePending_ || status == VerifyStatus::Accepted;
    updatePending_ = status == VerifyStatus::Accepted;
    memory.Write8(record + kVerifyResult, static_cast<uint8_t>(status));
}

void SecureFlashServices::LoadState(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / kPendingCapsuleFile;
    if (!std::filesystem::exists(path))
        return;
    const uint64_t size = std::filesystem::file_size(path);
    if (size != kCapsuleCapacity) {
        throw std::runtime_error(fmt::format("{}: {} bytes, a capsule has 0x{:X}", path.string(),
                                             size, kCapsuleCapacity));
    }
    capsule_.reset();
    unreadPending_ = path;
    loaded_ = kCapsuleCapacity;
    updatePending_ = true;
    pendingChanged_ = false;
}

MemoryFile& SecureFlashServices::Capsule() const {
    if (!capsule_)
        capsule_ = std::make_unique<MemoryFile>("secure-flash-capsule", kCapsuleCapacity);
    if (!unreadPending_.empty()) {
        const uint64_t size = std::filesystem::file_size(unreadPending_);
        if (size != kCapsuleCapacity) {
            throw std::runtime_error(fmt::format("{}: {} bytes, a capsule has 0x{:X}",
                                                 unreadPending_.string(), size,
                                                 kCapsuleCapacity));
        }
        capsule_->LoadFrom(unreadPending_, kCapsuleCapacity);
        unreadPending_.clear();
    }
    return *capsule_;
}

std::vector<uint8_t> SecureFlashServices::LoadedCapsule() const {
    std::vector<uint8_t> bytes(kCapsuleCapacity);
    Capsule().Read(0, bytes);
    return bytes;
}

void SecureFlashServices::SaveState(const std::filesystem::path& dir) const {
    if (!pendingChanged_)
        return;
    const std::filesystem::path path = dir / kPendingCapsuleFile;
    // Copied out of SMRAM by descriptor, and left alone when the folder holds it already (a
    // second update of the same capsule).
    if (updatePending_) {
        Capsule().SaveTo(path);
    } else {
        std::filesystem::remove(path);
    }
}

void SecureFlashServices::PowerCycle() {
    if (!updatePending_)
        return;
    updatePending_ = false;
    pendingChanged_ = true;
    auto* flash = board_->Find<SpiFlash>();
    const std::vector<uint8_t> capsule = LoadedCapsule();
    if (flash == nullptr || CheckCapsule(capsule, key_) != CapsuleVerdict::Accepted)
        return;
    const uint32_t imageOffset = le::Get16(capsule, kCapsuleImageOffsetOffset);
    std::vector<uint8_t> image = flash->ReadAll();
    const uint8_t* update = capsule.data() + imageOffset;
    std::vector<uint8_t> next(update, update + kFlashSize);
    for (auto [from, to] : kKeptOnApply)
        std::copy(image.begin() + from, image.begin() + to, next.begin() + from);
    CarryBsaRecord(image, next);
    flash->Replace(next);
}

}  // namespace board
