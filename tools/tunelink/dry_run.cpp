/*
 * Runs an action against the simulated board and turns what the access log gained meanwhile into a
 * list of writes, then renders that list as text or JSON. RecordWrites filters the new log entries
 * by kind and passes port writes through a small state machine that reassembles
 * embedded-controller writes from their single bytes. Both renderers branch on the target string,
 * which decides how the other fields of a write are read.
 */
#include "dry_run.h"

#include <fmt/format.h>

#include "board/board.h"

namespace tools {
namespace {

constexpr uint32_t kMailboxCommandWrite = 0x80000007;

// The board's embedded controllers: command port, and data port the register and value follow.
struct EcPorts {
    const char* name;
    uint16_t data;
    uint16_t command;
};
constexpr EcPorts kEcs[] = {{"EC1", 0x62, 0x66}, {"EC2", 0x68, 0x6C}};
constexpr uint32_t EC_CMD_WRITE = 0x91;
constexpr uint8_t EC_BANK_SELECT = 0xFF;

// An EC write is the command 0x91 on the command port, then register and value on the data
// port; the bank register 0xFF is followed as a selection, not listed.
class EcWriteDecoder {
  public:
    void Take(const board::Access& a, std::vector<RecordedWrite>& out) {
        for (size_t i = 0; i < std::size(kEcs); ++i) {
            State& s = state_[i];
            if (a.address == kEcs[i].command) {
                // Any other command drops a half-finished write, so data bytes belonging to that
                // command are not mistaken for a register and value.
                s.phase = a.value == EC_CMD_WRITE ? Phase::Register : Phase::Idle;
            } else if (a.address == kEcs[i].data && s.phase == Phase::Register) {
                s.reg = static_cast<uint8_t>(a.value);
                s.phase = Phase::Value;
            } else if (a.address == kEcs[i].data && s.phase == Phase::Value) {
                // One command covers one register and value pair; further data bytes are ignored
                // until the next 0x91.
                s.phase = Phase::Idle;
                if (s.reg == EC_BANK_SELECT) {
                    s.bank = static_cast<int>(a.value & 0xFF);
                } else {
                    out.push_back({kEcs[i].name, s.reg, 1, a.value & 0xFF, s.bank});
                }
            }
        }
    }

  private:
    enum class Phase { Idle, Register, Value };
    struct State {
        Phase phase = Phase::Idle;
        uint8_t reg = 0;
        int bank = -1;
    };
    State state_[std::size(kEcs)];
};

}  // namespace

std::vector<RecordedWrite> RecordWrites(const std::function<void()>& action) {
    board::AccessLog& log = board::Board::Current().Log();
    // Entries logged before the action are skipped by starting at this index, so it must be taken
    // before the action runs.
    const size_t start = log.Entries().size();
    log.SetKeepEntries(true);
    action();
    std::vector<RecordedWrite> out;
    // The decoder starts fresh on each call, so a bank selected before the action shows up as -1.
    EcWriteDecoder ec;
    const auto& entries = log.Entries();
    for (size_t i = start; i < entries.size(); ++i) {
        const board::Access& a = entries[i];
        if (a.kind == board::AccessKind::Variable && a.regs[0] == kMailboxCommandWrite) {
            out.push_back({a.text, a.address, a.width, a.value});
        } else if (a.kind == board::AccessKind::MsrWrite && a.text.empty()) {  // not a #GP
            out.push_back({"MSR", a.address, 8, a.value});
        } else if (a.kind == board::AccessKind::PortWrite) {
            ec.Take(a, out);
        }
    }
    return out;
}

std::string WriteText(const RecordedWrite& w) {
    if (w.target == "MSR")
        return fmt::format("MSR 0x{:X} = 0x{:016X}", w.where, w.value);
    if (w.target.starts_with("EC")) {
        return w.bank < 0
                   ? fmt::format("{} register 0x{:02X} = 0x{:02X}", w.target, w.where, w.value)
                   : fmt::format("{} bank {} register 0x{:02X} = 0x{:02X}", w.target, w.bank,
                                 w.where, w.value);
    }
    return fmt::format("\"{}\" offset {} ({} byte{}) = {}", w.target, w.where, w.size,
                       w.size == 1 ? "" : "s", w.value);
}

nlohmann::ordered_json WritesJson(const std::vector<RecordedWrite>& writes) {
    // Created as an array explicitly, so an empty list of writes gives [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecordedWrite& w : writes) {
        nlohmann::ordered_json row;
        if (w.target == "MSR") {
            row["msr"] = fmt::format("0x{:X}", w.where);
        } else if (w.target.starts_with("EC")) {
            row["ec"] = w.target;
            if (w.bank >= 0)
                row["bank"] = w.bank;
            row["register"] = fmt::format("0x{:02X}", w.where);
        } else {
            row["variable"] = w.target;
            row["offset"] = w.where;
            row["size"] = w.size;
        }
        // The value stays a JSON number, while MSR indexes and EC registers are hex strings.
        row["value"] = w.value;
        list.push_back(row);
    }
    return list;
}

}  // namespace tools
