#include "board/board.h"

#include <fmt/format.h>

namespace board {
namespace {

std::unique_ptr<Board>& Installed() {
    static std::unique_ptr<Board> board;
    return board;
}

}  // namespace

Board::Board(const Profile& profile) : memory_(log_) {
    log_.SetClock(&clock_);
    ProfileNode root = profile.Root();
    ProfileNode clock = root.Child("clock");
    clock_.SetQuantumUs(clock.Unsigned("tick_quantum_us", 100, 1000000));
    clock_.SetStartMs(clock.Unsigned("start_tick_ms", 0, UINT32_MAX));

    for (const auto& registration : DeviceRegistry()) {
        auto device = registration.make();
        device->Configure(root.Child(registration.section));
        devices_.push_back(std::move(device));
    }
    profile.CheckAllUsed();
    for (auto& device : devices_) device->Attach(*this);
}

Board::~Board() = default;

std::unique_ptr<Board> Board::FromJson(const nlohmann::json& overlay) {
    return std::make_unique<Board>(Profile::Load(overlay));
}

Board& Board::Current() {
    auto& board = Installed();
    if (!board)
        board = MakeDefault();
    return *board;
}

void Board::Install(std::unique_ptr<Board> board) {
    Installed() = std::move(board);
}

bool Board::IsInstalled() {
    return Installed() != nullptr;
}

uint32_t Board::PortRead(uint16_t port, uint32_t size) {
    uint32_t value = ports_.Read(port, size);
    if (size < 4)
        value &= (1u << (8 * size)) - 1;
    log_.Record(Access{AccessKind::PortRead, port, size, value, {}, {}, 0});
    return value;
}

void Board::PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) {
    if (size < 4)
        value &= (1u << (8 * size)) - 1;
    log_.Record(Access{AccessKind::PortWrite, port, size, value, regs, {}, 0});
    ports_.Write(port, value, size, regs);
}

uint64_t Board::MsrRead(uint32_t index) {
    uint64_t value = msrs_.Read(index);
    log_.Record(Access{AccessKind::MsrRead, index, 8, value, {}, {}, 0});
    return value;
}

void Board::MsrWrite(uint32_t index, uint64_t value) {
    log_.Record(Access{AccessKind::MsrWrite, index, 8, value, {}, {}, 0});
    msrs_.Write(index, value);
}

void Board::DebugOutput(const char* message) {
    std::string text = message ? message : "";
    log_.Record(Access{AccessKind::Debug, 0, 0, 0, {}, text, 0});
    if (debugSink_)
        debugSink_(text);
    debugLines_.push_back(std::move(text));
}

void Board::LoadState(const std::filesystem::path& dir) {
    for (auto& device : devices_) device->LoadState(dir);
}

void Board::SaveState(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    for (const auto& device : devices_) device->SaveState(dir);
}

}  // namespace board
