#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/capsule_builder.h"
#include "board/secure_flash_services.h"
#include "board/spi_flash.h"

namespace fuzz {

namespace {
board::Board* g_board = nullptr;
}  // namespace

void ResetBoard() {
    auto made = board::Board::MakeDefault();
    made->Log().SetKeepEntries(false);
    // Taken before the move empties `made`. Install receives the ownership and this pointer only
    // observes, so a reference obtained from TheBoard must not be used across a reset.
    g_board = made.get();
    board::Board::Install(std::move(made));
}

board::Board& TheBoard() {
    if (g_board == nullptr)
        ResetBoard();
    return *g_board;
}

const std::vector<uint8_t>& RunningImage() {
    static const std::vector<uint8_t> image = TheBoard().Find<board::SpiFlash>()->ReadAll();
    return image;
}

const std::vector<uint8_t>& Capsule() {
    static const std::vector<uint8_t> capsule = [] {
        board::CapsuleRequest request;
        request.changedRegions = {"FV_MAIN"};
        auto* flash = TheBoard().Find<board::SpiFlash>();
        return board::BuildCapsule(RunningImage(), flash->ImageSettings(), request,
                                   TheBoard().Find<board::SecureFlashServices>()->Key());
    }();
    return capsule;
}

// Nothing is checked here: the caller keeps at + length within bytes.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + length);
}

}  // namespace fuzz

// FUZZ_WRITE_SEEDS=DIR writes the target's seed corpus into DIR and exits.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheBoard();
    if (const char* dir = std::getenv("FUZZ_WRITE_SEEDS")) {
        std::filesystem::create_directories(dir);
        int n = 0;
        for (const auto& seed : fuzz::Seeds()) {
            std::ofstream(std::filesystem::path(dir) / ("seed-" + std::to_string(n++)),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()),
                       static_cast<std::streamsize>(seed.size()));
        }
        std::printf("%d seeds written to %s\n", n, dir);
        // Leaves before libFuzzer runs a single input.
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Run(data, size);
    return 0;
}
