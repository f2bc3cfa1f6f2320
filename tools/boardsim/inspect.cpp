// `boardsim inspect`: the board's true state in one JSON document, read as the devices hold
// it and without a bus access, so nothing changes and nothing is saved: the virtual clock,
// the volatile state of every device (the PMIC and EC registers, the VRM rails and
// controller windows, the MSR file, the OC mailbox, the Super I/O and hardware monitor, the
// RAPL counter), the CMOS bytes and every firmware variable with its data. This is what a
// test compares the tools' answers with.
#include "inspect.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/variable_store.h"

namespace boardsim {
namespace {

constexpr uint64_t kCmosBytes = 128;

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (uint8_t b : bytes) hex += fmt::format("{:02X}", b);
    return hex;
}

int Inspect(Context& c) {
    tools::Session session(c.session);
    board::Board& board = session.Board();
    nlohmann::ordered_json doc;
    doc["clock_us"] = board.Clock().NowUs();
    doc["devices"] = board.CollectVolatile();
    std::vector<uint8_t> cmos;
    for (uint64_t index = 0; index < kCmosBytes; ++index) {
        const auto value = board.InspectRead("cmos", index);
        if (!value)
            break;
        cmos.push_back(static_cast<uint8_t>(*value));
    }
    doc["cmos"] =
        cmos.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Hex(cmos));
    nlohmann::ordered_json variables = nlohmann::ordered_json::array();
    if (const auto* store = board.Find<board::VariableStore>()) {
        for (const auto& v : store->Variables()) {
            variables.push_back({{"name", board::Utf8FromUtf16(v.name)},
                                 {"guid", v.guid.ToString()},
                                 {"attributes", v.attributes},
                                 {"data", Hex(v.data)}});
        }
    }
    doc["variables"] = std::move(variables);
    if (c.json) {
        fmt::print("{}\n", doc.dump());
    } else {
        fmt::print("{}\n", doc.dump(2));
    }
    return tools::kExitOk;
}

}  // namespace

void AddInspectCommand(CLI::App& app, Context& context) {
    auto* inspect = app.add_subcommand(
        "inspect", "Show the board's whole state (devices, CMOS, variables) without changing it");
    inspect->add_flag("--json", context.json, "One JSON document on one line");
    inspect->callback([&context] { context.action = Inspect; });
}

}  // namespace boardsim
