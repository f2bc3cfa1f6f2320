#include "update_summary.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "byte_order/little_endian.h"
#include "flash_layout.h"
#include "progress_record.h"
#include "updated_parts.h"

namespace tools {
namespace {

std::string Cell(const std::optional<uint64_t>& value) {
    return value ? fmt::format("{}", *value) : std::string("-");
}

bool Shown(const PartCounts& p) {
    return p.blocks != 0 || p.writeRequests != 0 || p.erased != 0;
}

nlohmann::ordered_json Value(const std::optional<uint64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

std::optional<uint64_t> PartCounts::Compared() const {
    return unchanged ? std::optional<uint64_t>(*unchanged + Written()) : std::nullopt;
}

nlohmann::ordered_json PartCounts::Json() const {
    return {{"name", name},
            {"blocks", blocks},
            {"compared", Value(Compared())},
            {"unchanged", Value(unchanged)},
            {"erased", erased},
            {"written", Written()},
            {"retried", retried},
            {"extra", extra},
            {"verified", Value(verified)}};
}

UpdateTally::UpdateTally(uint32_t flags, const uint8_t* capsuleImage) {
    // One row per name, in address order; a part the flags do not select keeps 0 blocks and
    // shows only when it is written all the same.
    for (const UpdatedPart& part : UpdatedParts()) {
        PartCounts* row = PartAt(part.offset, part.length);
        if (row == nullptr) {
            parts_.emplace_back(std::string(part.name));
            row = &parts_.back();
        }
        if (part.Selected(flags, capsuleImage))
            row->blocks += fwplugin::BlockCount(part.length);
    }
}

PartCounts* UpdateTally::PartAt(uint32_t address, uint32_t length) {
    const UpdatedPart* part = UpdatedPartAt(address, length);
    if (part == nullptr)
        return nullptr;
    auto it = std::find_if(parts_.begin(), parts_.end(),
                           [&](const PartCounts& p) { return p.name == part->name; });
    return it == parts_.end() ? nullptr : &*it;
}

void UpdateTally::OnRecord(const uint8_t* record, uint32_t count) {
    namespace pr = ProgressRecord;
    const bool same = haveLast_ && std::memcmp(last_, record, pr::kSize) == 0;
    const uint32_t address = le::Get32(record + pr::kFlashAddressOffset);
    const uint32_t length = le::Get32(record + pr::kLengthOffset);
    const uint8_t command = record[pr::kCommandOffset];
    const uint32_t block = address & ~(fwplugin::kFlashBlockSize - 1);
    PartCounts* part = pr::Addressed(command) ? PartAt(address, length) : nullptr;
    // The plug-in adds 1 to the counter before it repeats a block that read back wrong, and
    // after a write the validation did not count.
    if (haveLast_ && count > lastCount_ && part != nullptr) {
        if (block == lastWrittenBlock_)
            part->retried += count - lastCount_;
        else if (PartCounts* written = PartAt(lastWrittenBlock_, fwplugin::kFlashBlockSize))
            written->extra += count - lastCount_;
    }
    if (same && count <= lastCount_) {
        // A repeated record: the counter dropped without a request, for a block or a whole
        // region found equal.
        skipped_ += lastCount_ - count;
    } else if (part != nullptr && command == pr::kErase) {
        ++part->erased;
    } else if (part != nullptr && command == pr::kWrite) {
        ++part->writeRequests;
        lastWrittenBlock_ = block;
        for (uint64_t at = block; at < uint64_t{address} + length; at += fwplugin::kFlashBlockSize)
            writtenBlocks_.insert(static_cast<uint32_t>(at));
    }
    std::memcpy(last_, record, pr::kSize);
    haveLast_ = true;
    lastCount_ = count;
}

void UpdateTally::Finish(bool completed, uint32_t validatedBlocks) {
    completed_ = completed;
    validated_ = validatedBlocks;
    if (!completed)
        return;
    // Every block of a part an update completed was skipped or written.
    for (PartCounts& p : parts_) p.unchanged = p.blocks - std::min(p.blocks, p.Written());
}

void UpdateTally::SetVerified(uint32_t address, uint64_t equalBlocks) {
    if (PartCounts* part = PartAt(address, fwplugin::kFlashBlockSize))
        part->verified = part->verified.value_or(0) + equalBlocks;
}

PartCounts UpdateTally::Total() const {
    PartCounts total("total");
    total.blocks = validated_;
    total.unchanged = completed_ ? 0 : skipped_;
    for (const PartCounts& p : parts_) {
        if (completed_)
            *total.unchanged += p.unchanged.value_or(0);
        total.erased += p.erased;
        total.writeRequests += p.writeRequests;
        total.retried += p.retried;
        total.extra += p.extra;
        if (p.verified)
            total.verified = total.verified.value_or(0) + *p.verified;
    }
    return total;
}

nlohmann::ordered_json UpdateTally::Json() const {
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const PartCounts& p : parts_) {
        if (Shown(p))
            regions.push_back(p.Json());
    }
    const PartCounts total = Total();
    nlohmann::ordered_json totalJson = total.Json();
    totalJson.erase("name");
    totalJson["not_reached"] = total.blocks - std::min<uint64_t>(total.blocks, *total.Compared());
    return {{"regions", regions}, {"total", totalJson}};
}

std::string UpdateTally::Table() const {
    constexpr const char* kRow = "{:<28} {:>6} {:>8} {:>9} {:>6} {:>7} {:>7} {:>8}\n";
    std::string out = fmt::format(kRow, "region", "blocks", "compared", "unchanged", "erased",
                                  "written", "retried", "verified");
    const auto line = [&](const PartCounts& p) {
        return fmt::format(kRow, p.name, p.blocks, Cell(p.Compared()), Cell(p.unchanged), p.erased,
                           p.Written(), p.retried, Cell(p.verified));
    };
    for (const PartCounts& p : parts_) {
        if (Shown(p))
            out += line(p);
    }
    const PartCounts total = Total();
    out += line(total);
    if (total.blocks > *total.Compared()) {
        out += fmt::format(
            "{} blocks not reached; the unchanged blocks are counted in the total "
            "only\n",
            total.blocks - *total.Compared());
    }
    if (total.extra != 0) {
        out += fmt::format(
            "{} extra write requests: the SICF records staged in the area's last "
            "block before its first block is erased\n",
            total.extra);
    }
    return out;
}

}  // namespace tools
