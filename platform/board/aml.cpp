#include "aml.h"

#include "byte_order/little_endian.h"

namespace board::aml {
namespace {

void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
void AppendText(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

constexpr uint8_t kNameOp = 0x08;
constexpr uint8_t kBytePrefix = 0x0A;
constexpr uint8_t kDWordPrefix = 0x0C;
constexpr uint8_t kStringPrefix = 0x0D;
constexpr uint8_t kScopeOp = 0x10;
constexpr uint8_t kMethodOp = 0x14;
constexpr uint8_t kReturnOp = 0xA4;
constexpr uint8_t kExtOpPrefix = 0x5B;
constexpr uint8_t kOpRegionOp = 0x80;  // after the extended prefix
constexpr uint8_t kDeviceOp = 0x82;    // after the extended prefix
constexpr uint8_t kSystemMemory = 0x00;

// PkgLength of a package whose contents are `content` bytes (the encoding counts itself).
Bytes PkgLength(size_t content) {
    if (content + 1 < 0x40)
        return {static_cast<uint8_t>(content + 1)};
    size_t total = content + 2;
    if (total < 0x1000)
        return {static_cast<uint8_t>(0x40 | (total & 0xF)), static_cast<uint8_t>(total >> 4)};
    total = content + 3;
    return {static_cast<uint8_t>(0x80 | (total & 0xF)), static_cast<uint8_t>(total >> 4),
            static_cast<uint8_t>(total >> 12)};
}

Bytes Package(std::initializer_list<uint8_t> opcode, const Bytes& content) {
    Bytes out(opcode);
    Append(out, PkgLength(content.size()));
    Append(out, content);
    return out;
}

}  // namespace

Bytes NameInteger(const std::string& name, uint32_t value) {
    Bytes out{kNameOp};
    AppendText(out, name);
    out.push_back(kDWordPrefix);
    uint8_t bytes[4];
    le::Put32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
    return out;
}

Bytes NameString(const std::string& name, const std::string& text) {
    Bytes out{kNameOp};
    AppendText(out, name);
    out.push_back(kStringPrefix);
    AppendText(out, text);
    out.push_back(0);
    return out;
}

// Device (\_SB.PCI0) with its hardware id and a status method, as every DSDT starts.
Bytes RootScope() {
    Bytes pci0;
    AppendText(pci0, "PCI0");
    Append(pci0,
           Bytes{kNameOp, '_', 'H', 'I', 'D', kDWordPrefix, 0x41, 0xD0, 0x0A, 0x08});  // PNP0A08
    Append(pci0, Bytes{kNameOp, '_', 'U', 'I', 'D', kBytePrefix, 0x00});
    Bytes sta;
    AppendText(sta, "_STA");
    Append(sta, Bytes{0x00, kReturnOp, kBytePrefix, 0x0F});
    Append(pci0, Package({kMethodOp}, sta));
    Bytes sb{'\\', '_', 'S', 'B', '_'};
    Append(sb, Package({kExtOpPrefix, kDeviceOp}, pci0));
    return Package({kScopeOp}, sb);
}

// OperationRegion (xxxW, SystemMemory, NAME, 0x10000): the firmware's own use of a mailbox
// name; it comes after the name object, as the ASL compiler emits it.
Bytes MailboxRegion(const std::string& name) {
    Bytes out{kExtOpPrefix, kOpRegionOp};
    AppendText(out, name.substr(0, 3) + "W");
    out.push_back(kSystemMemory);
    AppendText(out, name);
    Append(out, Bytes{kDWordPrefix, 0x00, 0x00, 0x01, 0x00});
    return out;
}

}  // namespace board::aml
