// Reads and writes go through the board as the system's own accesses do (a port read of an
// EC data port takes its byte, an MSR write reaches the mailbox), and are logged with
// --hw-log. `reg` and `ec` read a device's registers as the device holds them, without the
// bus protocol. A command that changes the board saves its state to --state.
#include "device_commands.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "board/acpi_tables.h"
#include "byte_order/little_endian.h"

namespace boardsim {
namespace {

// Carries out boardsim's msr, port, mem, reg, ec and acpi commands. AddDeviceCommands binds their
// options to one shared set of strings, and the chosen subcommand stores an action in the Context
// that runs after parsing. The action turns the strings into checked numbers, opens a Session on
// the board, makes the access and prints the result. Write commands check their arguments before
// opening the session, so a bad one leaves the board alone. Accesses through the bus save the
// state even when they only read, while reg and ec reads and the ACPI dump do not.
struct AccessArgs {
    // For acpi dump this holds the output folder instead.
    std::string address;
    std::string value;
    std::string size = "1";
    // Empty means that mem read prints a single value of --size bytes.
    std::string length;
    std::string space;  // reg: the register space; ec: the controller number
    std::string bank = "0";
};

// Accepts what base 0 of stoull does: 0x1AD is hexadecimal, 429 decimal and 010 octal, which is 8.
// The result is at most max, so callers can cast it to the narrower type that max stands for.
uint64_t ParseAddress(const std::string& text, const std::string& what, uint64_t max) {
    // 64-bit values (MSRs) do not fit the 32-bit parser of the tools' values.
    size_t used = 0;
    uint64_t v = 0;
    // stoull would skip leading blanks and accept a sign, turning "-1" into the largest 64-bit
    // value. Requiring a digit first rules both out.
    bool ok = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
    if (ok) {
        try {
            // Throws for a number beyond 64 bits, which is then reported as not a number.
            v = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    // stoull stops at the first character it cannot use. For "0x" it takes just the 0, so used is
    // 1 of 2 and the text is refused.
    if (!ok || used != text.size())
        throw tools::UsageError(fmt::format("{} \"{}\" is not a number", what, text));
    if (v > max)
        throw tools::UsageError(fmt::format("{} \"{}\" is above 0x{:X}", what, text, max));
    return v;
}

// Compares text, not numbers, so "4" matches while "0x4" and "04" are refused.
uint32_t ParseSize(const std::string& text, std::initializer_list<uint32_t> allowed) {
    for (uint32_t size : allowed) {
        if (text == std::to_string(size))
            return size;
    }
    throw tools::UsageError(
        fmt::format("--size {}: expected one of {}", text, fmt::join(allowed, ", ")));
}

// The largest value that fits in size bytes: 0xFF for 1, 0xFFFFFFFF for 4. Size 8 is handled apart
// because shifting a 64-bit value by 64 is undefined.
uint64_t SizeLimit(uint32_t size) {
    return size >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1;
}

void PrintValue(const Context& c, uint64_t value, uint32_t size) {
    if (c.json) {
        fmt::print("{}\n", nlohmann::ordered_json{{"value", value}}.dump());
    } else {
        // Pads to two digits per byte, so the value 8 read with size 4 prints as 0x00000008. The
        // JSON form carries the plain number without the width.
        fmt::print("0x{:0{}X}\n", value, 2 * size);
    }
}

// An MSR access the processor answered with #GP.
std::runtime_error MsrFault(board::Board& board, uint32_t index) {
    // Has tells a register that exists but whose access failed from an index the processor does
    // not know. The exception is returned for the caller to throw.
    return std::runtime_error(
        board.Msrs().Has(index)
            ? fmt::format("MSR 0x{:X}: the access raised #GP (a failure of the fault plan)", index)
            : fmt::format("MSR 0x{:X}: the processor raised #GP (it has no such register)", index));
}

int MsrRead(Context& c, const AccessArgs& a) {
    const auto index = static_cast<uint32_t>(ParseAddress(a.address, "MSR", UINT32_MAX));
    tools::Session session(c.session);
    const std::optional<uint64_t> value = session.Board().MsrRead(index);
    // Saved before the fault is reported, so whatever the access changed on the board is kept even
    // when it raised #GP. MsrWrite keeps the same order.
    session.SaveState();
    if (!value)
        throw MsrFault(session.Board(), index);
    PrintValue(c, *value, 8);
    return tools::kExitOk;
}

int MsrWrite(Context& c, const AccessArgs& a) {
    const auto index = static_cast<uint32_t>(ParseAddress(a.address, "MSR", UINT32_MAX));
    const uint64_t value = ParseAddress(a.value, "VALUE", UINT64_MAX);
    tools::Session session(c.session);
    const bool written = session.Board().MsrWrite(index, value);
    session.SaveState();
    if (!written)
        throw MsrFault(session.Board(), index);
    return tools::kExitOk;
}

int PortRead(Context& c, const AccessArgs& a) {
    const auto port = static_cast<uint16_t>(ParseAddress(a.address, "PORT", 0xFFFF));
    const uint32_t size = ParseSize(a.size, {1, 4});
    tools::Session session(c.session);
    PrintValue(c, session.Board().PortRead(port, size), size);
    // A read can change a device, for instance by taking the byte waiting in an EC data port.
    // Without the save the next run would read that byte again.
    session.SaveState();
    return tools::kExitOk;
}

int PortWrite(Context& c, const AccessArgs& a) {
    const auto port = static_cast<uint16_t>(ParseAddress(a.address, "PORT", 0xFFFF));
    const uint32_t size = ParseSize(a.size, {1, 4});
    // The limit depends on the size, so the size is parsed first: 0x100 is refused with --size 1
    // and accepted with --size 4.
    const uint64_t value = ParseAddress(a.value, "VALUE", SizeLimit(size));
    tools::Session session(c.session);
    session.Board().PortWrite(port, static_cast<uint32_t>(value), size);
    session.SaveState();
    return tools::kExitOk;
}

// Checks the whole range before it is touched, and turns an address with nothing behind it into a
// usage error.
void RequireBacked(board::PhysicalMemory& memory, uint64_t address, uint64_t length) {
    if (!memory.IsBacked(address, length)) {
        throw tools::UsageError(fmt::format(
            "physical 0x{:X}+0x{:X} is not memory or a device register", address, length));
    }
}

// Upper limit of --length, 1 MiB.
constexpr uint64_t kMaxMemoryDump = 0x100000;

// Has two forms: one value of --size bytes, or a dump when --length is given, in which case --size
// is not looked at.
int MemRead(Context& c, const AccessArgs& a) {
    // Limits just the start address. Whether the range runs past the end of memory is left to
    // RequireBacked.
    const uint64_t address = ParseAddress(a.address, "ADDRESS", board::kPhysicalSpace - 1);
    tools::Session session(c.session);
    auto& memory = session.Board().Memory();
    if (a.length.empty()) {
        const uint32_t size = ParseSize(a.size, {1, 2, 4, 8});
        RequireBacked(memory, address, size);
        // The lowest address holds the lowest byte: 34 12 read with size 2 prints as 0x1234.
        PrintValue(c, le::Get(memory.ReadBytes(address, size).data(), size), size);
    } else {
        const uint64_t length = ParseAddress(a.length, "--length", kMaxMemoryDump);
        RequireBacked(memory, address, length);
        auto bytes = memory.ReadBytes(address, length);
        if (c.json) {
            std::string hex;
            // Two digits per byte without separators, so byte i is at character 2 * i of the
            // string.
            for (uint8_t b : bytes) hex += fmt::format("{:02X}", b);
            fmt::print("{}\n", nlohmann::ordered_json{{"address", address}, {"bytes", hex}}.dump());
        }
        // Lines start at the given address, not at a multiple of 16, and the last one may be
        // short: 20 bytes give a line of 16 and one of 4. Under --json the condition is false from
        // the start.
        for (size_t line = 0; !c.json && line < bytes.size(); line += 16) {
            std::string text = fmt::format("0x{:08X}:", address + line);
            for (size_t i = line; i < std::min(bytes.size(), line + 16); ++i)
                text += fmt::format(" {:02X}", bytes[i]);
            fmt::print("{}\n", text);
        }
    }
    // The range may cover device registers, where a read can have an effect that must be kept.
    session.SaveState();
    return tools::kExitOk;
}

int MemWrite(Context& c, const AccessArgs& a) {
    const uint64_t address = ParseAddress(a.address, "ADDRESS", board::kPhysicalSpace - 1);
    const uint32_t size = ParseSize(a.size, {1, 2, 4, 8});
    const uint64_t value = ParseAddress(a.value, "VALUE", SizeLimit(size));
    tools::Session session(c.session);
    auto& memory = session.Board().Memory();
    RequireBacked(memory, address, size);
    std::vector<uint8_t> bytes(size);
    // Splits the value lowest byte first, the reverse of MemRead: 0x1234 with size 2 becomes 34
    // 12.
    le::Put(bytes.data(), size, value);
    memory.Write(address, bytes);
    session.SaveState();
    return tools::kExitOk;
}

// `ec N REG` is register space "ecN" with the bank in bits 15:8 of the address.
std::string EcSpace(const AccessArgs& a) {
    // Checks that N is a number up to 9 and drops the result; the name is built from the text
    // itself. Whether the board has that controller shows when the register is looked up.
    ParseAddress(a.space, "EC", 9);
    return "ec" + a.space;
}

uint64_t EcAddress(const AccessArgs& a) {
    // The shift binds tighter than the or. Bank 1 and register 0x24 give 0x124; the limits of 0xFF
    // keep the two parts from overlapping.
    return ParseAddress(a.bank, "--bank", 0xFF) << 8 | ParseAddress(a.address, "REG", 0xFF);
}

// Names both the address and the space, because a failed lookup does not say which of them is
// unknown, and lists the spaces to choose from.
std::string NoRegister(tools::Session& session, const std::string& space, uint64_t address) {
    auto spaces = session.Board().InspectSpaces();
    return fmt::format("no register 0x{:X} in space \"{}\" (spaces of this board: {})", address,
                       space, spaces.empty() ? "none" : fmt::format("{}", fmt::join(spaces, " ")));
}

int RegRead(Context& c, const std::string& space, uint64_t address) {
    tools::Session session(c.session);
    auto value = session.Board().InspectRead(space, address);
    if (!value)
        throw tools::UsageError(NoRegister(session, space, address));
    if (c.json) {
        fmt::print("{}\n", nlohmann::ordered_json{{"value", *value}}.dump());
    } else {
        // Printed without padding, since the width of the register is not known here: 8 prints as
        // 0x8.
        fmt::print("0x{:X}\n", *value);
    }
    return tools::kExitOk;
}

int RegWrite(Context& c, const std::string& space, uint64_t address, const std::string& text) {
    const uint64_t value = ParseAddress(text, "VALUE", UINT64_MAX);
    tools::Session session(c.session);
    if (!session.Board().InspectWrite(space, address, value)) {
        // InspectWrite gives one answer for a missing register and for a value that is too large.
        // Reading the register tells them apart: if it can be read, the value was at fault.
        if (session.Board().InspectRead(space, address)) {
            throw tools::UsageError(fmt::format("VALUE {} does not fit register 0x{:X} of \"{}\"",
                                                text, address, space));
        }
        throw tools::UsageError(NoRegister(session, space, address));
    }
    // Reached only after a successful write, so a refused one saves nothing.
    session.SaveState();
    return tools::kExitOk;
}

// --- acpi dump -------------------------------------------------------------------------------

constexpr uint32_t kRsdpV1Size = 20;
// Byte offsets within the RSDP. The length and the XSDT address exist from revision 2 on, so they
// may be read only after the revision has been checked.
constexpr uint32_t kRsdpRevisionAt = 15;
constexpr uint32_t kRsdpLengthAt = 20;
constexpr uint32_t kRsdpXsdtAt = 24;
// The header that ACPI tables other than the RSDP and FACS begin with. The extended RSDP happens
// to have the same size, so this also serves as its upper limit.
constexpr uint32_t kTableHeaderSize = 36;
// Bounds the length a table header claims, so that a corrupt one is reported instead of dumped.
constexpr uint32_t kMaxTableSize = 0x10000;

// Follows the pointers in the board's memory as an operating system would: from the RSDP to the
// RSDT and XSDT, from those to the listed tables, and from the FADT to the FACS and DSDT. Files
// are written along the way, so an error at a later table leaves the earlier ones in the folder.
int AcpiDump(Context& c, const std::string& out) {
    tools::Session session(c.session);
    auto* acpi = session.Board().Find<board::AcpiTables>();
    if (acpi == nullptr)
        throw tools::UsageError("the board has no ACPI tables");
    auto& memory = session.Board().Memory();
    std::error_code ec;
    // The error code is not looked at. The folder test that follows decides, and it accepts a
    // folder that was already there.
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out))
        throw tools::UsageError(fmt::format("{}: cannot make the folder", out));

    // How many files each base name has so far, to keep tables with the same signature apart.
    std::map<std::string, int> written;
    auto dump = [&](const std::string& signature, uint64_t address, uint64_t length) {
        RequireBacked(memory, address, length);
        std::string name;
        // The signature comes from memory and becomes a file name, so anything but a letter or
        // digit turns into an underscore, path separators included.
        for (char ch : signature)
            name += std::isalnum(static_cast<unsigned char>(ch))
                        ? static_cast<char>(std::tolower(static_cast<unsigned char>(ch)))
                        : '_';
        // The first table of a name gets no number. For a second SSDT n is 1, so it goes to
        // ssdt2.dat.
        if (int n = written[name]++; n > 0)
            name += std::to_string(n + 1);
        auto bytes = memory.ReadBytes(address, length);
        auto path = std::filesystem::path(out) / (name + ".dat");
        tools::WriteFileAtomically(path.string(), bytes);
        fmt::print("{}  0x{:08X}  {:5} bytes  {}\n", signature, address, length, path.string());
    };
    // Makes no range check of its own; tableAt calls it after the header is known to be backed.
    auto signatureAt = [&](uint64_t address) {
        auto b = memory.ReadBytes(address, 4);
        return std::string(b.begin(), b.end());
    };
    // Checks the header before reading the length at offset 4 from it, and the length before using
    // it. dump then checks the full range.
    auto tableAt = [&](uint64_t address) {
        RequireBacked(memory, address, kTableHeaderSize);
        uint32_t length = memory.Read32(address + 4);
        if (length < kTableHeaderSize || length > kMaxTableSize) {
            throw tools::UsageError(fmt::format("table \"{}\" at 0x{:X} gives length {}",
                                                signatureAt(address), address, length));
        }
        dump(signatureAt(address), address, length);
    };

    const uint64_t rsdp = acpi->RsdpAddress();
    RequireBacked(memory, rsdp, kRsdpV1Size);
    // Revision 2 and later: the 36-byte form with its length and the XSDT.
    const bool extended = memory.Read8(rsdp + kRsdpRevisionAt) >= 2;
    // The first form has no length field, so its fixed 20 bytes are used.
    const uint32_t rsdpLength = extended ? memory.Read32(rsdp + kRsdpLengthAt) : kRsdpV1Size;
    if (rsdpLength < kRsdpV1Size || rsdpLength > kTableHeaderSize)
        throw tools::UsageError(fmt::format("RSDP at 0x{:X} gives length {}", rsdp, rsdpLength));
    dump("RSDP", rsdp, rsdpLength);
    // The tables the RSDT lists (and the XSDT again), each dumped once.
    std::set<uint64_t> seen;
    // Handles both root tables, which differ in the width of their entries: 4 bytes in the RSDT, 8
    // in the XSDT.
    auto dumpListed = [&](uint64_t root, uint32_t entrySize) {
        // Must come before the count: it refuses a length below 36, which would make the unsigned
        // subtraction wrap to a huge number.
        tableAt(root);
        // A root table of 52 bytes has 16 after its header: four entries of 4 bytes, or two of 8.
        const uint32_t entries = (memory.Read32(root + 4) - kTableHeaderSize) / entrySize;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint64_t at = root + kTableHeaderSize + uint64_t{entrySize} * i;
            const uint64_t table = entrySize == 8 ? memory.Read64(at) : memory.Read32(at);
            // The set outlives both calls, so a table listed in the RSDT and again in the XSDT is
            // written once and gets no second, numbered file.
            if (!seen.insert(table).second)
                continue;
            tableAt(table);
            // The root tables do not list the FACS and DSDT, so they are reached from here. As the
            // FADT passes the check above once, so do they.
            if (table == acpi->FadtAddress()) {
                // The FADT points at the FACS (no checksum header, its length at 4) and the
                // DSDT.
                const uint64_t facs = memory.Read32(table + 36);
                RequireBacked(memory, facs, 8);
                // Goes straight to dump because the FACS lacks the common header that tableAt
                // expects.
                dump("FACS", facs, memory.Read32(facs + 4));
                // The DSDT does have the common header, so it is checked like a listed table.
                tableAt(memory.Read32(table + 40));
            }
        }
    };
    dumpListed(memory.Read32(rsdp + 16), 4);
    if (extended)
        dumpListed(memory.Read64(rsdp + kRsdpXsdtAt), 8);
    return tools::kExitOk;
}

}  // namespace

void AddDeviceCommands(CLI::App& app, Context& context) {
    // The options write into this object during parsing and the action reads it later, after this
    // function has returned. The callbacks share its ownership and keep it alive. One object
    // serves all subcommands because a single action runs.
    auto args = std::make_shared<AccessArgs>();
    auto addJson = [&](CLI::App* sub) {
        sub->add_flag("--json", context.json, "Machine-readable output");
    };
    // Works in two steps: the callback runs while the command line is parsed and just stores the
    // action, which main starts afterwards. The context is captured by reference and must outlive
    // the parsing. Lambdas without captures convert to the function pointer, so the adapters below
    // fit as well.
    auto on = [&context, args](CLI::App* sub, int (*run)(Context&, const AccessArgs&)) {
        sub->callback([&context, args, run] {
            context.action = [args, run](Context& c) { return run(c, *args); };
        });
    };

    auto* msr = app.add_subcommand("msr", "Read or write a model-specific register");
    // Plain "msr" is refused by the parser, so an action is always chosen. The other groups do the
    // same.
    msr->require_subcommand(1);
    auto* msrRead = msr->add_subcommand("read", "Read MSR INDEX");
    msrRead->add_option("INDEX", args->address, "MSR index")->required();
    addJson(msrRead);
    on(msrRead, MsrRead);
    auto* msrWrite = msr->add_subcommand("write", "Write VALUE to MSR INDEX");
    msrWrite->add_option("INDEX", args->address, "MSR index")->required();
    msrWrite->add_option("VALUE", args->value, "64-bit value")->required();
    on(msrWrite, MsrWrite);

    auto* port = app.add_subcommand("port", "Read or write an I/O port");
    port->require_subcommand(1);
    auto* portRead = port->add_subcommand("read", "Read PORT");
    portRead->add_option("PORT", args->address, "Port number")->required();
    // Left out, the "1" from AccessArgs stands. The parser takes any text here; ParseSize refuses
    // other widths when the action runs.
    portRead->add_option("--size", args->size, "Access width in bytes: 1 or 4");
    addJson(portRead);
    on(portRead, PortRead);
    auto* portWrite = port->add_subcommand("write", "Write VALUE to PORT");
    portWrite->add_option("PORT", args->address, "Port number")->required();
    portWrite->add_option("VALUE", args->value, "Value")->required();
    portWrite->add_option("--size", args->size, "Access width in bytes: 1 or 4");
    on(portWrite, PortWrite);

    auto* mem = app.add_subcommand("mem", "Read or write physical memory");
    mem->require_subcommand(1);
    auto* memRead = mem->add_subcommand("read", "Read a value, or --length bytes, at ADDRESS");
    memRead->add_option("ADDRESS", args->address, "Physical address")->required();
    memRead->add_option("--size", args->size, "Value width in bytes: 1, 2, 4 or 8");
    memRead->add_option("--length", args->length, "Dump this many bytes instead");
    addJson(memRead);
    on(memRead, MemRead);
    auto* memWrite = mem->add_subcommand("write", "Write VALUE at ADDRESS");
    memWrite->add_option("ADDRESS", args->address, "Physical address")->required();
    memWrite->add_option("VALUE", args->value, "Value")->required();
    memWrite->add_option("--size", args->size, "Value width in bytes: 1, 2, 4 or 8");
    on(memWrite, MemWrite);

    auto* reg = app.add_subcommand("reg", "Read or write a device register as the device holds it");
    reg->require_subcommand(1);
    auto* regList = reg->add_subcommand("spaces", "List the register spaces of the board");
    // Takes no arguments, so it sets its action directly instead of through the helper.
    regList->callback([&context] {
        context.action = [](Context& c) {
            tools::Session session(c.session);
            for (const auto& space : session.Board().InspectSpaces()) fmt::print("{}\n", space);
            return tools::kExitOk;
        };
    });
    auto* regRead = reg->add_subcommand("read", "Read register ADDRESS of SPACE");
    regRead->add_option("SPACE", args->space, "Register space (boardsim reg spaces)")->required();
    regRead->add_option("ADDRESS", args->address, "Register")->required();
    addJson(regRead);
    // Parses the address with no limit but 64 bits, since the valid range depends on the space;
    // RegRead reports an address that is not there.
    on(regRead, [](Context& c, const AccessArgs& a) {
        return RegRead(c, a.space, ParseAddress(a.address, "ADDRESS", UINT64_MAX));
    });
    auto* regWrite = reg->add_subcommand("write", "Write VALUE to register ADDRESS of SPACE");
    regWrite->add_option("SPACE", args->space, "Register space")->required();
    regWrite->add_option("ADDRESS", args->address, "Register")->required();
    regWrite->add_option("VALUE", args->value, "Value")->required();
    on(regWrite, [](Context& c, const AccessArgs& a) {
        return RegWrite(c, a.space, ParseAddress(a.address, "ADDRESS", UINT64_MAX), a.value);
    });

    auto* ec = app.add_subcommand("ec", "Read or write an embedded controller's register");
    ec->require_subcommand(1);
    auto* ecRead = ec->add_subcommand("read", "Read register REG of controller N");
    // Shares the field that reg uses for its space name; EcSpace turns the number 1 into "ec1".
    ecRead->add_option("N", args->space, "Controller: 1 or 2")->required();
    ecRead->add_option("REG", args->address, "Register")->required();
    ecRead->add_option("--bank", args->bank, "Register bank");
    addJson(ecRead);
    on(ecRead,
       [](Context& c, const AccessArgs& a) { return RegRead(c, EcSpace(a), EcAddress(a)); });
    auto* ecWrite = ec->add_subcommand("write", "Write VALUE to register REG of controller N");
    ecWrite->add_option("N", args->space, "Controller: 1 or 2")->required();
    ecWrite->add_option("REG", args->address, "Register")->required();
    ecWrite->add_option("VALUE", args->value, "Value")->required();
    ecWrite->add_option("--bank", args->bank, "Register bank");
    // Reuses RegWrite, so the write goes to the register directly and a value that does not fit is
    // refused in the same way.
    on(ecWrite, [](Context& c, const AccessArgs& a) {
        return RegWrite(c, EcSpace(a), EcAddress(a), a.value);
    });

    auto* acpi = app.add_subcommand("acpi", "The board's ACPI tables");
    acpi->require_subcommand(1);
    auto* dump = acpi->add_subcommand(
        "dump", "Write each ACPI table as DIR/<signature>.dat, as ACPI tools read them");
    dump->add_option("DIR", args->address, "Output folder")->required();
    on(dump, [](Context& c, const AccessArgs& a) { return AcpiDump(c, a.address); });
}

}  // namespace boardsim
