// The SPI flash chip and how the chipset decodes it: the upper 16 MiB at the top of the
// 4 GiB space, and below it the chipset's register space (the SPI controller's registers
// among them), which reads all ones where no register is decoded. A flashing tool maps both
// as one 32 MiB window at 0xFE000000 whose offset N is flash address N for the upper half.
#include "board/spi_flash.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "board/board.h"
#include "board/variable_store.h"

namespace board {
void SpiFlash::Configure(const ProfileNode& section) {
    settings_ = FlashImageSettings::FromProfile(section.Child("image"));
}

void SpiFlash::Attach(Board& board) {
    storage_ = std::make_shared<MemoryFile>("spi-flash", kFlashSize);
    // The chip stays mapped for the board's life: the controller's cycles and the firmware's
    // flash services copy from it instead of making a system call each.
    storage_->KeepMapped();
    // The running firmware is generated on first use: most boards made in a process never
    // look at their flash.
    storage_->SetPopulator([this](MemoryFile& file) {
        WriteRunningFirmwareImage({file.KeepMapped(), kFlashSize}, ImageSettings());
    });
    auto* store = board.Find<VariableStore>();
    variables_ = store;
    if (store) {
        store->OnChange([this] {
            if (storage_->Populated())
                WriteVariableStore();
        });
    }
    auto& memory = board.Memory();
    memory.AddFileRange(kFlashUpperWindowBase, kFlashSize - kFlashUpperHalf, storage_,
                        kFlashUpperHalf, "SPI flash (upper 16 MiB)");
    // Chipset register space below the flash: undecoded pages read all ones. Pages another
    // device already decodes keep their device.
    for (uint64_t page = kFlashWindowBase; page < kFlashUpperWindowBase;) {
        uint64_t run = page;
        while (run < kFlashUpperWindowBase && !memory.IsBacked(run, kPageSize)) run += kPageSize;
        if (run > page) {
            memory.AddConstant(page, run - page, 0xFF, "chipset registers (undecoded)");
            page = run;
        } else {
            page += kPageSize;
        }
    }
}

SpiFlash::~SpiFlash() = default;

void SpiFlash::LoadState(const std::filesystem::path& dir) {
    std::filesystem::path path = dir / kStateFile;
    stateFile_ = path;
    if (!std::filesystem::exists(path))
        return;
    if (!std::filesystem::is_regular_file(path))
        throw std::runtime_error(fmt::format("{}: not a regular file", path.string()));
    auto size = std::filesystem::file_size(path);
    if (size != kFlashSize) {
        throw std::runtime_error(
            fmt::format("{}: {} bytes, a flash image has 0x{:X}", path.string(), size, kFlashSize));
    }
    // Copied in through a small buffer: written through the chip's mapping instead, all
    // 32 MiB would count as resident in this process at once.
    storage_->SetPopulator([this, path](MemoryFile& file) {
        file.LoadFrom(path, kFlashSize);
        WriteVariableStore();
    });
    changed_ = false;
}

void SpiFlash::SaveState(const std::filesystem::path& dir) const {
    // The loaded folder's file already holds every change.
    if (!changed_ || (stateWriter_ && dir / kStateFile == stateFile_))
        return;
    // A change populated the chip: copied out by descriptor, so that the chip's mapping does
    // not become resident for it.
    storage_->SaveTo(dir / kStateFile);
}

void SpiFlash::Persist(uint32_t address, uint32_t length) {
    changed_ = true;
    if (stateFile_.empty())
        return;
    if (!stateWriter_) {
        const bool fresh = !std::filesystem::exists(stateFile_);
        // Copied out by descriptor, as SaveState does: through the chip's mapping the whole
        // chip would count as resident in this process.
        if (fresh)
            storage_->SaveTo(stateFile_);
        stateWriter_ = std::make_unique<UpdateFile>(stateFile_);
        if (fresh)
            return;  // the file was written from the chip, this change included
    }
    stateWriter_->WriteAt(address, Read(address, length));
}

FlashImageSettings SpiFlash::ImageSettings() const {
    FlashImageSettings settings = settings_;
    if (variables_)
        settings.variables = variables_->Variables();
    return settings;
}

void SpiFlash::WriteVariableStore() {
    const FlashImageSettings settings = ImageSettings();
    std::vector<uint8_t> block(kFlashBlockSize);
    // The region writer takes the whole chip; of this uninitialised buffer only the pages of
    // the two regions are ever touched.
    const std::unique_ptr<uint8_t[]> chip(new uint8_t[kFlashSize]);
    const std::span<uint8_t> image(chip.get(), kFlashSize);
    for (const char* name : {"NVRAM", "NVRAM_BACKUP"}) {
        const FlashRegion region = *FindFlashRegion(name);
        WriteRegion(image, region, settings, settings.Version());
        for (uint32_t at = region.offset; at < region.offset + region.size; at += kFlashBlockSize) {
            storage_->Read(at, block);
            if (std::equal(block.begin(), block.end(), image.begin() + at))
                continue;
            storage_->Write(at, std::span<const uint8_t>(image.data() + at, kFlashBlockSize));
            Persist(at, kFlashBlockSize);
        }
    }
}

void SpiFlash::CheckRange(uint64_t address, uint64_t length) {
    if (address > kFlashSize || length > kFlashSize - address) {
        throw std::out_of_range(
            fmt::format("flash range 0x{:X}+0x{:X} is outside the chip", address, length));
    }
}

void SpiFlash::Read(uint32_t address, std::span<uint8_t> out) const {
    CheckRange(address, out.size());
    storage_->Read(address, out);
}

std::vector<uint8_t> SpiFlash::Read(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    Read(address, out);
    return out;
}

void SpiFlash::EraseBlock(uint32_t address) {
    CheckRange(address, 1);
    storage_->Fill(address & ~(kFlashBlockSize - 1), kFlashBlockSize, 0xFF);
    Persist(address & ~(kFlashBlockSize - 1), kFlashBlockSize);
}

void SpiFlash::Program(uint32_t address, std::span<const uint8_t> data) {
    CheckRange(address, data.size());
    std::vector<uint8_t> cells(data.size());
    storage_->Read(address, cells);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] &= data[i];
    storage_->Write(address, cells);
    Persist(address, static_cast<uint32_t>(cells.size()));
}

void SpiFlash::Replace(std::span<const uint8_t> image) {
    if (image.size() != kFlashSize) {
        throw std::invalid_argument(fmt::format("a flash image has 0x{:X} bytes", kFlashSize));
    }
    storage_->SetPopulator(nullptr);
    storage_->Write(0, image);
    Persist(0, kFlashSize);
}

}  // namespace board
