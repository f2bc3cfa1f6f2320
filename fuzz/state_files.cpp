// The files of a --state folder as a tool loads them: the first byte of the input names the
// file (and whether the board was switched off since, so the volatile file is set aside), the
// rest is its content. A tool loads into a board just made; here runs share one board, a fresh
// one every kRunsPerBoard runs (making a board takes milliseconds, a load microseconds), and a
// load replaces what the file holds. The load must either succeed or be refused with an error
// the tools report (exit 2): the board's refusals are runtime errors (a profile error naming
// the file and key, a wrong size, a failed read). Anything else ends the run as a crash, as it
// would end the tool.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "board/cmos.h"
#include "board/secure_flash_services.h"
#include "board/spi_flash.h"
#include "board/variable_store.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFiles[] = {
    board::VariableStore::kStateFile, board::Board::kVolatileStateFile,
    board::Cmos::kStateFile,          board::SecureFlashServices::kPendingCapsuleFile,
    board::SpiFlash::kStateFile,
};
constexpr size_t kFileCount = std::size(kFiles);
constexpr uint8_t kPoweredOff = 0x80;  // in the first byte: load as after a power cycle
constexpr unsigned kRunsPerBoard = 2048;

const fs::path& Folder() {
    // Never destroyed: the handler that removes the folder at exit runs after static objects
    // made before it are gone.
    static const fs::path& folder = *[] {
        const fs::path shm = "/dev/shm";
        const fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
        auto* dir = new fs::path(base / ("fuzz_state_files." + std::to_string(::getpid())));
        fs::create_directories(*dir);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Folder(), ec);
        });
        return dir;
    }();
    return folder;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ClearFolder() {
    for (const char* name : kFiles) fs::remove(Folder() / name);
}

}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    // The files a board's folder holds once the board has run (a variable written, the clock
    // moved on), and the start of a capsule and of the flash image, refused by their size.
    const fs::path dir = Folder() / "seed";
    fs::remove_all(dir);
    auto made = board::Board::MakeDefault();
    made->Clock().AdvanceUs(123456);
    made->Find<board::VariableStore>()->Set(u"FuzzSeed", board::Guid{}, 7, {1, 2, 3, 4});
    made->InitState(dir);
    std::vector<std::vector<uint8_t>> seeds;
    for (size_t i = 0; i < kFileCount; ++i) {
        if (!fs::exists(dir / kFiles[i]))
            continue;
        std::vector<uint8_t> bytes = ReadBytes(dir / kFiles[i]);
        if (bytes.size() > 0x10000)  // a flash image or capsule: its start
            bytes.resize(0x10000);
        bytes.insert(bytes.begin(), static_cast<uint8_t>(i));
        seeds.push_back(bytes);
    }
    seeds.push_back({static_cast<uint8_t>(3)});
    for (auto [file, bytes] : {std::pair{3, &Capsule()}, std::pair{4, &RunningImage()}}) {
        std::vector<uint8_t> start = Slice(*bytes, 0, 0x1000);
        start.insert(start.begin(), static_cast<uint8_t>(file));
        seeds.push_back(start);
    }
    fs::remove_all(dir);
    return seeds;
}

void fuzz::Run(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    const char* name = kFiles[(data[0] & ~kPoweredOff) % kFileCount];
    const bool powered = (data[0] & kPoweredOff) == 0;
    ClearFolder();
    WriteBytes(Folder() / name, data + 1, size - 1);
    static unsigned runs = 0;
    if (++runs % kRunsPerBoard == 0)
        ResetBoard();
    try {
        TheBoard().LoadState(Folder(), powered);
    } catch (const std::runtime_error&) {
        // refused, naming the file
    }
}
