// The plug-in's dynamic symbol table as a flashing tool's loader sees it: exactly the five
// functions and seventeen data exports, each data export with its size and initial bytes.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads the built library as a plain ELF file, without loading it, so the bytes compared are those
// present before any of its code runs. ReadFile supplies the raw bytes, DefinedDynamicSymbols
// turns them into a map from name to Symbol for the ELF class that matches the test's own pointer
// width, and the test compares that map with its table. Text and U32 build the expected bytes.
struct Symbol {
    std::string name;
    uint64_t size = 0;
    bool function = false;
    std::vector<uint8_t> initial;  // bytes of a data object as the file holds them
};

// A file that cannot be opened yields an empty vector, which the test's size check stops before
// any header is parsed.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 32-bit and 64-bit structures differ in layout, hence the type parameters. The file must hold
// at least a whole ELF header; a wrong class is recorded as a test failure but parsing goes on.
template <class Ehdr, class Shdr, class Sym, unsigned char kClass>
std::map<std::string, Symbol> DefinedDynamicSymbols(const std::vector<uint8_t>& file) {
    std::map<std::string, Symbol> out;
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    EXPECT_EQ(eh.e_ident[EI_CLASS], kClass);
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Shdr));
    for (const Shdr& s : sections) {
        if (s.sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the string table that its name offsets refer
        // to.
        const Shdr& strings = sections[s.sh_link];
        for (size_t i = 0; i < s.sh_size / sizeof(Sym); ++i) {
            Sym sym;
            std::memcpy(&sym, file.data() + s.sh_offset + i * sizeof(Sym), sizeof sym);
            // Undefined entries are the library's imports and the empty entry at index 0, neither
            // of which is an export.
            if (sym.st_shndx == SHN_UNDEF)
                continue;
            Symbol entry;
            entry.name =
                reinterpret_cast<const char*>(file.data() + strings.sh_offset + sym.st_name);
            entry.size = sym.st_size;
            entry.function = (sym.st_info & 0xF) == STT_FUNC;
            const Shdr& home = sections[sym.st_shndx];
            if (!entry.function) {
                // Such a section, typically .bss, occupies no bytes in the file and the loader
                // fills it with zeros.
                if (home.sh_type == SHT_NOBITS) {
                    entry.initial.assign(sym.st_size, 0);
                } else {
                    // Turns an address into a file offset: a symbol at 0x4010 in a section loaded
                    // at 0x4000 and stored at 0x3000 is found at 0x3010.
                    const uint64_t at = home.sh_offset + (sym.st_value - home.sh_addr);
                    entry.initial.assign(file.begin() + at, file.begin() + at + sym.st_size);
                }
            }
            out[entry.name] = entry;
        }
    }
    return out;
}

// Zero padding supplies the terminator, so "99" with width 4 gives 39 39 00 00. The text must not
// be longer than width, since the copy is not bounded.
std::vector<uint8_t> Text(const char* text, size_t width) {
    std::vector<uint8_t> bytes(width, 0);
    std::memcpy(bytes.data(), text, std::strlen(text));
    return bytes;
}

std::vector<uint8_t> U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST(PluginSymbolTable, ExactlyTheExportsWithTheirSizesAndInitialBytes) {
    const std::vector<uint8_t> file = ReadFile(FWPLUGIN_LIBRARY);
    ASSERT_GT(file.size(), sizeof(Elf32_Ehdr));
    const auto symbols =
        sizeof(void*) == 8
            ? DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, ELFCLASS64>(file)
            : DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, ELFCLASS32>(file);

    const std::map<std::string, std::vector<uint8_t>> data = {
        {"KLFX_mb", Text("Norvik-Q880-BUILDER-NETX", 28)},
        {"KLFX_customer", Text("KELT", 8)},
        {"KLFX_major_version", Text("99", 4)},
        {"KLFX_minor_version", Text("10", 4)},
        {"KLFX_flash_size", U32(0x02000000)},
        {"KLFX_date", Text("04/23/2026", 12)},
        {"KLFX_caller_id", U32(0xFFFFFFFF)},
        {"KLFX_Model_String", Text("Norvik Q880-BUILDER NETX", 28)},
        {"KLFX_systemflag", U32(6)},
        {"KLFX_pmbase", U32(0x1800)},
        {"KLFX_A_S5_Pkg", U32(7)},
        {"KLFX_logo", U32(1)},
        {"KLFX_product", {0}},
        {"KLFX_boot_block_version", U32(0)},
        {"KLFX_hardware_compatible_version", U32(0)},
        {"KLFX_block_count", U32(0)},
        // 256 bytes rather than 128, so that the 141-character Bitlocker advice fits with its
        // terminator; the text area starts empty.
        {"KLFX_message", std::vector<uint8_t>(256, 0)},
    };
    const char* functions[] = {"KLFX_check_bios_sw_version", "KLFX_check_bios_image",
                               "KLFX_update_bios_firmware", "KLFX_get_bios_image",
                               "KLFX_platform_specific_update_pre_check"};

    // Equal counts plus a successful lookup of each expected name rule out extra exports; the last
    // loop then names a stray symbol that lacks the prefix.
    EXPECT_EQ(symbols.size(), data.size() + std::size(functions));
    for (const auto& [name, initial] : data) {
        SCOPED_TRACE(name);
        auto it = symbols.find(name);
        // Has to be an ASSERT, since the lines below dereference the iterator.
        ASSERT_NE(it, symbols.end());
        EXPECT_FALSE(it->second.function);
        EXPECT_EQ(it->second.size, initial.size());
        EXPECT_EQ(it->second.initial, initial);
    }
    for (const char* name : functions) {
        auto it = symbols.find(name);
        ASSERT_NE(it, symbols.end()) << name;
        EXPECT_TRUE(it->second.function) << name;
    }
    for (const auto& [name, symbol] : symbols)
        EXPECT_EQ(name.rfind("KLFX_", 0), 0u) << name << " leaks from the plug-in";
}

}  // namespace
