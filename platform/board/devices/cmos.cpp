#include "board/cmos.h"

#include <fmt/format.h>

#include "board/board.h"

namespace board {
namespace {

constexpr uint8_t kIndexMask = 0x7F;  // bit 7: NMI disable
// RTC status registers A to D after a power-on with a good battery.
constexpr uint8_t RTC_REG_A = 0x0A;  // RTC status register A
constexpr std::array<uint8_t, 4> kRtcStatusDefaults{0x26, 0x02, 0x00, 0x80};

}  // namespace

void Cmos::Configure(const ProfileNode& section) {
    for (size_t i = 0; i < kRtcStatusDefaults.size(); ++i)
        bytes_[RTC_REG_A + i] = kRtcStatusDefaults[i];
    ProfileNode initial = section.Child("bytes");
    for (const std::string& key : initial.Keys()) {
        std::string path = fmt::format("{}.{}", initial.Path(), key);
        auto index = ProfileNode::ParseUnsigned(nlohmann::json(key), path, kSize - 1);
        bytes_[index] =
            static_cast<uint8_t>(ProfileNode::ParseUnsigned(initial.Raw(key), path, 0xFF));
    }
}

void Cmos::Attach(Board& board) {
    board.Ports().Claim(kIndexPort, kDataPort, this, "CMOS");
}

void Cmos::LoadState(const std::filesystem::path& dir) {
    auto path = dir / kStateFile;
    if (!std::filesystem::exists(path))
        return;
    auto bytes = ReadInputFile(path, kSize);
    if (bytes.size() != kSize) {
        throw std::runtime_error(
            fmt::format("{}: {} bytes, CMOS has {}", path.string(), bytes.size(), kSize));
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

void Cmos::SaveState(const std::filesystem::path& dir) const {
    WriteFileIfChanged(dir / kStateFile, bytes_.data(), bytes_.size());
}

std::span<const StateField> Cmos::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&Cmos::index_>("index", kIndexMask, Missing::Zero),
    };
    return kFields;
}

std::optional<uint64_t> Cmos::InspectRead(const std::string& space, uint64_t address) const {
    if (space != kInspectSpace || address >= kSize)
        return std::nullopt;
    return bytes_[address];
}

// Changes the byte directly and leaves index_ alone, so the running software's selection survives.
// A value above 0xFF is refused, not cut to a byte.
bool Cmos::InspectWrite(const std::string& space, uint64_t address, uint64_t value) {
    if (space != kInspectSpace || address >= kSize || value > 0xFF)
        return false;
    bytes_[address] = static_cast<uint8_t>(value);
    return true;
}

uint32_t Cmos::PortRead(uint16_t port, uint32_t) {
    // The index register is write-only on this chipset's RTC.
    if (port == kIndexPort)
        return 0xFF;
    return bytes_[index_];
}

void Cmos::PortWrite(uint16_t port, uint32_t value, uint32_t, const SmiRegisters&) {
    if (port == kIndexPort) {
        // Writing 0x8F selects byte 0x0F, because bit 7 is not part of the index. The index does
        // not advance after a data access.
        index_ = static_cast<uint8_t>(value) & kIndexMask;
    } else {
        bytes_[index_] = static_cast<uint8_t>(value);
    }
}

}  // namespace board
