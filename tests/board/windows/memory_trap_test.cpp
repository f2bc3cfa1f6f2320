// The board's memory and MMIO trap on Windows, reached through hwax.dll as the system reaches
// them: RAM through copy-free views, device registers through the vectored exception handler
// (plain moves emulated, other forms single-stepped), RAM that shares a 64 KiB view with a
// device page through the trap, and shadow pages. Checked on the board's access log.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "board/board.h"
#include "hwax.h"

namespace {

int gFailures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++gFailures;
}

// A register file: every store is kept, a load answers the stored value plus `loadBias` so
// that a load the device did not answer cannot pass for one it did.
class Registers : public board::MmioDevice {
  public:
    explicit Registers(uint64_t loadBias, bool quiet = false)
        : loadBias_(loadBias), quiet_(quiet) {}
    uint64_t MmioRead(uint64_t offset, uint32_t size) override {
        ++reads;
        uint64_t v = values_[offset] + loadBias_;
        return size >= 8 ? v : v & ((uint64_t{1} << (8 * size)) - 1);
    }
    void MmioWrite(uint64_t offset, uint64_t value, uint32_t) override {
        if (offset >= kCommands) {
            lastCommand = value;  // a command register: taken, never read back
            return;
        }
        values_[offset] = value;
    }
    static constexpr uint64_t kCommands = 0x3000;
    uint64_t lastCommand = 0;
    std::vector<board::MmioSpan> QuietRegisters() const override {
        if (!quiet_)
            return {};
        return {{0, 0x10000}};
    }
    void FillShadow(std::span<uint8_t> shadow) override {
        for (auto& [offset, value] : values_) {
            uint64_t v = value + loadBias_;
            std::memcpy(shadow.data() + offset, &v, 4);
        }
    }
    int reads = 0;

  private:
    uint64_t loadBias_;
    bool quiet_;
    std::map<uint64_t, uint64_t> values_;
};

// The MMIO entries of the log since `from`: kind, address, width, value.
std::vector<board::Access> MmioSince(size_t from) {
    std::vector<board::Access> out;
    const auto& entries = board::Board::Current().Log().Entries();
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].kind == board::AccessKind::MmioRead ||
            entries[i].kind == board::AccessKind::MmioWrite)
            out.push_back(entries[i]);
    }
    return out;
}

bool Is(const board::Access& a, board::AccessKind kind, uint64_t address, uint32_t width,
        uint64_t value) {
    return a.kind == kind && a.address == address && a.width == width && a.value == value;
}

constexpr uint64_t kDevice = 0x30000000;       // a 4 KiB device alone in its 64 KiB chunk
constexpr uint64_t kQuietDevice = 0x30010000;  // a 64 KiB device of quiet registers
constexpr uint64_t kMixed = 0x30020000;        // RAM, a device page, RAM in one chunk

void DevicePage(Registers& device) {
    auto& log = board::Board::Current().Log();
    HwaxHandle handle = 0;
    uint8_t* p = MapPhysToLin(static_cast<HwaxPhysical>(kDevice + 0x100), 0x20, &handle);
    Check(p != nullptr, "device page maps");
    if (!p)
        return;
    size_t mark = log.Entries().size();
    auto* reg = reinterpret_cast<volatile uint32_t*>(p);
    *reg = 0x12345678;
    uint32_t loaded = *reg;
    auto* wide = reinterpret_cast<volatile uint16_t*>(p + 8);
    *wide = 0xBEEF;
    uint16_t loadedWide = *wide;
    auto mmio = MmioSince(mark);
    Check(mmio.size() == 4 &&
              Is(mmio[0], board::AccessKind::MmioWrite, kDevice + 0x100, 4, 0x12345678) &&
              Is(mmio[1], board::AccessKind::MmioRead, kDevice + 0x100, 4, 0x12345679) &&
              Is(mmio[2], board::AccessKind::MmioWrite, kDevice + 0x108, 2, 0xBEEF) &&
              Is(mmio[3], board::AccessKind::MmioRead, kDevice + 0x108, 2, 0xBEF0),
          "plain moves reach the device in program order, logged with width and value");
    Check(loaded == 0x12345679 && loadedWide == 0xBEF0, "loads return what the device answers");

    // Forms the trap does not emulate run single-stepped against the opened page.
    mark = log.Entries().size();
    uintptr_t flags = 0;
    asm volatile("cmpl $0x12345679, %1\n\tpushf\n\tpop %0"
                 : "=r"(flags)
                 : "m"(*reinterpret_cast<volatile uint32_t*>(p))
                 : "cc", "memory");
    uint64_t stored = 0x1122334455667788ull;
    asm volatile("fildll %1\n\tfistpll %0"
                 : "=m"(*reinterpret_cast<volatile uint64_t*>(p + 0x10))
                 : "m"(stored)
                 : "memory");
    mmio = MmioSince(mark);
    Check(mmio.size() == 2 &&
              Is(mmio[0], board::AccessKind::MmioRead, kDevice + 0x100, 4, 0x12345679) &&
              Is(mmio[1], board::AccessKind::MmioWrite, kDevice + 0x110, 8, 0x1122334455667788),
          "compare with memory and an x87 store are single-stepped and logged");
    Check((flags & 0x40) != 0, "the stepped compare saw the device's value (ZF set)");
    Check((flags & 0x100) == 0, "the trap flag is cleared after the step");
    // The page is closed again: the next plain load traps once more. The count changes in
    // the exception handler, behind the load: the fences keep the compiler from moving the
    // reads of it across the load.
    const int before = device.reads;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    (void)*reg;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Check(device.reads == before + 1, "the page is trapped again after the step");
    UnmapPhysicalMemory(handle, p);
}

void RamPage() {
    auto& board = board::Board::Current();
    HwaxHandle alloc = 0;
    const HwaxPhysical physical = AllocatePhysMemory(0x3000, &alloc);
    Check(physical != 0, "an allocation from the pool");
    HwaxHandle handle = 0;
    uint8_t* p = MapPhysToLin(physical, 0x3000, &handle);
    Check(p != nullptr, "the allocation maps");
    if (!p)
        return;
    const size_t mark = board.Log().Entries().size();
    for (uint32_t i = 0; i < 0x3000; i += 4) {
        const uint32_t v = i * 0x01010101u;
        std::memcpy(p + i, &v, 4);
    }
    Check(board.Memory().Read32(physical + 0x2FFC) == 0x2FFCu * 0x01010101u &&
              board.Memory().Read32(physical) == 0,
          "stores through the mapping are the board's RAM");
    board.Memory().Write32(physical + 0x1000, 0xCAFEF00D);
    uint32_t seen = 0;
    std::memcpy(&seen, p + 0x1000, 4);
    Check(seen == 0xCAFEF00D, "the board's stores show through the mapping");
    Check(MmioSince(mark).empty(), "RAM accesses are not device accesses");
    UnmapPhysicalMemory(handle, p);
    FreePhysMemory(alloc);

    // Two mappings of the same RAM see each other's stores (views of one section).
    HwaxHandle h1 = 0, h2 = 0;
    uint8_t* a = MapPhysToLin(physical + 0x10, 4, &h1);
    uint8_t* b = MapPhysToLin(physical + 0x10, 4, &h2);
    if (a && b) {
        *reinterpret_cast<volatile uint32_t*>(a) = 0xA5A5A5A5;
        Check(*reinterpret_cast<volatile uint32_t*>(b) == 0xA5A5A5A5, "two mappings alias");
    } else {
        Check(false, "two mappings alias");
    }
    UnmapPhysicalMemory(h1, a);
    UnmapPhysicalMemory(h2, b);
}

void MixedChunk() {
    auto& board = board::Board::Current();
    board.Memory().Write32(kMixed + 0x40, 0x600DF00D);
    HwaxHandle handle = 0;
    uint8_t* p = MapPhysToLin(static_cast<HwaxPhysical>(kMixed), 0x4000, &handle);
    Check(p != nullptr, "RAM and a device page in one 64 KiB chunk map");
    if (!p)
        return;
    const size_t mark = board.Log().Entries().size();
    auto* ram = reinterpret_cast<volatile uint32_t*>(p + 0x40);
    const uint32_t before = *ram;
    *reinterpret_cast<volatile uint32_t*>(p + 0x2080) = 0x5EED;
    *reinterpret_cast<volatile uint32_t*>(p + 0x1004) = 7;
    auto mmio = MmioSince(mark);
    Check(before == 0x600DF00D, "RAM beside a device page reads the board's RAM");
    Check(board.Memory().Read32(kMixed + 0x2080) == 0x5EED, "and stores reach it");
    Check(mmio.size() == 1 && Is(mmio[0], board::AccessKind::MmioWrite, kMixed + 0x1004, 4, 7),
          "only the device access is logged");

    // Instructions the trap does not emulate reach the RAM single-stepped: a read-modify-write
    // and a string move that crosses from one trapped RAM page into the next.
    asm volatile("addl $0x10, %0" : "+m"(*reinterpret_cast<volatile uint32_t*>(p + 0x40)) : : "cc");
    Check(board.Memory().Read32(kMixed + 0x40) == 0x600DF01D, "a read-modify-write of trapped RAM");
    const char text[] = "crosses into the next page";
    board.Memory().Write(kMixed + 0x2FF0, {reinterpret_cast<const uint8_t*>(text), sizeof text});
    char copy[sizeof text] = {};
    const void* from = p + 0x2FF0;
    void* to = copy;
    size_t count = sizeof text;
    asm volatile("rep movsb" : "+S"(from), "+D"(to), "+c"(count) : : "memory");
    Check(std::memcmp(copy, text, sizeof text) == 0, "a string move across two trapped RAM pages");
    from = text;
    to = p + 0x2FF8;
    count = sizeof text;
    asm volatile("rep movsb" : "+S"(from), "+D"(to), "+c"(count) : : "memory");
    const auto back = board.Memory().ReadBytes(kMixed + 0x2FF8, sizeof text);
    Check(std::memcmp(back.data(), text, sizeof text) == 0, "and a string move into them");
    Check(MmioSince(mark).size() == 1, "none of them is a device access");
    UnmapPhysicalMemory(handle, p);
}

void FlashWindow() {
    // The 32 MiB flash window: the chip's file in large views, undecoded chipset space as
    // constant pages (all ones, stores dropped from the board's view of it), the SPI
    // controller trapped among them.
    auto& board = board::Board::Current();
    constexpr uint64_t kWindow = 0xFE000000, kSize = 0x2000000, kUpper = 0xFF000000;
    HwaxHandle handle = 0;
    uint8_t* p = MapPhysToLin(static_cast<HwaxPhysical>(kWindow), kSize, &handle);
    Check(p != nullptr, "the flash window maps");
    if (!p)
        return;
    const auto chip = board.Memory().ReadBytes(kUpper, 0x1000000);
    Check(std::memcmp(p + (kUpper - kWindow), chip.data(), chip.size()) == 0,
          "its upper half shows the chip");
    auto* undecoded = reinterpret_cast<volatile uint32_t*>(p + 0x400000);
    Check(*undecoded == 0xFFFFFFFF, "undecoded chipset space reads all ones");
    *undecoded = 0;
    Check(board.Memory().Read32(kWindow + 0x400000) == 0xFFFFFFFF,
          "a store there does not reach the board");
    const size_t mark = board.Log().Entries().size();
    (void)*reinterpret_cast<volatile uint32_t*>(p + 0x10004);
    auto mmio = MmioSince(mark);
    Check(mmio.size() == 1 && mmio[0].kind == board::AccessKind::MmioRead &&
              mmio[0].address == kWindow + 0x10004,
          "the SPI controller's status register traps");
    UnmapPhysicalMemory(handle, p);
}

void ControllerShadow() {
    // The SPI controller has its 64 KiB chunk to itself: without a log consumer its registers
    // are shown from the shadow, in the flash window and in a mapping of the registers alone.
    auto& board = board::Board::Current();
    board.Log().SetKeepEntries(false);
    struct Mapping {
        uint64_t base, size, registers;
    };
    for (const Mapping& m :
         {Mapping{0xFE000000, 0x2000000, 0x10000}, Mapping{0xFE010000, 0x100, 0}}) {
        HwaxHandle handle = 0;
        uint8_t* p = MapPhysToLin(static_cast<HwaxPhysical>(m.base), m.size, &handle);
        Check(p != nullptr, "the controller's registers map");
        if (!p)
            continue;
        const uint64_t trapped = board.Memory().TrappedAccesses();
        const uint16_t status = *reinterpret_cast<volatile uint16_t*>(p + m.registers + 4);
        Check((status & 0xC000) == 0xC000, "the controller's status reads FDV and FLOCKDN");
        Check(board.Memory().TrappedAccesses() == trapped, "and is read from the shadow");
        UnmapPhysicalMemory(handle, p);
    }
    board.Log().SetKeepEntries(true);
}

void StateFolder() {
    // Files through the Windows forms: the atomic replace, the marker check, a reload.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "board-windows-test-state";
    std::error_code ec;
    fs::remove_all(dir, ec);
    auto& board = board::Board::Current();
    board.InitState(dir);
    board.InitState(dir);  // a board's folder is replaced in place
    Check(board::Board::HoldsState(dir), "a state folder is written and recognised");
    bool leftovers = false;
    for (const auto& entry : fs::directory_iterator(dir))
        leftovers = leftovers || board::IsTemporaryStateFile(entry.path());
    Check(!leftovers, "no temporary files are left");
    auto again = board::Board::MakeDefault();
    bool loaded = true;
    try {
        again->LoadState(dir);
    } catch (const std::exception& e) {
        std::printf("  %s\n", e.what());
        loaded = false;
    }
    Check(loaded, "and loads into a new board");
    std::string refused;
    try {
        board::ReadInputFile(dir, 1 << 20);
    } catch (const std::runtime_error& e) {
        refused = e.what();
    }
    Check(refused.find("not a regular file") != std::string::npos,
          "a folder given as an input file is refused by its type");

    // A memory file filled from a file (the flash chip from its state file).
    std::vector<uint8_t> image(0x180000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    const fs::path imageFile = dir / "image.bin";
    board::WriteFileAtomic(imageFile, image.data(), image.size());
    board::MemoryFile file("test", 0x200000);
    file.LoadFrom(imageFile, image.size());
    std::vector<uint8_t> back(image.size());
    file.Read(0, back);
    Check(back == image, "a memory file loads from a file");
    bool shortRefused = false;
    try {
        file.LoadFrom(imageFile, image.size() + 1);
    } catch (const std::system_error& e) {
        shortRefused = std::string(e.what()).find("ended early") != std::string::npos;
    }
    Check(shortRefused, "a file shorter than asked for is an error");
    fs::remove_all(dir, ec);
}

void ErrorsCrossTheLibrary() {
    // The board's exceptions reach the program through the shared runtime.
    std::string message;
    try {
        board::Board::FromJson(nlohmann::json{{"no_such_section", 1}});
    } catch (const board::ProfileError& e) {
        message = e.what();
    } catch (...) {
        message = "another exception";
    }
    Check(message.find("no_such_section") != std::string::npos,
          "a profile error thrown in board.dll is caught by its type");
}

void ShadowPages(Registers& quiet) {
    auto& board = board::Board::Current();
    board.Log().SetKeepEntries(false);  // no consumer: quiet pages come from the shadow
    HwaxHandle handle = 0;
    uint8_t* p = MapPhysToLin(static_cast<HwaxPhysical>(kQuietDevice), 0x10000, &handle);
    Check(p != nullptr, "a device of quiet registers maps");
    if (!p)
        return;
    auto* reg = reinterpret_cast<volatile uint32_t*>(p + 0x2000);
    *reg = 41;
    const uint64_t trapped = board.Memory().TrappedAccesses();
    const int reads = quiet.reads;
    const uint32_t a = *reg, b = *reg;
    Check(a == 42 && b == 42, "loads of a quiet register read its current value");
    Check(board.Memory().TrappedAccesses() == trapped && quiet.reads == reads,
          "and are served from the shadow without a trap");
    *reg = 99;
    Check(*reg == 100, "a store traps and refreshes the shadow");
    // A single-stepped store to a quiet page: the device takes it, and the page goes on
    // showing the registers (a command register reads zero), not the stored bytes.
    const uint64_t command = 0x1122334455667788ull;
    asm volatile("fildll %1\n\tfistpll %0"
                 : "=m"(*reinterpret_cast<volatile uint64_t*>(p + Registers::kCommands))
                 : "m"(command)
                 : "memory");
    Check(quiet.lastCommand == command, "a stepped store to a shadow page reaches the device");
    Check(*reinterpret_cast<volatile uint32_t*>(p + Registers::kCommands) == 0,
          "and the page shows the registers again, not the stored bytes");
    board.Log().SetKeepEntries(true);
    const size_t mark = board.Log().Entries().size();
    Check(*reg == 100 && MmioSince(mark).size() == 1, "with a consumer every load traps again");
    UnmapPhysicalMemory(handle, p);
}

void HighRam() {
    // Board-side access anywhere in the 4 GiB of RAM: a 32-bit process maps views on demand.
    auto& memory = board::Board::Current().Memory();
    const uint64_t addresses[] = {0x1000, 0x7FFFF000, 0xB0000000};
    bool ok = true;
    for (uint64_t at : addresses) {
        if (!memory.IsBacked(at, 8))
            continue;
        memory.Write64(at, at * 3 + 1);
    }
    for (uint64_t at : addresses) {
        if (memory.IsBacked(at, 8))
            ok = ok && memory.Read64(at) == at * 3 + 1;
    }
    Check(ok, "board-side reads and writes across the RAM");
}

}  // namespace

int main() {
    auto& board = board::Board::Current();
    Registers device(1), mixedDevice(0), quiet(1, true);
    board.Memory().AddMmio(kDevice, 0x1000, &device, "test registers");
    board.Memory().AddMmio(kQuietDevice, 0x10000, &quiet, "test quiet registers");
    board.Memory().AddRam(kMixed, 0x10000, "test RAM");
    board.Memory().AddMmio(kMixed + 0x1000, 0x1000, &mixedDevice, "test registers in RAM");
    board.Log().SetKeepEntries(true);
    DevicePage(device);
    RamPage();
    MixedChunk();
    ShadowPages(quiet);
    HighRam();
    FlashWindow();
    ControllerShadow();
    StateFolder();
    ErrorsCrossTheLibrary();
    std::printf("%d failure(s)\n", gFailures);
    return gFailures == 0 ? 0 : 1;
}
