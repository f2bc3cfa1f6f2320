#include "plugin_fixture.h"

#include <dlfcn.h>

#include "board/cmos.h"
#include "board/secure_flash_services.h"
#include "board/spi_flash.h"
#include "hwax.h"

namespace testing_support {
namespace {

using ImageCall = uint32_t (*)(uint8_t*, uintptr_t, uint32_t);

// Points at the counter inside the loaded library; while it is null, reports carry a count of 0.
const uint32_t* g_blockCount = nullptr;

void Collect(const uint8_t* record) {
    ProgressReport r;
    // The record is copied, so a stored report does not depend on the plug-in's buffer.
    std::copy(record, record + 17, r.record.begin());
    r.blockCount = g_blockCount ? *g_blockCount : 0;
    ProgressReports().push_back(r);
}

}  // namespace

std::vector<ProgressReport>& ProgressReports() {
    static std::vector<ProgressReport> reports;
    return reports;
}

uintptr_t ProgressCollector() {
    return reinterpret_cast<uintptr_t>(&Collect);
}

uint32_t PluginTest::ValidateAndUpdate(std::vector<uint8_t>& capsule, uint32_t flags) {
    // The plug-in gets a mutable pointer, so validation works on a copy and the update starts from
    // the caller's bytes.
    std::vector<uint8_t> copy = capsule;
    const uint32_t result = CheckImage(copy, flags);
    if (result != 0)
        return result;
    // Taken by value before Update runs, because the same counter moves on during the update.
    validatedCount_ = BlockCount();
    Log().Clear();
    ProgressReports().clear();
    return Update(capsule, flags, ProgressCollector());
}

uint8_t PluginTest::Cmos(uint8_t index) {
    return Board().Find<board::Cmos>()->Byte(index);
}

void PluginTest::CollectProgress() {
    g_blockCount = &BlockCount();
    ProgressReports().clear();
}

std::string PluginTest::LibraryPath() {
    return FWPLUGIN_LIBRARY;
}

void PluginTest::SetUp() {
    BoardTest::SetUp();
    Load();
}

void PluginTest::TearDown() {
    // Dropped before Unload, since the counter's memory goes with the library.
    g_blockCount = nullptr;
    ProgressReports().clear();
    Unload();
}

void PluginTest::Load() {
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a test.
    library_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
}

// RTLD_NOLOAD yields a handle only if the library is still resident, so null proves that it is
// gone.
void PluginTest::Unload() {
    if (library_ == nullptr)
        return;
    dlclose(library_);
    library_ = nullptr;
    // The next load must start from the data exports' initial values.
    EXPECT_EQ(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the plug-in stayed loaded";
}

board::Board& PluginTest::Restart(const nlohmann::json& overlay) {
    // The old plug-in is closed before its board is replaced, and the new one loads with the new
    // board in place.
    Unload();
    board::Board& b = Reset(overlay);
    Load();
    return b;
}

void* PluginTest::Data(const char* name) {
    void* symbol = dlsym(library_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return symbol;
}

uint32_t PluginTest::CheckImage(std::vector<uint8_t>& capsule, uint32_t flags, uintptr_t callback) {
    auto call = reinterpret_cast<ImageCall>(Data("KLFX_check_bios_image"));
    // The export takes the callback second and the flags third, the reverse of this method's
    // parameters.
    return call(capsule.data(), callback, flags);
}

uint32_t PluginTest::Update(std::vector<uint8_t>& capsule, uint32_t flags, uintptr_t callback) {
    auto call = reinterpret_cast<ImageCall>(Data("KLFX_update_bios_firmware"));
    return call(capsule.data(), callback, flags);
}

uint32_t PluginTest::GetImage(uint8_t* buffer, uint32_t* size) {
    auto call = reinterpret_cast<uint32_t (*)(uint8_t*, uint32_t*)>(Data("KLFX_get_bios_image"));
    return call(buffer, size);
}

uint32_t PluginTest::PreCheck(uint32_t type, uint32_t* answer) {
    auto call = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t*)>(
        Data("KLFX_platform_specific_update_pre_check"));
    return call(type, answer);
}

uint32_t PluginTest::SwVersion() {
    return reinterpret_cast<uint32_t (*)()>(Data("KLFX_check_bios_sw_version"))();
}

uint32_t& PluginTest::CallerId() {
    return *static_cast<uint32_t*>(Data("KLFX_caller_id"));
}

uint32_t& PluginTest::BlockCount() {
    return *static_cast<uint32_t*>(Data("KLFX_block_count"));
}

std::string PluginTest::Message() {
    // Copies the text, so the result outlasts later messages and an Unload.
    return static_cast<const char*>(Data("KLFX_message"));
}

std::vector<uint8_t> PluginTest::FlashContents() {
    return Board().Find<board::SpiFlash>()->ReadAll();
}

std::vector<uint8_t> PluginTest::MakeCapsule(const board::CapsuleRequest& request) {
    auto* flash = Board().Find<board::SpiFlash>();
    return board::BuildCapsule(flash->ReadAll(), flash->ImageSettings(), request, Key());
}

const board::CapsuleKey& PluginTest::Key() {
    return Board().Find<board::SecureFlashServices>()->Key();
}

std::vector<board::Access> PluginTest::Smis(uint8_t value) {
    std::vector<board::Access> out;
    for (const auto& a : Log().Entries()) {
        if (a.kind == board::AccessKind::Smi && a.address == 0xB2 && a.value == value)
            out.push_back(a);
    }
    return out;
}

std::vector<uint8_t> PluginTest::PortWrites(uint16_t port) {
    std::vector<uint8_t> out;
    for (const auto& a : Log().Entries()) {
        // Entries keep log order, and each value is cut to its low byte: 0x1234 would give 0x34.
        if (a.kind == board::AccessKind::PortWrite && a.address == port)
            out.push_back(static_cast<uint8_t>(a.value));
    }
    return out;
}

}  // namespace testing_support
