// The temperature sources a fan follows: the hardware monitor's source registers of the
// fan's bank, and which EC sources EC1 feeds it when a source is supplied by the EC.
#include <array>

#include "byte_order/little_endian.h"
#include "embedded_controller.h"
#include "fan_channels.h"
#include "fan_items.h"
#include "global_lock.h"
#include "super_io.h"
#include "trace.h"

namespace items {
namespace {

using channels::kEc1;

// Ties an item id to two encodings of the same source: the code the hardware monitor takes and the
// index EC1 takes.
struct SourceMapRow {
    ItemId source;
    uint8_t hwmCode;  // kEcSuppliedSource: supplied by the EC
    uint8_t ecIndex;
};
// MapTemperatureSource searches this by whole id, so each id needs just one row. "Chipset"
// (0x06030022), for instance, gives monitor code 19 and EC index 4.
constexpr std::array<SourceMapRow, 8> kTemperatureSourceMap{{
    {0x0406002C, kEcSuppliedSource, 36},  // "GPU Temperature"
    {0x0406002D, kEcSuppliedSource, 37},  // "DRAM Temperature"
    {0x06030012, 28, 0},                  // "CPU"
    {0x06030015, 16, 1},                  // "CPU Package"
    {0x06030020, 1, 2},                   // "Motherboard"
    {0x06030021, kEcSuppliedSource, 3},   // "VRM"
    {0x06030022, 19, 4},                  // "Chipset"
    {0x06030024, kEcSuppliedSource, 25},  // "T Sensor"
}};

// Code filling the unused source registers of a multi-source fan.
constexpr uint8_t kFillerSource = 31;
// Takes the place of kFillerSource when the fan sits in the pump's bank.
constexpr uint8_t kFillerSourcePump = 10;

// Super I/O logical device 7 register 0x28 bit 4: held clear while sources change.
constexpr uint8_t kSourceLockLdn = 0x07;
constexpr uint8_t kSourceLockRegister = 0x28;
constexpr uint8_t kSourceLockBit = 0x10;

// Hardware monitor, fan's bank.
constexpr uint8_t kHwmSourceRegisters[] = {0x00, 0x1D, 0x1E};
constexpr uint8_t kHwmMultiSourceRegister = 0x1F;
constexpr uint8_t kHwmMultiSourceEnable = 0x01;
// Low five bits, so source codes run from 0 to 31; the upper three bits of the register are kept.
constexpr uint8_t kHwmSourceField = 0x1F;

// EC1 bank 0.
constexpr uint8_t kEcBank0 = 0;
constexpr uint8_t kEcSourceFan = 0x43;
constexpr uint8_t kEcSourceIndexes[] = {0x44, 0x45, 0x46};
constexpr uint8_t kEcSourceCount = 0x47;  // 0xFF one source, 0 several
constexpr uint8_t kEcSourceReserved[] = {0x48, 0x49};
// Bit 0 is set when at least one of the fan's sources comes from the EC, and cleared otherwise.
constexpr uint8_t kEcFollowRegister = 0x5A;
constexpr uint8_t kEcFollowBit = 0x01;
constexpr uint8_t kEcNoSource = 0xFF;
constexpr uint8_t kEcOneSource = 0xFF;
constexpr uint8_t kEcSeveralSources = 0x00;

constexpr int32_t kEndOfEntries = -1;
// Must match the lengths of kHwmSourceRegisters and kEcSourceIndexes, which are both indexed up to
// this limit.
constexpr size_t kMaxSources = 3;

// Read-modify-write of the source field of one hardware-monitor register; a read the monitor
// did not answer is not written back (the operation fails on it).
void WriteSourceField(uint8_t bank, uint8_t reg, uint8_t code) {
    const uint8_t current = channels::HwmRead(bank, reg);
    if (!channels::HwmLastTransactionCompleted())
        return;
    channels::HwmWrite(
        bank, reg, static_cast<uint8_t>((current & ~kHwmSourceField) | (code & kHwmSourceField)));
}

void WriteMultiSourceEnable(uint8_t bank, bool enable) {
    const uint8_t current = channels::HwmRead(bank, kHwmMultiSourceRegister);
    if (!channels::HwmLastTransactionCompleted())
        return;
    channels::HwmWrite(bank, kHwmMultiSourceRegister,
                       static_cast<uint8_t>(enable ? current | kHwmMultiSourceEnable
                                                   : current & ~kHwmMultiSourceEnable));
}

// Point fan `channel` at the given sources (one, or two to three with `several`). False when
// the lock could not be taken or the source-change hold could not be set; nothing is changed
// then.
bool ApplyFanTemperatureSources(const FanChannel& channel, const ItemId* sources, size_t count,
                                bool several) {
    channels::GlobalLockHold lock(channels::kFanLockAttempts);
    if (!lock)
        return false;
    channels::SioClearBits(kSourceLockLdn, kSourceLockRegister, kSourceLockBit);
    // Without the hold the firmware could act on half-written sources: nothing is changed.
    if (!channels::SioLastTransactionCompleted())
        return false;
    const uint8_t bank = channel.hwmBank;
    const uint8_t ecSupplied = bank == kPumpHwmBank ? kEcSuppliedSourcePump : kEcSuppliedSource;
    const uint8_t filler = bank == kPumpHwmBank ? kFillerSourcePump : kFillerSource;

    std::array<TemperatureSource, kMaxSources> mapped;
    mapped.fill({kUnknownSource, kUnknownSource});
    bool followEc = false;
    for (size_t i = 0; i < count; ++i) {
        mapped[i] = MapTemperatureSource(sources[i], bank);
        followEc = followEc || mapped[i].hwmCode == ecSupplied;
    }

    WriteMultiSourceEnable(bank, false);
    WriteSourceField(bank, kHwmSourceRegisters[0], mapped[0].hwmCode);
    if (several) {
        for (auto& source : mapped) {
            if (source.hwmCode == kUnknownSource)
                source.hwmCode = filler;
        }
        for (size_t i = 0; i < kMaxSources; ++i)
            WriteSourceField(bank, kHwmSourceRegisters[i], mapped[i].hwmCode);
        WriteMultiSourceEnable(bank, true);
    }

    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, kEcBank0);
    channels::EcWrite(kEc1, kEcSourceFan, channel.fanNumber);
    channels::EcWrite(kEc1, kEcSourceCount, followEc && several ? kEcSeveralSources : kEcOneSource);
    for (uint8_t reg : kEcSourceReserved) channels::EcWrite(kEc1, reg, 0);
    for (size_t i = 0; i < kMaxSources; ++i) {
        const bool given = followEc && (several || i == 0);
        channels::EcWrite(kEc1, kEcSourceIndexes[i], given ? mapped[i].ecIndex : kEcNoSource);
    }
    const uint8_t follow = channels::EcRead(kEc1, kEcFollowRegister);
    channels::EcWrite(
        kEc1, kEcFollowRegister,
        static_cast<uint8_t>(followEc ? follow | kEcFollowBit : follow & ~kEcFollowBit));

    channels::SioSetBits(kSourceLockLdn, kSourceLockRegister, kSourceLockBit);
    return true;
}

}  // namespace

// Only EC-supplied rows depend on the bank: the pump's bank has its own code for them. An id
// outside the table yields kUnknownSource in both fields.
TemperatureSource MapTemperatureSource(ItemId source, uint8_t hwmBank) {
    for (const SourceMapRow& row : kTemperatureSourceMap) {
        if (row.source != source)
            continue;
        const bool ecSupplied = row.hwmCode == kEcSuppliedSource;
        return {ecSupplied && hwmBank == kPumpHwmBank ? kEcSuppliedSourcePump : row.hwmCode,
                row.ecIndex};
    }
    return {kUnknownSource, kUnknownSource};
}

void C_GROUP4_MULTI_SOURCE::SetItem(ItemStatus& status) {
    hal::Trace("Group04 MultiSource Switch - SetItem 0x%x.\n", Id());
    if (status.buffer == nullptr) {
        status.result = kResultFailed;
        return;
    }
    // Entries that lie wholly inside the buffer, up to the first -1.
    const auto* bytes = static_cast<const uint8_t*>(status.buffer);
    auto entry = [bytes](uint32_t i) { return static_cast<int32_t>(le::Get32(bytes + 4 * i)); };
    uint32_t entries = 0;
    while (entries < status.bufferSize / 4 && entry(entries) != kEndOfEntries) ++entries;
    hal::Trace("bSourceCnt = %08X.\n", entries);
    if (entries < 2) {
        status.result = kResultDone;
        return;
    }
    const uint8_t fan = static_cast<uint8_t>(entry(0));
    const auto channel = FindFanChannel(fan);
    if (!channel) {
        status.result = kResultFailed;
        return;
    }
    const uint32_t sourceCount = entries - 1;
    ItemId sources[kMaxSources] = {static_cast<ItemId>(entry(1)), 0, 0};
    bool applied = false;
    if (sourceCount == 3 || sourceCount == 2) {
        sources[1] = static_cast<ItemId>(entry(2));
        if (sourceCount == 3) {
            sources[2] = static_cast<ItemId>(entry(3));
            hal::Trace("FanId = %d, Source1 = 0x%x, Source2 = 0x%x, Source3 = 0x%x.\n", fan,
                       sources[0], sources[1], sources[2]);
        } else {
            hal::Trace("FanId = %d, Source1 = 0x%x, Source2 = 0x%x.\n", fan, sources[0],
                       sources[1]);
        }
        applied = ApplyFanTemperatureSources(*channel, sources, sourceCount, true);
    } else {
        hal::Trace("FanId = %d, Source1 = 0x%x.\n", fan, sources[0]);
        applied = ApplyFanTemperatureSources(*channel, sources, 1, false);
    }
    status.result = applied ? kResultDone : kResultFailed;
}

}  // namespace items
