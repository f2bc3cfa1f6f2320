// The firmware's variable mailbox: a 64 KiB buffer whose address the DSDT publishes as "RAMB",
// and the SMI handler for value 0x90 on the FADT's SMI command port. The handler reads the
// 272-byte request record at the start of the buffer and reads or writes one field of a
// variable of the store:
//
//   offset 0  field offset       offset 12 command (0x80000006 read, 0x80000007 write)
//   offset 4  field size 1/2/4   offset 16 vendor GUID (16 bytes)
//   offset 8  value              offset 32 variable name, UTF-16LE, zero-terminated (240 bytes)
//
// Afterwards the value word holds the field (read) and the command word holds the status: 0
// done, 0x8000000E no such variable, 0x80000002 a field outside the variable or a width other
// than 1, 2 and 4, 0x80000003 an unknown command. A failed read leaves 0 in the value word; a
// failed write changes nothing. Variables are never created or resized through the mailbox.
//
//   "variable_mailbox": { "address": "0x3FE00000", "enabled": true }
//
// With "enabled": false the firmware has no handler: an SMI 0x90 leaves the record untouched.
//
// Fault plan (entry "variable_mailbox"): every SMI 0x90 draws once; on a failed draw the
// handler does not get to the request (busy elsewhere in SMM) and leaves the record untouched.
#include <fmt/format.h>

#include "board/acpi_tables.h"
#include "board/board.h"
#include "board/guid.h"
#include "board/variable_store.h"
#include "board_devices.h"

namespace board {
namespace {

constexpr uint64_t kMailboxSize = 0x10000;
constexpr uint8_t kMailboxSmi = 0x90;

// Request record.
constexpr uint64_t kOffsetField = 0;
constexpr uint64_t kSizeField = 4;
constexpr uint64_t kValueField = 8;
constexpr uint64_t kCommandField = 12;
constexpr uint64_t kGuidField = 16;
constexpr uint64_t kNameField = 32;
constexpr uint64_t kRequestNameUnits = 120;

constexpr uint32_t kCommandRead = 0x80000006;
constexpr uint32_t kCommandWrite = 0x80000007;

constexpr uint32_t kStatusDone = 0;
constexpr uint32_t kStatusInvalidParameter = 0x80000002;
constexpr uint32_t kStatusUnsupported = 0x80000003;
constexpr uint32_t kStatusNotFound = 0x8000000E;

class VariableMailbox : public Device {
  public:
    void Configure(const ProfileNode& section) override {
        address_ = section.Unsigned("address", address_, UINT32_MAX - kMailboxSize + 1);
        if (address_ % kPageSize) {
            throw ProfileError(fmt::format("profile key '{}.address': the mailbox is page-aligned",
                                           section.Path()));
        }
        enabled_ = section.Bool("enabled", enabled_);
    }

    void Attach(Board& board) override {
        board_ = &board;
        store_ = board.Find<VariableStore>();
        board.Memory().AddRam(address_, kMailboxSize, "variable mailbox");
        board.Memory().Ram().Fill(address_, kMailboxSize, 0);
        uint16_t port = kSmiCommandPort;
        if (auto* acpi = board.Find<AcpiTables>()) {
            acpi->SetName("RAMB", static_cast<uint32_t>(address_));
            if (acpi->SmiCommandPort() != 0)
                port = acpi->SmiCommandPort();
        }
        faults_ = board.Faults().Stream("variable_mailbox");
        if (enabled_) {
            board.Smi().Register(port, kMailboxSmi, [this](SmiContext&) {
                if (!faults_.Fails())
                    Serve();
            });
        }
    }

  private:
    void Serve() {
        auto& memory = board_->Memory();
        const uint32_t offset = memory.Read32(address_ + kOffsetField);
        const uint32_t size = memory.Read32(address_ + kSizeField);
        const uint32_t command = memory.Read32(address_ + kCommandField);
        Guid guid;
        memory.Read(address_ + kGuidField, guid.bytes);
        std::u16string name;
        for (uint64_t i = 0; i < kRequestNameUnits; ++i) {
            const char16_t unit = memory.Read16(address_ + kNameField + 2 * i);
            if (unit == 0)
                break;
            name += unit;
        }

        uint32_t status = kStatusUnsupported;
        uint32_t value = 0;
        if (command == kCommandRead) {
            status = StatusOf(store_->ReadField(name, guid, offset, size, &value));
            memory.Write32(address_ + kValueField, value);
        } else if (command == kCommandWrite) {
            value = memory.Read32(address_ + kValueField);
            status = StatusOf(store_->WriteField(name, guid, offset, size, value));
        }
        memory.Write32(address_ + kCommandField, status);
        // The request as the firmware saw it, so tests and --hw-log show which fields a
        // sequence of items read and wrote.
        Access served{.kind = AccessKind::Variable,
                      .address = offset,
                      .width = size,
                      .value = value,
                      .text = Utf8FromUtf16(name)};
        served.regs[0] = command;
        served.regs[1] = status;
        board_->Log().Record(std::move(served));
    }

    static uint32_t StatusOf(VariableStore::FieldResult result) {
        switch (result) {
            case VariableStore::FieldResult::Done:
                return kStatusDone;
            case VariableStore::FieldResult::NoVariable:
                return kStatusNotFound;
            case VariableStore::FieldResult::OutOfRange:
                return kStatusInvalidParameter;
        }
        return kStatusUnsupported;
    }

    Board* board_ = nullptr;
    VariableStore* store_ = nullptr;
    FaultStream faults_;
    uint64_t address_ = 0x3FE00000;
    bool enabled_ = true;
};

}  // namespace

std::unique_ptr<Device> MakeVariableMailbox() {
    return std::make_unique<VariableMailbox>();
}

}  // namespace board
