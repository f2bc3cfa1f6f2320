/*
 * Builds a simulated board from a profile and carries the port, MSR, debug and inspection traffic
 * to it. The constructor sets up clock and faults, makes and configures the devices in list order,
 * then attaches them in a second pass. Accesses go through the port or MSR tables and leave a
 * record in the log. Devices save their own files in a state folder, while their volatile state
 * and the clock share one JSON document, which SaveState rewrites when it differs from the
 * baseline that LoadState took. A marker file distinguishes a board's folder from others, and one
 * process-wide board is kept for callers without their own.
 */
#include "board/board.h"

#include "board_devices.h"

#include <fmt/format.h>

#include <map>

namespace board {
namespace {

// Stored in the volatile document and compared on load. A document without the key reads as 0 and
// is refused like one with another number.
constexpr int kVolatileFormat = 1;
// HoldsState compares size and text with this exactly, so a changed marker makes existing folders
// stop counting as boards.
constexpr char kStateMarkerText[] = "simulated board state, format 1\n";

// The static is made on the first call, so it works whatever order global objects are initialised
// in. The reference lets Install and Current replace the pointer itself.
std::unique_ptr<Board>& Installed() {
    static std::unique_ptr<Board> board;
    return board;
}

// A second of virtual time per tick-count read at most.
constexpr uint64_t kMaxTickQuantumUs = 1000000;

}  // namespace

Board::Board(const Profile& profile, std::span<const DeviceEntry> extraDevices) : memory_(log_) {
    log_.SetClock(&clock_);
    ProfileNode root = profile.Root();
    ProfileNode clock = root.Child("clock");
    // Every tick-count read advances the clock by the quantum: 0 would stop it, and a delay
    // that busy-waits on the tick count would never end.
    const uint64_t quantumUs = clock.Unsigned("tick_quantum_us", 100, kMaxTickQuantumUs);
    if (quantumUs == 0) {
        throw ProfileError(fmt::format("profile key 'clock.tick_quantum_us': 1 to {} (0 would stop "
                                       "the virtual clock)",
                                       kMaxTickQuantumUs));
    }
    clock_.SetQuantumUs(quantumUs);
    faults_.Configure(root.Child("faults"));
    clock_.SetStartMs(clock.Unsigned("start_tick_ms", 0, UINT32_MAX));

    // Counts the devices made per profile section, so that entries sharing one get distinct keys:
    // the first "smbus" stays "smbus", a second becomes "smbus#2". Both are configured from the
    // same section.
    std::map<std::string, int> seen;
    auto make = [&](const DeviceEntry& entry) {
        auto device = entry.make();
        device->Configure(root.Child(entry.section));
        devices_.push_back(std::move(device));
        int n = ++seen[entry.section];
        // Kept parallel to devices_ by index. The keys name the devices in the volatile document,
        // so reordering entries that share a section would hand one's saved state to the other.
        deviceKeys_.push_back(n == 1 ? std::string(entry.section)
                                     : fmt::format("{}#{}", entry.section, n));
    };
    for (const DeviceEntry& entry : BoardDevices()) make(entry);
    for (const DeviceEntry& entry : extraDevices) make(entry);
    // Has to follow the Configure calls, since a key can count as unused only after the devices
    // have read their sections. It comes before Attach, so a profile refused here has attached
    // nothing.
    profile.CheckAllUsed();
    // The extra devices were appended last, so they attach after the built-in ones and can use
    // what those set up.
    for (auto& device : devices_) device->Attach(*this);
}

Board::~Board() = default;

std::unique_ptr<Board> Board::FromJson(const nlohmann::json& overlay) {
    return std::make_unique<Board>(Profile::Load(overlay));
}

// Makes the default board on first use if none is installed. The reference ends with that board,
// so don't hold it across an Install.
Board& Board::Current() {
    auto& board = Installed();
    if (!board)
        board = MakeDefault();
    return *board;
}

// Destroys the board installed before. Passing null leaves none, and the next Current then makes a
// default one.
void Board::Install(std::unique_ptr<Board> board) {
    Installed() = std::move(board);
}

bool Board::IsInstalled() {
    return Installed() != nullptr;
}

// Bits above the access width are cut off before logging and returning: a 1-byte read that yields
// 0x1234 gives 0x34. Width 4 skips the mask because shifting a 32-bit value by 32 is undefined.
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
    // Logged ahead of the write, so the record precedes whatever the port's handler logs itself
    // and exists even if the handler throws.
    log_.Record(Access{AccessKind::PortWrite, port, size, value, regs, {}, 0});
    ports_.Write(port, value, size, regs);
}

// A faulting index gives no value. The log still gets an entry, with value 0 and the fault mark,
// and the register is not read.
std::optional<uint64_t> Board::MsrRead(uint32_t index) {
    if (msrs_.RaisesFault(index)) {
        log_.Record(Access{AccessKind::MsrRead, index, 8, 0, {}, kMsrFaultMark, 0});
        return std::nullopt;
    }
    const uint64_t value = msrs_.Read(index);
    log_.Record(Access{AccessKind::MsrRead, index, 8, value, {}, {}, 0});
    return value;
}

// The attempted value is logged whether or not the write faults. On a fault the register keeps its
// value and the caller gets false.
bool Board::MsrWrite(uint32_t index, uint64_t value) {
    const bool fault = msrs_.RaisesFault(index);
    log_.Record(Access{AccessKind::MsrWrite, index, 8, value, {}, fault ? kMsrFaultMark : "", 0});
    if (fault)
        return false;
    msrs_.Write(index, value);
    return true;
}

void Board::DebugOutput(const char* message) {
    std::string text = message ? message : "";
    log_.Record(Access{AccessKind::Debug, 0, 0, 0, {}, text, 0});
    // The sink must run before the move below, which empties the text.
    if (debugSink_)
        debugSink_(text);
    debugLines_.push_back(std::move(text));
}

// Devices that return null have nothing volatile and get no entry, so their absence from the
// document is normal on load.
nlohmann::json Board::CollectVolatile() const {
    nlohmann::json states = nlohmann::json::object();
    for (size_t i = 0; i < devices_.size(); ++i) {
        nlohmann::json state = devices_[i]->SaveVolatile();
        if (!state.is_null())
            states[deviceKeys_[i]] = std::move(state);
    }
    return states;
}

void Board::LoadState(const std::filesystem::path& dir, bool withVolatile) {
    for (auto& device : devices_) device->LoadState(dir);
    const auto path = dir / kVolatileStateFile;
    const bool present = std::filesystem::exists(path);
    // The file on disk holds state that was deliberately not loaded. SaveState must then replace
    // it even if no device changed, or a later load would bring the old state back.
    volatileStale_ = present && !withVolatile;
    if (present && withVolatile) {
        const auto bytes = ReadInputFile(path, kMaxProfileBytes);
        nlohmann::json doc = ParseJsonDocument(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            kVolatileStateFile);
        if (!doc.is_object())
            throw ProfileError(fmt::format("{}: not a JSON object", kVolatileStateFile));
        Profile file = Profile::Document(std::move(doc), fmt::format("{} key", kVolatileStateFile));
        ProfileNode root = file.Root();
        if (root.Unsigned("format", 0) != kVolatileFormat) {
            throw ProfileError(
                fmt::format("{}: format is not {}", kVolatileStateFile, kVolatileFormat));
        }
        const uint64_t nowUs = root.Unsigned("clock_us", 0);
        ProfileNode states = root.Child("devices");
        for (size_t i = 0; i < devices_.size(); ++i) {
            // A device without an entry is left as it is. An entry that matches no device stays
            // unread, which is what the CheckAllUsed below looks for.
            if (states.Has(deviceKeys_[i]))
                devices_[i]->LoadVolatile(states.Child(deviceKeys_[i]));
        }
        file.CheckAllUsed();
        // The clock moves after the whole document has been accepted, so a refused document leaves
        // it alone.
        clock_.SetNowUs(nowUs);
    }
    // Taken from the devices, not from the file, so SaveState compares two results of the same
    // function and formatting differences in the file don't matter.
    volatileBaseline_ = CollectVolatile();
}

void Board::SaveState(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    for (const auto& device : devices_) device->SaveState(dir);
    nlohmann::json states = CollectVolatile();
    // The clock is not part of the comparison: time passing without a change in device state does
    // not cause a rewrite.
    if (states == volatileBaseline_ && !volatileStale_)
        return;
    const std::string text = nlohmann::json{{"format", kVolatileFormat},
                                            {"clock_us", clock_.NowUs()},
                                            {"devices", std::move(states)}}
                                 .dump(1) +
                             "\n";
    WriteFileAtomic(dir / kVolatileStateFile, text.data(), text.size());
}

// The flag is set first, so the handler already finds the board powered off, and it stays set if
// the handler throws.
void Board::PowerLoss() {
    poweredOff_ = true;
    if (powerLossHandler_)
        powerLossHandler_();
}

// Devices keep what they store in their own files, but the volatile document goes, so the next
// LoadState finds none to restore.
void Board::SaveStateAfterPowerLoss(const std::filesystem::path& dir) const {
    for (const auto& device : devices_) device->SaveState(dir);
    std::error_code ec;
    std::filesystem::remove(dir / kVolatileStateFile, ec);
}

void Board::InitState(const std::filesystem::path& dir) const {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    // Every file of a board's folder is the board's: an old board is cleared. Other files
    // are not the board's to remove.
    const bool holdsBoard = HoldsState(dir);
    std::vector<fs::path> old;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (name == kStateLockFile)
            continue;
        // A subdirectory is refused even in a board's folder. Nothing is deleted inside this loop,
        // so a refused folder keeps its contents.
        if (!holdsBoard || !entry.is_regular_file()) {
            throw std::runtime_error(
                fmt::format("holds {} and no board; a new board needs an empty folder", name));
        }
        old.push_back(entry.path());
    }
    // The marker goes first and comes back last: a folder cut off half-way holds no board.
    fs::remove(dir / kStateMarkerFile);
    // The list still names the marker, which is already gone; removing a missing file is not an
    // error.
    for (const auto& path : old) fs::remove(path);
    SaveState(dir);
    WriteFileAtomic(dir / kStateMarkerFile, kStateMarkerText, sizeof kStateMarkerText - 1);
}

bool Board::HoldsState(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto marker = dir / kStateMarkerFile;
    // The size check comes before the read, so a large unrelated file is not loaded and the
    // comparison below cannot run past the marker text.
    if (!std::filesystem::is_regular_file(marker, ec) ||
        std::filesystem::file_size(marker, ec) != sizeof kStateMarkerText - 1) {
        return false;
    }
    const auto text = ReadWholeFile(marker);
    return std::equal(text.begin(), text.end(), kStateMarkerText);
}

void Board::PowerCycle() {
    for (auto& device : devices_) device->PowerCycle();
}

std::vector<std::string> Board::InspectSpaces() const {
    std::vector<std::string> spaces;
    for (const auto& device : devices_) {
        for (auto& space : device->InspectSpaces()) spaces.push_back(std::move(space));
    }
    return spaces;
}

// Devices are asked in attach order and the first one with a value answers, so an earlier device
// hides a later one that uses the same space and address.
std::optional<uint64_t> Board::InspectRead(const std::string& space, uint64_t address) const {
    for (const auto& device : devices_) {
        if (auto value = device->InspectRead(space, address))
            return value;
    }
    return std::nullopt;
}

// Stops at the first device that accepts the write; false means none did.
bool Board::InspectWrite(const std::string& space, uint64_t address, uint64_t value) {
    for (auto& device : devices_) {
        if (device->InspectWrite(space, address, value))
            return true;
    }
    return false;
}

}  // namespace board
