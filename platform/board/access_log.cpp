/*
 * Takes records of hardware accesses, stamps them with the time, hands them to a sink and keeps
 * them if asked. Counting and filtering work on the kept records alone, so an access that only
 * went to the sink is not found there. The JSON functions need no log: they turn one record into
 * one line of text, and the record's kind decides which fields are written and what address,
 * width, value and regs stand for.
 */
#include "board/access_log.h"

#include "board/clock.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace board {

// The names go into the JSON lines unescaped, so they must stay free of quotes and backslashes.
// Without a default case a compiler can warn about a kind that was not added here.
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
    if (!HasConsumer())
        return;
    // Stamped before the sink and the list see the record, so both get the same time. Without a
    // clock the caller's own time stays.
    if (clock_)
        access.timeUs = clock_->NowUs();
    if (sink_)
        sink_(access);
    // Must come last: the move may leave the record's text empty, and the sink needs it whole.
    if (keep_)
        entries_.push_back(std::move(access));
}

size_t AccessLog::Count(AccessKind kind) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const Access& a) { return a.kind == kind; }));
}

// An address means something only together with its kind: port 0x610 and MSR 0x610 are counted
// apart.
size_t AccessLog::Count(AccessKind kind, uint64_t address) const {
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const Access& a) { return a.kind == kind && a.address == address; }));
}

// Returns copies in the order of recording; an empty list of kinds gives an empty result.
std::vector<Access> AccessLog::Filter(std::initializer_list<AccessKind> kinds) const {
    std::vector<Access> out;
    for (const auto& a : entries_) {
        if (std::find(kinds.begin(), kinds.end(), a.kind) != kinds.end())
            out.push_back(a);
    }
    return out;
}

namespace {

// A JSON string of log text, escaped as the JSON library does (invalid UTF-8 becomes U+FFFD).
void AppendJsonString(std::string& out, const std::string& text) {
    // Printable ASCII without a quote or backslash needs no escaping and is copied straight in, as
    // is empty text. Anything else, such as a line break or a byte from 0x7F up, takes the slower
    // path through the library.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // The dump brings its own quotes, keeps valid UTF-8 as it is and, with the replace handler,
    // does not throw on invalid bytes.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Written by hand rather than through a JSON object: with --hw-log every access of a run
// passes here, and building and dumping an object per line took a third of such a run.
void AppendJsonLine(std::string& out, const Access& a) {
    // The iterator appends through the string itself, so it stays usable between the direct
    // appends to out below.
    auto it = std::back_inserter(out);
    fmt::format_to(it, "{{\"t\":{},\"op\":\"{}\"", a.timeUs, ToString(a.kind));
    switch (a.kind) {
        case AccessKind::PortRead:
        case AccessKind::PortWrite:
            // JSON has no hexadecimal numbers, so addresses and values are written as strings,
            // while sizes stay plain numbers.
            fmt::format_to(it, ",\"port\":\"0x{:X}\",\"size\":{},\"value\":\"0x{:X}\"", a.address,
                           a.width, a.value);
            break;
        case AccessKind::MsrRead:
        case AccessKind::MsrWrite:
            fmt::format_to(it, ",\"msr\":\"0x{:X}\",\"value\":\"0x{:X}\"", a.address, a.value);
            if (!a.text.empty())
                fmt::format_to(it, ",\"fault\":\"{}\"", a.text);
            break;
        case AccessKind::MmioRead:
        case AccessKind::MmioWrite:
            fmt::format_to(it, ",\"phys\":\"0x{:X}\",\"size\":{},\"value\":\"0x{:X}\"", a.address,
                           a.width, a.value);
            break;
        case AccessKind::Map:
        case AccessKind::Unmap:
        case AccessKind::Allocate:
        case AccessKind::Free:
            // For these kinds the width holds the length of the block and the value its handle.
            fmt::format_to(it, ",\"phys\":\"0x{:X}\",\"length\":{},\"handle\":\"0x{:X}\"",
                           a.address, a.width, a.value);
            break;
        case AccessKind::Smi: {
            fmt::format_to(it, ",\"port\":\"0x{:X}\",\"value\":\"0x{:X}\",\"regs\":[", a.address,
                           a.value);
            // Empty before the first register and a comma afterwards: registers 1 and 0xAB give
            // ["0x1","0xAB"].
            const char* separator = "";
            for (uint32_t r : a.regs) {
                fmt::format_to(it, "{}\"0x{:X}\"", separator, r);
                separator = ",";
            }
            out += ']';
            break;
        }
        case AccessKind::Debug:
            out += ",\"text\":";
            AppendJsonString(out, a.text);
            break;
        case AccessKind::Variable:
            out += ",\"name\":";
            AppendJsonString(out, a.text);
            // A variable access carries its command in regs[0] and its status in regs[1]; whoever
            // records one has to fill them in that order.
            fmt::format_to(it,
                           ",\"command\":\"0x{:X}\",\"offset\":\"0x{:X}\",\"size\":{},"
                           "\"value\":\"0x{:X}\",\"status\":\"0x{:X}\"",
                           a.regs[0], a.address, a.width, a.value, a.regs[1]);
            break;
    }
    // Closes the object opened before the switch. No line break is added, so the caller separates
    // the lines.
    out += '}';
}

std::string ToJsonLine(const Access& a) {
    std::string line;
    AppendJsonLine(line, a);
    return line;
}

}  // namespace board
