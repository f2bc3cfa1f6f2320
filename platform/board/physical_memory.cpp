#include "board/physical_memory.h"

#include "board/mmio_trap.h"
#include "byte_order/little_endian.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

// The ranges of the physical address space and the board's own access to them. Mappings and
// the trap windows they leave are in physical_memory_mappings.cpp.
namespace board {

PhysicalMemory::PhysicalMemory(AccessLog& log)
    : log_(log), ram_(std::make_shared<MemoryFile>("board-ram", kPhysicalSpace)) {
    log_.SetConsumerObserver([this] { UpdateShadowMode(); });
    UpdateShadowMode();
}

PhysicalMemory::~PhysicalMemory() {
    log_.SetConsumerObserver(nullptr);
    for (auto& [handle, m] : mappings_) ReleaseStretch(m);
}

void PhysicalMemory::Insert(uint64_t base, Range range) {
    if (base % kPageSize || range.end % kPageSize || range.end <= base) {
        throw std::logic_error(fmt::format("memory range {} is not page-aligned", range.name));
    }
    // A new range replaces whatever it overlaps; overlapped neighbours are trimmed or split.
    auto it = ranges_.lower_bound(base);
    if (it != ranges_.begin())
        --it;
    while (it != ranges_.end() && it->first < range.end) {
        uint64_t oldBase = it->first;
        Range old = it->second;
        if (old.end <= base) {
            ++it;
            continue;
        }
        it = ranges_.erase(it);
        if (oldBase < base) {
            Range head = old;
            head.end = base;
            ranges_.emplace(oldBase, head);
        }
        if (old.end > range.end) {
            Range tail = old;
            if (tail.backing == Backing::File)
                tail.fileOffset += range.end - oldBase;
            ranges_.emplace(range.end, tail);
        }
    }
    ranges_.emplace(base, std::move(range));
}

void PhysicalMemory::AddRam(uint64_t base, uint64_t size, std::string name) {
    Insert(base,
           Range{base + size, Backing::File, ram_, base, nullptr, 0, std::move(name), nullptr});
}

void PhysicalMemory::AddFileRange(uint64_t base, uint64_t size, std::shared_ptr<MemoryFile> file,
                                  uint64_t fileOffset, std::string name) {
    Insert(base, Range{base + size, Backing::File, std::move(file), fileOffset, nullptr, 0,
                       std::move(name), nullptr});
}

void PhysicalMemory::AddConstant(uint64_t base, uint64_t size, uint8_t fill, std::string name) {
    // One file of the fill byte per value serves every constant range: mappings copy it on
    // write, a chunk at a time, so stores through them are dropped.
    auto& file = constantFiles_[fill];
    if (!file) {
        file = std::make_shared<MemoryFile>("board-constant", kConstantChunk);
        file->Fill(0, kConstantChunk, fill);
    }
    Insert(base,
           Range{base + size, Backing::Constant, file, 0, nullptr, 0, std::move(name), nullptr});
}

void PhysicalMemory::AddMmio(uint64_t base, uint64_t size, MmioDevice* device, std::string name) {
    InstallMmioTrap();
    std::shared_ptr<MmioShadow> shadow;
    if (!device->QuietRegisters().empty()) {
        shadow = std::make_shared<MmioShadow>(*this, *device, size);
        if (shadow->AnyQuietPage()) {
            device->shadows_.push_back(shadow.get());
            shadows_.push_back(shadow);
            if (shadowActive_)
                shadow->Refresh();
        } else {
            shadow.reset();
        }
    }
    Insert(base, Range{base + size, Backing::Mmio, nullptr, 0, device, base, std::move(name),
                       std::move(shadow)});
}

void PhysicalMemory::SetAllocationPool(uint64_t base, uint64_t size) {
    poolBase_ = base;
    poolSize_ = size;
    if (base + size <= kPhysicalSpace) {
        AddRam(base, size, "allocation pool");
        return;
    }
    poolFile_ = std::make_shared<MemoryFile>("board-allocation-pool", size);
    AddFileRange(base, size, poolFile_, 0, "allocation pool");
}

const PhysicalMemory::Range* PhysicalMemory::Find(uint64_t physical, uint64_t* rangeBase) const {
    auto it = ranges_.upper_bound(physical);
    if (it == ranges_.begin())
        return nullptr;
    --it;
    if (physical >= it->second.end)
        return nullptr;
    *rangeBase = it->first;
    return &it->second;
}

void PhysicalMemory::ThrowNotBacked(uint64_t physical) {
    throw std::out_of_range(fmt::format("physical 0x{:X} is not backed", physical));
}

bool PhysicalMemory::IsBacked(uint64_t physical, uint64_t length) const {
    if (length == 0)
        length = 1;
    if (physical >= kAddressableSpace || length > kAddressableSpace - physical)
        return false;
    uint64_t end = physical + length;
    while (physical < end) {
        uint64_t base = 0;
        const Range* range = Find(physical, &base);
        if (!range)
            return false;
        physical = range->end;
    }
    return true;
}

uint64_t PhysicalMemory::Allocate(uint64_t length, uintptr_t* handle) {
    Access access{AccessKind::Allocate, 0, static_cast<uint32_t>(length), 0, {}, {}, 0};
    uint64_t size = PageUp(std::max<uint64_t>(length, 1));
    // First fit over the pool, in address order.
    uint64_t candidate = poolBase_;
    std::vector<Allocation> used;
    for (auto& [h, a] : allocations_) used.push_back(a);
    std::sort(used.begin(), used.end(),
              [](const Allocation& a, const Allocation& b) { return a.physical < b.physical; });
    for (const auto& a : used) {
        if (candidate + size <= a.physical)
            break;
        candidate = std::max(candidate, a.physical + a.length);
    }
    if (poolSize_ == 0 || candidate + size > poolBase_ + poolSize_) {
        log_.Record(access);
        return 0;
    }
    if (poolFile_)
        poolFile_->Fill(candidate - poolBase_, size, 0);
    else
        ram_->Fill(candidate, size, 0);
    uintptr_t id = nextAllocHandle_++;
    allocations_[id] = Allocation{candidate, size};
    *handle = id;
    access.address = candidate;
    access.value = id;
    log_.Record(access);
    return candidate;
}

void PhysicalMemory::Free(uintptr_t handle) {
    Access access{AccessKind::Free, 0, 0, handle, {}, {}, 0};
    if (auto it = allocations_.find(handle); it != allocations_.end()) {
        access.address = it->second.physical;
        access.width = static_cast<uint32_t>(it->second.length);
        allocations_.erase(it);
    }
    log_.Record(access);
}

void PhysicalMemory::Read(uint64_t physical, std::span<uint8_t> out) const {
    size_t done = 0;
    ForEachPiece(physical, out.size(),
                 [&](const Range& range, uint64_t base, uint64_t at, uint64_t n) {
                     auto piece = out.subspan(done, static_cast<size_t>(n));
                     switch (range.backing) {
                         case Backing::File:
                             range.file->Read(range.fileOffset + (at - base), piece);
                             break;
                         case Backing::Constant:
                             range.file->Read(0, piece.subspan(0, 1));
                             std::fill(piece.begin(), piece.end(), piece[0]);
                             break;
                         case Backing::Mmio:
                             for (size_t i = 0; i < piece.size(); ++i) {
                                 piece[i] = static_cast<uint8_t>(
                                     range.device->MmioRead(at + i - range.deviceBase, 1));
                             }
                             break;
                     }
                     done += static_cast<size_t>(n);
                 });
}

void PhysicalMemory::Write(uint64_t physical, std::span<const uint8_t> data) {
    size_t done = 0;
    ForEachPiece(physical, data.size(),
                 [&](const Range& range, uint64_t base, uint64_t at, uint64_t n) {
                     auto piece = data.subspan(done, static_cast<size_t>(n));
                     switch (range.backing) {
                         case Backing::File:
                             range.file->Write(range.fileOffset + (at - base), piece);
                             break;
                         case Backing::Constant:
                             break;
                         case Backing::Mmio:
                             for (size_t i = 0; i < piece.size(); ++i) {
                                 range.device->MmioWrite(at + i - range.deviceBase, piece[i], 1);
                             }
                             if (range.shadow && shadowActive_)
                                 range.shadow->Refresh();
                             break;
                     }
                     done += static_cast<size_t>(n);
                 });
}

std::vector<uint8_t> PhysicalMemory::ReadBytes(uint64_t physical, uint64_t length) const {
    std::vector<uint8_t> out(static_cast<size_t>(length));
    Read(physical, out);
    return out;
}

namespace {
template <class T>
T LoadLe(const PhysicalMemory& m, uint64_t physical) {
    uint8_t bytes[sizeof(T)];
    m.Read(physical, bytes);
    return static_cast<T>(le::Get(bytes, sizeof(T)));
}
template <class T>
void StoreLe(PhysicalMemory& m, uint64_t physical, T value) {
    uint8_t bytes[sizeof(T)];
    le::Put(bytes, sizeof(T), value);
    m.Write(physical, bytes);
}
}  // namespace

uint8_t PhysicalMemory::Read8(uint64_t p) const {
    return LoadLe<uint8_t>(*this, p);
}
uint16_t PhysicalMemory::Read16(uint64_t p) const {
    return LoadLe<uint16_t>(*this, p);
}
uint32_t PhysicalMemory::Read32(uint64_t p) const {
    return LoadLe<uint32_t>(*this, p);
}
uint64_t PhysicalMemory::Read64(uint64_t p) const {
    return LoadLe<uint64_t>(*this, p);
}
void PhysicalMemory::Write8(uint64_t p, uint8_t v) {
    StoreLe(*this, p, v);
}
void PhysicalMemory::Write16(uint64_t p, uint16_t v) {
    StoreLe(*this, p, v);
}
void PhysicalMemory::Write32(uint64_t p, uint32_t v) {
    StoreLe(*this, p, v);
}
void PhysicalMemory::Write64(uint64_t p, uint64_t v) {
    StoreLe(*this, p, v);
}

}  // namespace board
