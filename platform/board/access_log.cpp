#include "board/access_log.h"

#include "board/clock.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace board {

const char* ToString(AccessKind kind) {
    switch (kind) {
        case AccessKind::PortRead:
            return "port_read";
        case AccessKind::PortWrite:
            return "port_write";
        case AccessKind::MsrRead:
            return "msr_read";
        case AccessKind::MsrWrite:
            return "msr_write";
        case AccessKind::MmioRead:
            return "mmio_read";
        case AccessKind::MmioWrite:
            return "mmio_write";
        case AccessKind::Map:
            return "map";
        case AccessKind::Unmap:
            return "unmap";
        case AccessKind::Allocate:
            return "allocate";
        case AccessKind::Free:
            return "free";
        case AccessKind::Smi:
            return "smi";
        case AccessKind::Debug:
            return "debug";
        case AccessKind::Variable:
            return "variable";
    }
    return "unknown";
}

void AccessLog::Record(Access access) {
    if (clock_)
        access.timeUs = clock_->NowUs();
    if (sink_)
        sink_(access);
    if (keep_)
        entries_.push_back(std::move(access));
}

size_t AccessLog::Count(AccessKind kind) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const Access& a) { return a.kind == kind; }));
}

size_t AccessLog::Count(AccessKind kind, uint64_t address) const {
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const Access& a) { return a.kind == kind && a.address == address; }));
}

std::vector<Access> AccessLog::Filter(std::initializer_list<AccessKind> kinds) const {
    std::vector<Access> out;
    for (const auto& a : entries_) {
        if (std::find(kinds.begin(), kinds.end(), a.kind) != kinds.end())
            out.push_back(a);
    }
    return out;
}

std::string ToJsonLine(const Access& a) {
    nlohmann::ordered_json j;
    j["t"] = a.timeUs;
    j["op"] = ToString(a.kind);
    auto hex = [](uint64_t v) { return fmt::format("0x{:X}", v); };
    switch (a.kind) {
        case AccessKind::PortRead:
        case AccessKind::PortWrite:
            j["port"] = hex(a.address);
            j["size"] = a.width;
            j["value"] = hex(a.value);
            break;
        case AccessKind::MsrRead:
        case AccessKind::MsrWrite:
            j["msr"] = hex(a.address);
            j["value"] = hex(a.value);
            break;
        case AccessKind::MmioRead:
        case AccessKind::MmioWrite:
            j["phys"] = hex(a.address);
            j["size"] = a.width;
            j["value"] = hex(a.value);
            break;
        case AccessKind::Map:
        case AccessKind::Unmap:
        case AccessKind::Allocate:
        case AccessKind::Free:
            j["phys"] = hex(a.address);
            j["length"] = a.width;
            j["handle"] = hex(a.value);
            break;
        case AccessKind::Smi: {
            j["port"] = hex(a.address);
            j["value"] = hex(a.value);
            auto regs = nlohmann::json::array();
            for (uint32_t r : a.regs) regs.push_back(hex(r));
            j["regs"] = regs;
            break;
        }
        case AccessKind::Debug:
            j["text"] = a.text;
            break;
        case AccessKind::Variable:
            j["name"] = a.text;
            j["command"] = hex(a.regs[0]);
            j["offset"] = hex(a.address);
            j["size"] = a.width;
            j["value"] = hex(a.value);
            j["status"] = hex(a.regs[1]);
            break;
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace board
