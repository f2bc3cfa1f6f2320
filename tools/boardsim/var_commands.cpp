/*
 * Lists the board's UEFI variables and reads or changes a small integer field inside one. A field
 * is named by variable, vendor GUID, byte offset and size; the typed text is converted first, then
 * the store does the access and its result is turned into an error or accepted. Reading and
 * listing leave the state alone, while a change is written back to the state folder and so
 * requires one.
 */
#include "var_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "board/variable_store.h"

namespace boardsim {
namespace {

using board::VariableStore;

// The text as typed, kept beside the parsed Field because Check quotes it in its messages. `value`
// is filled in by `var set` only.
struct FieldArgs {
    std::string name;
    std::string guid;
    std::string offset;
    std::string size;
    std::string value;
};

struct Field {
    std::u16string name;
    board::Guid guid;
    uint32_t offset;
    uint32_t size;
};

// Runs before a session is opened, so malformed arguments are reported without loading the board.
Field ParseField(const FieldArgs& a) {
    Field f;
    f.name = board::Utf16FromUtf8(a.name);
    try {
        f.guid = board::Guid::Parse(a.guid);
    } catch (const std::invalid_argument& e) {
        // An invalid_argument left to reach main would exit with the code for refused operations;
        // a mistyped GUID belongs with the usage errors.
        throw tools::UsageError(fmt::format("GUID {}", e.what()));
    }
    f.offset = static_cast<uint32_t>(tools::ParseInteger(a.offset, "OFFSET"));
    const long long size = tools::ParseInteger(a.size, "SIZE");
    // Later code relies on this: the value limit in Set and the print width in Get are computed
    // from one of these three sizes.
    if (size != 1 && size != 2 && size != 4)
        throw tools::UsageError("SIZE is 1, 2 or 4");
    f.size = static_cast<uint32_t>(size);
    return f;
}

// The reference is to the store of this session's board, and callers use it only while the session
// is alive.
VariableStore& StoreOf(tools::Session& session) {
    auto* store = session.Board().Find<VariableStore>();
    if (store == nullptr)
        throw tools::UsageError("the board has no variable store");
    return *store;
}

// Returns only for Done and throws for the two failures, so code after a call can count on the
// access having worked.
void Check(VariableStore::FieldResult result, const FieldArgs& a) {
    switch (result) {
        case VariableStore::FieldResult::Done:
            return;
        case VariableStore::FieldResult::NoVariable:
            throw tools::UsageError(fmt::format("no variable \"{}\" {}", a.name, a.guid));
        case VariableStore::FieldResult::OutOfRange:
            throw tools::UsageError(
                fmt::format("offset {} size {} lies outside \"{}\"", a.offset, a.size, a.name));
    }
}

int List(Context& c) {
    tools::Session session(c.session);
    // Both output forms below walk this same list, in the order the store holds it.
    const auto& variables = StoreOf(session).Variables();
    if (c.json) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::array();
        for (const auto& v : variables) {
            doc.push_back({{"name", board::Utf8FromUtf16(v.name)},
                           {"guid", v.guid.ToString()},
                           {"attributes", v.attributes},
                           {"size", v.data.size()}});
        }
        fmt::print("{}\n", doc.dump(2));
        return tools::kExitOk;
    }
    // The column widths match the row format below; the GUID needs no width there, as its text
    // form is 36 characters.
    fmt::print("{:<40}  {:<36}  {:>10}  {:>8}\n", "name", "guid", "attributes", "size");
    for (const auto& v : variables) {
        fmt::print("{:<40}  {}  0x{:08X}  {:>8}\n", board::Utf8FromUtf16(v.name), v.guid.ToString(),
                   v.attributes, v.data.size());
    }
    return tools::kExitOk;
}

int Get(Context& c, const FieldArgs& a) {
    const Field f = ParseField(a);
    tools::Session session(c.session);
    uint32_t value = 0;
    // Throws before anything is printed, so a failed read never shows the initial 0 as if it were
    // the field's value.
    Check(StoreOf(session).ReadField(f.name, f.guid, f.offset, f.size, &value), a);
    if (c.json) {
        fmt::print("{}\n", nlohmann::ordered_json{{"value", value}}.dump());
    } else {
        // Two hex digits per byte of the field: 0x1F in a 2-byte field prints as 0x001F.
        fmt::print("0x{:0{}X}\n", value, 2 * f.size);
    }
    return tools::kExitOk;
}

int Set(Context& c, const FieldArgs& a) {
    // Checked first because the change lives on only in the state folder; without one it would be
    // lost when the command ends.
    c.RequireState("var set");
    const Field f = ParseField(a);
    const long long value = tools::ParseInteger(a.value, "VALUE");
    // The largest value for the width: 0xFF for 1 byte, 0xFFFF for 2. A value above it is refused,
    // so the cast to 32 bits in the write cannot drop bits.
    const uint64_t limit = f.size == 4 ? 0xFFFFFFFFull : (1ull << (8 * f.size)) - 1;
    if (value < 0 || static_cast<uint64_t>(value) > limit) {
        throw tools::UsageError(fmt::format("VALUE {} does not fit {} byte(s)", a.value, f.size));
    }
    tools::Session session(c.session);
    Check(
        StoreOf(session).WriteField(f.name, f.guid, f.offset, f.size, static_cast<uint32_t>(value)),
        a);
    // Reached only if Check accepted the write, so a failed change leaves the folder untouched.
    session.SaveState();
    return tools::kExitOk;
}

}  // namespace

// `get` and `set` share one FieldArgs, which works because `var` requires exactly one subcommand.
// The stored actions hold the shared pointer and read it after parsing.
void AddVarCommands(CLI::App& app, Context& context) {
    auto* var = app.add_subcommand("var", "The board's UEFI variables");
    var->require_subcommand(1);

    auto* list = var->add_subcommand("list", "List every variable: name, GUID, attributes, size");
    list->add_flag("--json", context.json, "Machine-readable output");
    list->callback([&context] { context.action = List; });

    auto args = std::make_shared<FieldArgs>();
    // Positional arguments are taken in the order they are added, so `set` must call this before
    // adding VALUE for it to come last.
    auto addField = [&](CLI::App* sub) {
        sub->add_option("NAME", args->name, "Variable name")->required();
        sub->add_option("GUID", args->guid, "Vendor GUID in registry form")->required();
        sub->add_option("OFFSET", args->offset, "Byte offset of the field")->required();
        sub->add_option("SIZE", args->size, "Field width: 1, 2 or 4")->required();
    };
    auto* get = var->add_subcommand("get", "Read a field of a variable");
    addField(get);
    get->add_flag("--json", context.json, "Machine-readable output");
    get->callback(
        [&context, args] { context.action = [args](Context& c) { return Get(c, *args); }; });

    auto* set = var->add_subcommand("set", "Change a field of a variable in --state DIR");
    addField(set);
    set->add_option("VALUE", args->value, "New value")->required();
    set->callback(
        [&context, args] { context.action = [args](Context& c) { return Set(c, *args); }; });
}

}  // namespace boardsim
