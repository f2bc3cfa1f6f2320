/*
 * Serves flash requests that firmware callers raise through SMI commands, with failures injected
 * from the profile. Each handler first passes the power check; read, erase and write then copy a
 * request record out of memory, do the work and store a status byte back into that record. Erase
 * and write work only between a begin and an end command, while reads need neither. The profile
 * settings parsed in Configure decide which blocks fail, lose data or are protected, and per-block
 * counters kept across requests decide when the counted faults strike.
 */
#include "board/flash_services.h"

#include <cstring>

#include <fmt/format.h>

#include "board/board.h"
#include "board/spi_flash.h"

namespace board {
namespace {

// The descriptor gives the host (and the SMM firmware running on it) no write access to
// the ME region.
constexpr uint32_t kMeRegionEnd = 0x700000;
constexpr char kClearNvMarker[] = "ClearNV";

// Rounds down to the start of the block. The mask is correct only while kFlashBlockSize is a power
// of two; with 0x1000-byte blocks, 0x12345 becomes 0x12000.
uint32_t BlockOf(uint32_t address) {
    return address & ~(kFlashBlockSize - 1);
}

// Any address inside a block names that block, so two addresses in one block collapse into a
// single entry. An absent key gives an empty set.
std::set<uint32_t> ParseBlocks(const ProfileNode& section, const char* key) {
    std::set<uint32_t> blocks;
    const auto& list = section.Raw(key);
    std::string path = fmt::format("{}.{}", section.Path(), key);
    if (list.is_null())
        return blocks;
    if (!list.is_array())
        throw ProfileError(fmt::format("profile key '{}' must be an array", path));
    for (const auto& a : list) {
        blocks.insert(
            BlockOf(static_cast<uint32_t>(ProfileNode::ParseUnsigned(a, path, kFlashSize - 1))));
    }
    return blocks;
}

// Array `key` of [a, b] pairs (absent: none), each pair handed to `take` with the key's path;
// `shape` names the pair in the message that refuses another element.
template <class Take>
void ForEachPair(const ProfileNode& section, const char* key, const char* shape, Take take) {
    const auto& list = section.Raw(key);
    const std::string path = section.Path() + "." + key;
    if (!list.is_null() && !list.is_array())
        throw ProfileError(fmt::format("profile key '{}' must be an array", path));
    // Iterating a null JSON value runs zero times, so an absent key falls through here without
    // calling `take`.
    for (const auto& pair : list) {
        if (!pair.is_array() || pair.size() != 2)
            throw ProfileError(fmt::format("profile key '{}': expected {} pairs", path, shape));
        take(pair[0], pair[1], path);
    }
}

// [[block, n], ...]: the n-th request (from 1) that touches the block.
std::map<uint32_t, uint32_t> ParseNthRequests(const ProfileNode& section, const char* key) {
    // When several pairs fall into the same block, the last one wins.
    std::map<uint32_t, uint32_t> nth;
    ForEachPair(
        section, key, "[block, n]",
        [&](const nlohmann::json& address, const nlohmann::json& count, const std::string& path) {
            const auto block = BlockOf(
                static_cast<uint32_t>(ProfileNode::ParseUnsigned(address, path, kFlashSize - 1)));
            const auto n = static_cast<uint32_t>(ProfileNode::ParseUnsigned(count, path, 1000000));
            if (n == 0)
                throw ProfileError(fmt::format("profile key '{}': n counts from 1", path));
            nth[block] = n;
        });
    return nth;
}

// Counts the request against every block it touches; true when one of them is to fail it.
bool FailsThisOnce(const std::map<uint32_t, uint32_t>& nth, std::map<uint32_t, uint32_t>& seen,
                   uint32_t address, uint32_t length) {
    bool fails = false;
    // Starts at the block holding the address, so an unaligned request also counts against its
    // first, partly covered block. The loop does not stop at a match, because the remaining blocks
    // must still be counted.
    for (uint32_t block = BlockOf(address); block < address + length; block += kFlashBlockSize) {
        const uint32_t count = ++seen[block];
        // Equality makes the fault strike once: with n = 2 the first request passes, the second
        // fails and a retry, counted as the third, passes again.
        if (auto it = nth.find(block); it != nth.end() && it->second == count)
            fails = true;
    }
    return fails;
}

}  // namespace

void FlashServices::Configure(const ProfileNode& section) {
    meLocked_ = section.Bool("me_region_locked", true);
    eraseFail_ = ParseBlocks(section, "erase_fail_blocks");
    writeFail_ = ParseBlocks(section, "write_fail_blocks");
    lostWrite_ = ParseBlocks(section, "lost_write_blocks");

    ForEachPair(
        section, "weak_blocks", "[block, writes]",
        [this](const nlohmann::json& address, const nlohmann::json& writes,
               const std::string& path) {
            const uint32_t block = BlockOf(
                static_cast<uint32_t>(ProfileNode::ParseUnsigned(address, path, kFlashSize - 1)));
            weak_[block] = static_cast<uint32_t>(ProfileNode::ParseUnsigned(writes, path, 1000000));
        });
    ForEachPair(
        section, "protected_ranges", "[base, size]",
        [this](const nlohmann::json& start, const nlohmann::json& length, const std::string& path) {
            const uint64_t base = ProfileNode::ParseUnsigned(start, path, kFlashSize - 1);
            // The limit depends on the base, so a range cannot run past the end of the flash.
            const uint64_t size = ProfileNode::ParseUnsigned(length, path, kFlashSize - base);
            protected_.emplace_back(base, size);
        });

    eraseFailOnce_ = ParseNthRequests(section, "erase_fail_once");
    writeFailOnce_ = ParseNthRequests(section, "write_fail_once");
    powerLossAt_ = section.Unsigned("power_loss_at_request", 0);
}

void FlashServices::Attach(Board& board) {
    board_ = &board;
    flash_ = board.Find<SpiFlash>();
    faults_ = board.Faults().Stream("flash_services");
    auto& smi = board.Smi();
    // Begin and end take no request record, so they report no status; their effect shows only in
    // the enable flag and the counters.
    smi.Register(kSmiCommandPort, kSmiFlashBegin, [this](SmiContext&) {
        if (!PowerHolds())
            return;
        ++counts_.begins;
        enabled_ = true;
    });
    smi.Register(kSmiCommandPort, kSmiFlashEnd, [this](SmiContext&) {
        if (!PowerHolds())
            return;
        ++counts_.ends;
        enabled_ = false;
    });
    smi.Register(kSmiCommandPort, kSmiFlashRead, [this](SmiContext& c) {
        Request request;
        if (PowerHolds() && Fetch(c, &request))
            Read(request);
    });
    smi.Register(kSmiCommandPort, kSmiFlashErase, [this](SmiContext& c) {
        Request request;
        if (PowerHolds() && Fetch(c, &request))
            Finish(request, Erase(request));
    });
    smi.Register(kSmiCommandPort, kSmiFlashWrite, [this](SmiContext& c) {
        Request request;
        if (PowerHolds() && Fetch(c, &request))
            Finish(request, Write(request));
    });
}

// Gate for every handler, to be called exactly once per SMI because it advances the request
// number. Begin and end commands count towards that number too.
bool FlashServices::PowerHolds() {
    if (board_->PoweredOff())
        return false;
    // The count is raised before the comparison, so the first request is number 1 and the default
    // of 0 means no power loss. The request that hits the number is itself dropped, without a
    // status.
    if (++requests_ == powerLossAt_) {
        board_->PowerLoss();
        return false;
    }
    return true;
}

// Takes the record's address from the saved register and copies the fields once, so the later
// checks and the transfer work on the same values even if the record in memory changes.
bool FlashServices::Fetch(const SmiContext& context, Request* request) const {
    auto& memory = board_->Memory();
    uint64_t record = context.regs[1];
    // A record SMM cannot reach is ignored: there is nowhere to put a status.
    if (!memory.IsBacked(record, kFlashRequestSize))
        return false;
    *request = Request{record, memory.Read32(record + kFlashRequestBuffer),
                       memory.Read32(record + kFlashRequestFlags),
                       memory.Read32(record + kFlashRequestAddress),
                       memory.Read32(record + kFlashRequestLength)};
    return true;
}

// Runs after the work is done, and it is the single place where failures are counted, so each
// fetched request must reach it exactly once.
void FlashServices::Finish(const Request& request, FlashStatus status) {
    if (status != FlashStatus::Ok)
        ++counts_.failures;
    board_->Memory().Write8(request.record + kFlashRequestStatus, static_cast<uint8_t>(status));
}

// Returns a view of the shared staging buffer, which grows but never shrinks. The view may still
// hold bytes of an earlier transfer, so callers fill it completely, and a later call that grows
// the buffer invalidates it.
std::span<uint8_t> FlashServices::Staged(uint32_t length) {
    if (staging_.size() < length)
        staging_.resize(length);
    return {staging_.data(), length};
}

void FlashServices::Read(const Request& request) {
    ++counts_.reads;
    auto& memory = board_->Memory();
    // The marker comparison includes the terminating zero, so eight bytes must be readable. A
    // buffer that is unreachable or holds something else is still answered with Ok, just not
    // counted.
    if (request.length == 0) {
        // A read of nothing carrying the marker asks the firmware to clear the variable store
        // at the next boot.
        char marker[sizeof kClearNvMarker] = {};
        if (memory.IsBacked(request.buffer, sizeof marker)) {
            memory.Read(request.buffer,
                        std::span(reinterpret_cast<uint8_t*>(marker), sizeof marker));
            if (std::memcmp(marker, kClearNvMarker, sizeof marker) == 0)
                ++counts_.clearNvRequests;
        }
        Finish(request, FlashStatus::Ok);
        return;
    }
    // The sum is taken in 64 bits: address 0xFFFFFFFF with length 1 would wrap to 0 in 32 bits and
    // pass the size check.
    if (request.length > kTransferBufferSize ||
        uint64_t{request.address} + request.length > kFlashSize ||
        !memory.IsBacked(request.buffer, request.length)) {
        Finish(request, FlashStatus::BadRequest);
        return;
    }
    const std::span<uint8_t> bytes = Staged(request.length);
    flash_->Read(request.address, bytes);
    memory.Write(request.buffer, bytes);
    Finish(request, FlashStatus::Ok);
}

// Overlap test on half-open ranges. Against the ME region, which ends at 0x700000, one byte at
// 0x6FFFFF touches it and one byte at 0x700000 does not.
bool FlashServices::Touches(uint32_t address, uint32_t length, uint64_t base, uint64_t size) const {
    return address < base + size && base < uint64_t{address} + length;
}

// A partial overlap is enough, so a request that only grazes a protected range is refused whole.
bool FlashServices::IsProtected(uint32_t address, uint32_t length) const {
    if (meLocked_ && Touches(address, length, 0, kMeRegionEnd))
        return true;
    for (auto [base, size] : protected_) {
        if (Touches(address, length, base, size))
            return true;
    }
    return false;
}

FlashStatus FlashServices::Erase(const Request& request) {
    ++counts_.erases;
    if (!enabled_)
        return FlashStatus::NotEnabled;
    // Erase accepts whole blocks only, which lets the loop below start at the address itself
    // without rounding.
    if (request.length == 0 || request.address % kFlashBlockSize ||
        request.length % kFlashBlockSize ||
        uint64_t{request.address} + request.length > kFlashSize) {
        return FlashStatus::BadRequest;
    }
    if (IsProtected(request.address, request.length))
        return FlashStatus::Protected;
    // Fault draws and per-block counts come after the validity and protection checks, so refused
    // requests neither use up a draw nor advance a counter.
    if (faults_.Fails())
        return FlashStatus::DeviceError;
    if (FailsThisOnce(eraseFailOnce_, erasesSeen_, request.address, request.length))
        return FlashStatus::DeviceError;
    for (uint32_t block = request.address; block < request.address + request.length;
         block += kFlashBlockSize) {
        // The failing block stops the loop midway: blocks before it are already erased, while it
        // and those after it keep their contents.
        if (eraseFail_.count(block))
            return FlashStatus::DeviceError;
        flash_->EraseBlock(block);
    }
    return FlashStatus::Ok;
}

FlashStatus FlashServices::Write(const Request& request) {
    ++counts_.writes;
    if (!enabled_)
        return FlashStatus::NotEnabled;
    auto& memory = board_->Memory();
    if (request.length == 0 || request.length > kTransferBufferSize ||
        uint64_t{request.address} + request.length > kFlashSize ||
        !memory.IsBacked(request.buffer, request.length)) {
        return FlashStatus::BadRequest;
    }
    if (IsProtected(request.address, request.length))
        return FlashStatus::Protected;
    if (faults_.Fails())
        return FlashStatus::DeviceError;
    if (FailsThisOnce(writeFailOnce_, writesSeen_, request.address, request.length))
        return FlashStatus::DeviceError;
    uint32_t end = request.address + request.length;
    // Unlike erase, every block is checked before anything is programmed, so a write that hits a
    // failing block changes no cells.
    for (uint32_t block = BlockOf(request.address); block < end; block += kFlashBlockSize) {
        if (writeFail_.count(block))
            return FlashStatus::DeviceError;
    }
    const std::span<uint8_t> data = Staged(request.length);
    memory.Read(request.buffer, data);
    // Program block by block: a lost or weak block keeps its old cells.
    for (uint32_t at = request.address; at < end;) {
        uint32_t block = BlockOf(at);
        uint32_t pieceEnd = std::min(end, block + kFlashBlockSize);
        // A piece that does not hold is skipped silently and the request still reports Ok, so the
        // caller can notice the loss only by reading back.
        bool holds = !lostWrite_.count(block);
        if (auto weak = weak_.find(block); weak != weak_.end()) {
            // A weak block with the number 3 drops its first two writes and keeps the third and
            // later ones. A block also listed as lost never reaches the increment.
            holds = holds && ++weakWrites_[block] >= weak->second;
        }
        if (holds) {
            flash_->Program(at, data.subspan(at - request.address, pieceEnd - at));
        }
        at = pieceEnd;
    }
    return FlashStatus::Ok;
}

}  // namespace board
