#include "board/physical_memory.h"

#include <cstdint>

// Mappings of physical memory into the process (the driver-access operations), the trap
// windows their device pages leave and the trap handler's device accesses through them. The
// OS forms (MapStretch, ReleaseStretch, ProtectWindow) are in os_linux/ and os_windows/.
namespace board {

void PhysicalMemory::InjectMapFailure(uint64_t base, uint64_t size) {
    mapFailures_.emplace_back(base, size);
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
    // (Without a consumer no entry is made: the trap's runs store to a device many times a
    // microsecond.)
    if (log_.HasConsumer())
        log_.Record(Access{AccessKind::MmioWrite, target.physical + delta, size, value, {}, {}, 0});
    target.device->MmioWrite(target.offset + delta, value, size);
    if (target.shadow && shadowActive_)
        target.shadow->Refresh();
}

}  // namespace board
