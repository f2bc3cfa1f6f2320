#include "board/physical_memory.h"

#include "board/mmio_trap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace board {
namespace {

uint64_t PageDown(uint64_t v) {
    return v & ~(kPageSize - 1);
}
uint64_t PageUp(uint64_t v) {
    return (v + kPageSize - 1) & ~(kPageSize - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MemoryFile (the OS forms are in os_linux/ and os_windows/)

void MemoryFile::EnsurePopulated() const {
    if (!populate_)
        return;
    auto populate = std::move(populate_);
    populate_ = nullptr;
    populate(const_cast<MemoryFile&>(*this));
    DropResidentPages();
}

void MemoryFile::Read(uint64_t offset, std::span<uint8_t> out) const {
    EnsurePopulated();
    if (mapped_)
        std::memcpy(out.data(), mapped_ + offset, out.size());
    else
        ReadUnmapped(offset, out);
}

void MemoryFile::Write(uint64_t offset, std::span<const uint8_t> data) {
    EnsurePopulated();
    if (mapped_)
        std::memcpy(mapped_ + offset, data.data(), data.size());
    else
        WriteUnmapped(offset, data);
}

void MemoryFile::Fill(uint64_t offset, uint64_t length, uint8_t byte) {
    EnsurePopulated();
    if (mapped_) {
        std::memset(mapped_ + offset, byte, static_cast<size_t>(length));
        return;
    }
    std::vector<uint8_t> chunk(std::min<uint64_t>(length, 1 << 20), byte);
    while (length > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
        WriteUnmapped(offset, {chunk.data(), n});
        offset += n;
        length -= n;
    }
}

// ---------------------------------------------------------------------------------------------
// Shadow pages

void MmioDevice::FillShadow(std::span<uint8_t> shadow) {
    for (const MmioSpan& span : QuietRegisters()) {
        for (uint64_t at = span.offset; at < span.offset + span.size && at < shadow.size(); ++at)
            shadow[at] = static_cast<uint8_t>(MmioRead(at, 1));
    }
}

void MmioDevice::ShadowChanged() {
    for (MmioShadow* shadow : shadows_) {
        if (shadow->Memory().ShadowActive())
            shadow->Refresh();
    }
}

MmioShadow::MmioShadow(PhysicalMemory& memory, MmioDevice& device, uint64_t size)
    : memory_(memory),
      device_(device),
      file_("mmio-shadow", PageUp(size)),
      bytes_(file_.KeepMapped()),
      quietPages_(static_cast<size_t>(PageUp(size) / kPageSize)) {
    // A page is served from the shadow only when every byte of it reads without effect.
    std::vector<bool> quiet(static_cast<size_t>(PageUp(size)));
    for (const MmioSpan& span : device.QuietRegisters()) {
        for (uint64_t at = span.offset; at < span.offset + span.size && at < quiet.size(); ++at)
            quiet[static_cast<size_t>(at)] = true;
    }
    for (size_t page = 0; page < quietPages_.size(); ++page) {
        auto first = quiet.begin() + static_cast<std::ptrdiff_t>(page * kPageSize);
        quietPages_[page] = std::all_of(first, first + kPageSize, [](bool q) { return q; });
    }
}

bool MmioShadow::AnyQuietPage() const {
    return std::find(quietPages_.begin(), quietPages_.end(), true) != quietPages_.end();
}

// ---------------------------------------------------------------------------------------------
// PhysicalMemory

PhysicalMemory::PhysicalMemory(AccessLog& log)
    : log_(log), ram_(std::make_shared<MemoryFile>("board-ram", kPhysicalSpace)) {
    log_.SetConsumerObserver([this] { UpdateShadowMode(); });
    UpdateShadowMode();
}

PhysicalMemory::~PhysicalMemory() {
    log_.SetConsumerObserver(nullptr);
    for (auto& [handle, m] : mappings_) ReleaseStretch(m);
}

void PhysicalMemory::AllowShadow(bool allow) {
    shadowAllowed_ = allow;
    UpdateShadowMode();
}

void PhysicalMemory::TrapEveryAccess(bool trapAll) {
    trapAll_ = trapAll;
    UpdateShadowMode();
}

void PhysicalMemory::UpdateShadowMode() {
    const bool active = shadowAllowed_ && !trapAll_ && !log_.HasConsumer();
    if (active == shadowActive_)
        return;
    shadowActive_ = active;
    if (active) {
        // While loads trapped, the shadows were not kept; bring them up to date first.
        for (auto& shadow : shadows_) shadow->Refresh();
    }
    for (const auto& [start, window] : trapWindows_) {
        if (window.shadowPages)
            ProtectWindow(start, window, active);
    }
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

void PhysicalMemory::InjectMapFailure(uint64_t base, uint64_t size) {
    mapFailures_.emplace_back(base, size);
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

uint8_t* PhysicalMemory::Map(uint64_t physical, uint64_t length, uintptr_t* handle) {
    Access access{AccessKind::Map, physical, static_cast<uint32_t>(length), 0, {}, {}, 0};
    auto fail = [&]() -> uint8_t* {
        log_.Record(access);
        return nullptr;
    };
    if (length == 0 || !IsBacked(physical, length))
        return fail();
    for (auto [base, size] : mapFailures_) {
        if (physical < base + size && base < physical + length)
            return fail();
    }

    uint64_t first = PageDown(physical);
    uint64_t total = PageUp(physical + length) - first;
    if (total > SIZE_MAX)
        return fail();
    const uintptr_t id = nextMapHandle_;
    uint8_t* stretch = MapStretch(first, total, id);
    if (!stretch)
        return fail();

    ++nextMapHandle_;
    mappings_[id] = Mapping{stretch, total, first};
    *handle = id;
    access.value = id;
    log_.Record(access);
    return stretch + (physical - first);
}

void PhysicalMemory::Unmap(uintptr_t handle, uint8_t* linear) {
    auto it = mappings_.find(handle);
    Access access{AccessKind::Unmap, 0, 0, handle, {}, {}, 0};
    if (it != mappings_.end()) {
        const Mapping& m = it->second;
        access.address = m.physical + static_cast<uint64_t>(linear - m.reserved);
        access.width = static_cast<uint32_t>(m.length);
        DropTrapWindows(m.reserved, m.length);
        ReleaseStretch(m);
        mappings_.erase(it);
    }
    log_.Record(access);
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
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    return v;
}
template <class T>
void StoreLe(PhysicalMemory& m, uint64_t physical, T value) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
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

bool PhysicalMemory::AddDeviceWindow(uintptr_t start, uint64_t length, uint64_t physical,
                                     uintptr_t id, const Range& range, bool shadowPages) {
    TrapWindow window{start + static_cast<uintptr_t>(length),
                      physical,
                      id,
                      range.device,
                      range.deviceBase,
                      range.shadow.get(),
                      shadowPages};
    trapWindows_[start] = window;
    if (!shadowActive_ || !shadowPages)
        return false;
    ProtectWindow(start, window, true);
    return true;
}

void PhysicalMemory::DropTrapWindows(uint8_t* reserved, uint64_t length) {
    auto start = reinterpret_cast<uintptr_t>(reserved);
    trapWindows_.erase(trapWindows_.lower_bound(start),
                       trapWindows_.lower_bound(start + static_cast<uintptr_t>(length)));
}

bool PhysicalMemory::ResolveTrapped(uintptr_t linear, TrappedAccess* out) const {
    auto it = trapWindows_.upper_bound(linear);
    if (it == trapWindows_.begin())
        return false;
    --it;
    const TrapWindow& window = it->second;
    if (linear >= window.end)
        return false;
    const uint64_t physical = window.physical + (linear - it->first);
    const uint64_t offset = physical - window.deviceBase;
    const bool fromShadow = shadowActive_ && window.shadowPages && window.shadow->QuietPage(offset);
    *out = TrappedAccess{window.device, offset, physical, window.shadow, fromShadow};
    return true;
}

uint64_t PhysicalMemory::TrappedRead(const TrappedAccess& target, uint64_t delta, uint32_t size) {
    if (!target.device) {
        // RAM the mapping could not show directly (see TrapWindow): not a device access.
        uint64_t value = 0;
        Read(target.physical + delta, {reinterpret_cast<uint8_t*>(&value), size});
        return value;
    }
    ++trappedAccesses_;
    uint64_t value = target.device->MmioRead(target.offset + delta, size);
    log_.Record(Access{AccessKind::MmioRead, target.physical + delta, size, value, {}, {}, 0});
    return value;
}

void PhysicalMemory::TrappedWrite(const TrappedAccess& target, uint64_t delta, uint64_t value,
                                  uint32_t size) {
    if (!target.device) {
        Write(target.physical + delta, {reinterpret_cast<const uint8_t*>(&value), size});
        return;
    }
    ++trappedAccesses_;
    log_.Record(Access{AccessKind::MmioWrite, target.physical + delta, size, value, {}, {}, 0});
    target.device->MmioWrite(target.offset + delta, value, size);
    if (target.shadow && shadowActive_)
        target.shadow->Refresh();
}

}  // namespace board
