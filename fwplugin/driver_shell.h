// The driver shell: the mappings and buffers every flash operation needs, set up at the
// start of an export and released before it returns.
#pragma once

#include <cstdint>

#include "physical_buffer.h"
#include "physical_memory.h"
#include "secure_flash.h"

namespace fwplugin {

inline constexpr uint64_t kSpiControllerPhysical = 0xFE010000;
inline constexpr uint32_t kSpiControllerSize = 0x100;
inline constexpr uint32_t kScratchSize = 0x200000;
inline constexpr uint32_t kTransferBufferSize = 0x20000;
inline constexpr uint32_t kFlashRequestSize = 17;

class DriverShell {
  public:
    explicit DriverShell(SecureFlashService& secureFlash) : secureFlash_(secureFlash) {}
    ~DriverShell() { Release(); }
    DriverShell(const DriverShell&) = delete;
    DriverShell& operator=(const DriverShell&) = delete;

    // 0, or kDriverShell with "Driver shell error." left in KLFX_message. What was set up
    // before a failure is released again.
    uint32_t SetUp();
    void Release();

    volatile uint8_t* Window() const { return window_.linear; }
    volatile uint8_t* Controller() const { return controller_.linear; }
    const PhysicalBuffer& Scratch() const { return scratch_; }
    const PhysicalBuffer& Transfer() const { return transfer_; }
    const PhysicalBuffer& Request() const { return request_; }
    uint16_t FlashSmiPort() const { return flashSmiPort_; }
    SecureFlashService& SecureFlash() { return secureFlash_; }

  private:
    SecureFlashService& secureFlash_;
    hal::PhysicalMapping window_;
    hal::PhysicalMapping controller_;
    PhysicalBuffer scratch_;
    PhysicalBuffer transfer_;
    PhysicalBuffer request_;
    uint16_t flashSmiPort_ = 0;
};

}  // namespace fwplugin
