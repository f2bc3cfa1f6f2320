// The processor's graphics frequency page at 0xFEDC5000 (memory-mapped, trapped, so every
// access is logged). Two bytes matter:
//
//   0x994  graphics ratio request: 0xFF when nothing was requested; a write of a ratio is the
//          new request (read back as written)
//   0x998  the graphics ratio the firmware set up at boot (read-only)
//
// Every other byte reads 0 and drops writes.
//
//   "graphics_frequency": { "request_ratio": "0xFF", "boot_ratio": 22, "present": true }
//
// With "present": false the page is not decoded: it reads all ones and drops writes.
#include "board/board.h"
#include "board_devices.h"

namespace board {
namespace {

constexpr uint64_t kGraphicsPage = 0xFEDC5000;
constexpr uint64_t kPageBytes = 0x1000;
constexpr uint64_t GT_FREQ_REQUEST = 0x994;  // graphics ratio request
constexpr uint64_t GT_BOOT_RATIO = 0x998;    // ratio the firmware set up at boot

class GraphicsFrequencyPage : public Device, public MmioDevice {
  public:
    void Configure(const ProfileNode& section) override {
        request_ = static_cast<uint8_t>(section.Unsigned("request_ratio", request_, 0xFF));
        bootRatio_ = static_cast<uint8_t>(section.Unsigned("boot_ratio", bootRatio_, 0xFF));
        present_ = section.Bool("present", present_);
    }

    void Attach(Board& board) override {
        if (present_) {
            board.Memory().AddMmio(kGraphicsPage, kPageBytes, this, "graphics frequency page");
        } else {
            board.Memory().AddConstant(kGraphicsPage, kPageBytes, 0xFF, "graphics page (absent)");
        }
    }

    // The request byte stays while the board is powered.
    std::span<const StateField> VolatileFields() const override {
        static constexpr StateField kFields[] = {
            Field<&GraphicsFrequencyPage::request_>("request_ratio"),
        };
        return kFields;
    }

    uint64_t MmioRead(uint64_t offset, uint32_t size) override {
        uint64_t value = 0;
        for (uint32_t i = 0; i < size; ++i) value |= uint64_t{ByteAt(offset + i)} << (8 * i);
        return value;
    }

    void MmioWrite(uint64_t offset, uint64_t value, uint32_t size) override {
        for (uint32_t i = 0; i < size; ++i) {
            if (offset + i == GT_FREQ_REQUEST)
                request_ = static_cast<uint8_t>(value >> (8 * i));
        }
    }

  private:
    uint8_t ByteAt(uint64_t offset) const {
        if (offset == GT_FREQ_REQUEST)
            return request_;
        if (offset == GT_BOOT_RATIO)
            return bootRatio_;
        return 0;
    }

    uint8_t request_ = 0xFF;
    uint8_t bootRatio_ = 22;
    bool present_ = true;
};

}  // namespace

std::unique_ptr<Device> MakeGraphicsFrequencyPage() {
    return std::make_unique<GraphicsFrequencyPage>();
}

}  // namespace board
