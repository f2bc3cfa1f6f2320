// The overclocking mailbox of the simulated processor (MSR 0x150).
//
//   "oc_mailbox": {
//     "busy_us": 300, "stuck_busy": false, "unstable_response": false,
//     "avx_offset": 0, "base_clock_khz": 100000, "fivr": "0xC",
//     "status": { "0x10": 7, "0x11.1": 3 },
//     "domains": { "0": { "max_ratio": 85, "ratio_supported": true, "override_supported": true,
//                         "offset_supported": true,
//                         "points": { "0": { "ratio": 57, "mode": 0, "target_mv": 0,
//                                            "offset_mv": 0 }, ... } }, ... } }
//
// Fault plan (entry "oc_mailbox"): every command started (a write with bit 63) draws once; on
// a failed draw the command keeps bit 63 set for kDroppedBusyReads reads of the register, more
// than the host's 1000 polls, and is then dropped without being carried out (the register
// keeps what was written, bit 63 clear).
#include "board/oc_mailbox.h"

#include <cstdlib>

#include <fmt/format.h>

#include "board/board.h"

namespace board {
namespace {

constexpr uint64_t OC_MAILBOX_RUN_BUSY = uint64_t{1} << 63;  // start a command / still busy
constexpr uint32_t kDroppedBusyReads = 1001;

// Commands (bits 39:32 of a write).
constexpr uint8_t OC_CMD_GET_CAPABILITIES = 0x01;
constexpr uint8_t OC_CMD_GET_VF_SETTINGS = 0x10;
constexpr uint8_t OC_CMD_SET_VF_SETTINGS = 0x11;
constexpr uint8_t OC_CMD_GET_FIVR_CONFIG = 0x14;
constexpr uint8_t OC_CMD_SET_FIVR_CONFIG = 0x15;
constexpr uint8_t OC_CMD_AVX_RATIO_OFFSET = 0x1A;  // read, and write with a non-zero data dword
constexpr uint8_t OC_CMD_GET_BCLK = 0x22;
constexpr uint8_t OC_CMD_SET_BCLK = 0x23;

// Data dword fields.
constexpr uint32_t FIVR_CONFIG_BITS = 0xC;  // bits 2 and 3, the two FIVR flags
constexpr uint32_t AVX_OFFSET_SHIFT = 5;    // bits 9:5 the AVX ratio offset
constexpr uint32_t AVX_OFFSET_MASK = 0x1F;
constexpr uint32_t BCLK_KHZ_MASK = 0xFFFFF;  // bits 19:0 the base clock in kHz
constexpr uint32_t CAP_RATIO_SUPPORTED = 1u << 8;
constexpr uint32_t CAP_OVERRIDE_SUPPORTED = 1u << 9;
constexpr uint32_t CAP_OFFSET_SUPPORTED = 1u << 10;

// Each read of an unstable answer flips these bits: one of the status, one of the data.
constexpr uint64_t kUnstableFlip = uint64_t{1} << 32 | 1;

// Converts to units of 1/1024 volt, rounded to nearest: 1250 mV gives 1280. The profile's limit of
// 3999 mV gives 4095, the largest value the 12-bit target field holds.
uint16_t MillivoltsToUnits(uint64_t millivolts) {
    return static_cast<uint16_t>(millivolts == 0 ? 0 : (millivolts * 1024 + 500) / 1000);
}

// Rounds the magnitude and then applies the sign, so opposite offsets stay symmetrical. The result
// is 11-bit two's complement: -50 mV is 51 units, stored as 0x7CD.
uint16_t OffsetToUnits(int64_t millivolts) {
    const uint16_t magnitude = MillivoltsToUnits(static_cast<uint64_t>(std::abs(millivolts)));
    return static_cast<uint16_t>((millivolts < 0 ? -magnitude : magnitude) & 0x7FF);
}

// Sections whose keys are data (commands, domains, points) must be objects.
ProfileNode ObjectSection(const ProfileNode& parent, const std::string& key) {
    if (parent.Has(key) && !parent.IsObject(key)) {
        throw ProfileError(
            fmt::format("profile key '{}.{}' must be an object", parent.Path(), key));
    }
    return parent.Child(key);
}

// Object keys are text, so they are wrapped as JSON strings to pass through the same number parser
// and range check as ordinary values.
uint8_t ParseByte(const std::string& text, const std::string& path) {
    return static_cast<uint8_t>(ProfileNode::ParseUnsigned(nlohmann::json(text), path, 0xFF));
}

}  // namespace

// Packs the ratio into bits 7:0, the target into 19:8, the mode into bit 20 and the offset into
// 31:21. Ratio 57, target 1280, mode 0 and offset 0x7CD give 0xF9A50039.
uint32_t OcMailbox::VfPoint::Data() const {
    return maxRatio | uint32_t{targetUnits & 0xFFFu} << 8 | uint32_t{targetMode & 1u} << 20 |
           uint32_t{offsetUnits & 0x7FFu} << 21;
}

// The reverse of Data. The four fields cover all 32 bits, so a dword unpacked here and packed
// again is unchanged, which lets saved state store points as plain dwords.
OcMailbox::VfPoint OcMailbox::VfPoint::FromData(uint32_t data) {
    VfPoint point;
    point.maxRatio = static_cast<uint8_t>(data & 0xFF);
    point.targetUnits = static_cast<uint16_t>((data >> 8) & 0xFFF);
    point.targetMode = static_cast<uint8_t>((data >> 20) & 1);
    point.offsetUnits = static_cast<uint16_t>((data >> 21) & 0x7FF);
    return point;
}

void OcMailbox::Configure(const ProfileNode& section) {
    busyUs_ = section.Unsigned("busy_us", busyUs_, 60'000'000);
    stuckBusy_ = section.Bool("stuck_busy", stuckBusy_);
    unstableResponse_ = section.Bool("unstable_response", unstableResponse_);
    avxOffset_ = static_cast<uint8_t>(section.Unsigned("avx_offset", avxOffset_, AVX_OFFSET_MASK));
    baseClockKhz_ =
        static_cast<uint32_t>(section.Unsigned("base_clock_khz", baseClockKhz_, BCLK_KHZ_MASK));
    fivrData_ = static_cast<uint32_t>(section.Unsigned("fivr", fivrData_, FIVR_CONFIG_BITS));

    const ProfileNode status = ObjectSection(section, "status");
    for (const std::string& key : status.Keys()) {
        // "command" or "command.domain"
        const std::string path = fmt::format("{}.{}", status.Path(), key);
        const auto dot = key.find('.');
        const uint8_t command = ParseByte(key.substr(0, dot), path);
        const int domain = dot == std::string::npos ? -1 : ParseByte(key.substr(dot + 1), path);
        forcedStatus_[{command, domain}] = static_cast<uint8_t>(status.Unsigned(key, 0, 0xFF));
    }

    const ProfileNode domains = ObjectSection(section, "domains");
    for (const std::string& key : domains.Keys()) {
        const ProfileNode node = domains.Child(key);
        Domain& domain = domains_[ParseByte(key, node.Path())];
        Capabilities& caps = domain.capabilities;
        caps.maxRatio = static_cast<uint8_t>(node.Unsigned("max_ratio", caps.maxRatio, 0xFF));
        caps.ratioSupported = node.Bool("ratio_supported", caps.ratioSupported);
        caps.overrideSupported = node.Bool("override_supported", caps.overrideSupported);
        caps.offsetSupported = node.Bool("offset_supported", caps.offsetSupported);
        const ProfileNode points = ObjectSection(node, "points");
        for (const std::string& pointKey : points.Keys()) {
            const ProfileNode p = points.Child(pointKey);
            VfPoint& point = domain.points[ParseByte(pointKey, p.Path())];
            point.maxRatio = static_cast<uint8_t>(p.Unsigned("ratio", 0, 0xFF));
            point.targetMode = static_cast<uint8_t>(p.Unsigned("mode", 0, 1));
            point.targetUnits = MillivoltsToUnits(p.Unsigned("target_mv", 0, 3999));
            const int64_t offset = p.Signed("offset_mv", 0);
            if (offset < -999 || offset > 999) {
                throw ProfileError(fmt::format(
                    "profile key '{}.offset_mv': {} is outside -999 to 999", p.Path(), offset));
            }
            point.offsetUnits = OffsetToUnits(offset);
        }
    }
}

void OcMailbox::Attach(Board& board) {
    board_ = &board;
    faults_ = board.Faults().Stream("oc_mailbox");
    board.Msrs().Claim(MSR_OC_MAILBOX, this);
}

std::span<const StateField> OcMailbox::VolatileFields() const {
    // When the last command started matters only while it runs: a finished transaction
    // leaves no trace, so a run that only reads through the mailbox changes no state. A
    // drawn failure is not run in the next run either.
    static constexpr auto kRunning = [](const Device& d) {
        return static_cast<const OcMailbox&>(d).running_;
    };
    static constexpr auto kDropped = [](const Device& d) {
        return static_cast<const OcMailbox&>(d).dropped_;
    };
    static constexpr StateField kFields[] = {
        HexField<&OcMailbox::value_>("register"),
        Field<&OcMailbox::running_>("running"),
        Field<&OcMailbox::startUs_>("start_us", UINT64_MAX, Missing::Keep, kRunning),
        Field<&OcMailbox::dropped_>("dropped", 1, Missing::Zero, kDropped),
        Field<&OcMailbox::avxOffset_>("avx_offset", AVX_OFFSET_MASK),
        Field<&OcMailbox::baseClockKhz_>("base_clock_khz", BCLK_KHZ_MASK),
        Field<&OcMailbox::fivrData_>("fivr", FIVR_CONFIG_BITS),
        CustomField<&OcMailbox::SavePoints, &OcMailbox::LoadPoints>("points"),
    };
    return kFields;
}

nlohmann::json OcMailbox::SavePoints() const {
    nlohmann::json points = nlohmann::json::object();
    for (const auto& [number, domain] : domains_) {
        for (const auto& [index, point] : domain.points)
            points[fmt::format("{}.{}", number, index)] = fmt::format("0x{:X}", point.Data());
    }
    return points;
}

void OcMailbox::LoadPoints(const ProfileNode& saved, const char* name) {
    // Only the points the profile gives exist; a saved point of another is refused.
    const ProfileNode points = ObjectSection(saved, name);
    for (const std::string& key : points.Keys()) {
        const std::string path = fmt::format("{}.{}", points.Path(), key);
        const auto dot = key.find('.');
        auto domain = domains_.find(ParseByte(key.substr(0, dot), path));
        if (dot == std::string::npos || domain == domains_.end())
            throw ProfileError(fmt::format("state key '{}': no such domain and point", path));
        auto point = domain->second.points.find(ParseByte(key.substr(dot + 1), path));
        if (point == domain->second.points.end())
            throw ProfileError(fmt::format("state key '{}': no such domain and point", path));
        point->second =
            VfPoint::FromData(static_cast<uint32_t>(points.Unsigned(key, 0, UINT32_MAX)));
    }
}

// The pointer refers into domains_, and null means the profile did not list the domain.
const OcMailbox::Domain* OcMailbox::FindDomain(uint8_t domain) const {
    auto it = domains_.find(domain);
    return it == domains_.end() ? nullptr : &it->second;
}

std::optional<OcMailbox::VfPoint> OcMailbox::Point(uint8_t domain, uint8_t point) const {
    const Domain* d = FindDomain(domain);
    if (!d)
        return std::nullopt;
    auto it = d->points.find(point);
    if (it == d->points.end())
        return std::nullopt;
    return it->second;
}

void OcMailbox::CompleteIfDue() {
    if (dropped_) {
        if (droppedReads_ > kDroppedBusyReads) {
            running_ = false;
            dropped_ = false;
            value_ &= ~OC_MAILBOX_RUN_BUSY;
        }
        return;
    }
    if (!running_ || stuckBusy_ || board_->Clock().NowUs() - startUs_ < busyUs_)
        return;
    running_ = false;
    const auto command = static_cast<uint8_t>(value_ >> 32);
    const auto domain = static_cast<uint8_t>(value_ >> 40);
    const auto point = static_cast<uint8_t>(value_ >> 48);
    const Answer answer = Run(command, domain, point, static_cast<uint32_t>(value_));
    // The parameters stay as written; status and data replace command and data.
    value_ = (value_ & 0x00FFFF0000000000) | uint64_t{answer.status} << 32 | answer.data;
    ++commandsRun_;
    readsSinceAnswer_ = 0;
}

uint64_t OcMailbox::MsrRead(uint32_t) {
    if (dropped_)
        ++droppedReads_;
    CompleteIfDue();
    if (running_)
        return value_;
    if (unstableResponse_ && (readsSinceAnswer_++ & 1))
        return value_ ^ kUnstableFlip;
    return value_;
}

void OcMailbox::MsrWrite(uint32_t, uint64_t value) {
    CompleteIfDue();
    // A command in flight owns the register: the write is lost, as on the processor.
    if (running_)
        return;
    value_ = value;
    if (value & OC_MAILBOX_RUN_BUSY) {
        running_ = true;
        startUs_ = board_->Clock().NowUs();
        dropped_ = faults_.Fails();
        droppedReads_ = 0;
    }
}

OcMailbox::Answer OcMailbox::Run(uint8_t command, uint8_t domain, uint8_t point, uint32_t data) {
    // A forced status answers the command without carrying it out.
    for (const int key : {static_cast<int>(domain), -1}) {
        auto it = forcedStatus_.find({command, key});
        if (it != forcedStatus_.end())
            return {it->second, data};
    }
    switch (command) {
        case OC_CMD_GET_CAPABILITIES: {
            const Domain* d = FindDomain(domain);
            if (!d)
                return {OC_STATUS_INVALID_DOMAIN, 0};
            const Capabilities& c = d->capabilities;
            return {OC_STATUS_SUCCESS, c.maxRatio | (c.ratioSupported ? CAP_RATIO_SUPPORTED : 0) |
                                           (c.overrideSupported ? CAP_OVERRIDE_SUPPORTED : 0) |
                                           (c.offsetSupported ? CAP_OFFSET_SUPPORTED : 0)};
        }
        case OC_CMD_GET_VF_SETTINGS:
        case OC_CMD_SET_VF_SETTINGS:
            return RunVf(command, domain, point, data);
        case OC_CMD_GET_FIVR_CONFIG:
            return {OC_STATUS_SUCCESS, fivrData_};
        case OC_CMD_SET_FIVR_CONFIG:
            fivrData_ = data & FIVR_CONFIG_BITS;
            return {OC_STATUS_SUCCESS, fivrData_};
        case OC_CMD_AVX_RATIO_OFFSET:
            // The one command word serves both directions: data 0 asks for the offset, any
            // other data dword is a write of its bits 9:5.
            if (data != 0)
                avxOffset_ = static_cast<uint8_t>((data >> AVX_OFFSET_SHIFT) & AVX_OFFSET_MASK);
            return {OC_STATUS_SUCCESS, kAvxWriteMarker | uint32_t{avxOffset_} << AVX_OFFSET_SHIFT};
        case OC_CMD_GET_BCLK:
            return {OC_STATUS_SUCCESS, baseClockKhz_};
        case OC_CMD_SET_BCLK:
            if (data == 0 || data > BCLK_KHZ_MASK)
                return {OC_STATUS_INVALID_PARAMETER, data};
            baseClockKhz_ = data;
            return {OC_STATUS_SUCCESS, data};
        default:
            return {OC_STATUS_UNKNOWN_COMMAND, data};
    }
}

OcMailbox::Answer OcMailbox::RunVf(uint8_t command, uint8_t domain, uint8_t point, uint32_t data) {
    auto d = domains_.find(domain);
    if (d == domains_.end())
        return {OC_STATUS_INVALID_DOMAIN, 0};
    auto p = d->second.points.find(point);
    if (p == d->second.points.end())
        return {OC_STATUS_INVALID_PARAMETER, 0};
    if (command == OC_CMD_SET_VF_SETTINGS)
        p->second = VfPoint::FromData(data);
    return {OC_STATUS_SUCCESS, p->second.Data()};
}

}  // namespace board
