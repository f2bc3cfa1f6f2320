// The firmware's flash services: begin, read, erase, write and end requests on the flash SMI
// port, exchanged through the flash request record and the transfer buffer. In validate-only
// mode only the reads reach the firmware; writes count blocks instead.
#pragma once

#include <cstdint>

#include "driver_shell.h"
#include "update_session.h"

namespace fwplugin {

namespace FlashCommand {
inline constexpr uint8_t kBegin = 0x20;
inline constexpr uint8_t kRead = 0x21;
inline constexpr uint8_t kErase = 0x22;
inline constexpr uint8_t kWrite = 0x23;
inline constexpr uint8_t kEnd = 0x24;
}  // namespace FlashCommand

// Request flags while the "SICF" area is written.
inline constexpr uint32_t kFlashRequestSicf = 0x80000000;

// POST codes and CMOS bytes the flash sequence leaves for the firmware and for a debug card.
inline constexpr uint16_t POST_CODE_PORT = 0x80;           // port 80h, shown by a debug card
inline constexpr uint16_t FLASH_COMMAND_ECHO_PORT = 0xE0;  // the board's copy of each command
inline constexpr uint16_t RTC_INDEX = 0x70;                // CMOS (RTC) index
inline constexpr uint16_t RTC_DATA = 0x71;                 // CMOS (RTC) data

class FlashRequests {
  public:
    FlashRequests(DriverShell& shell, UpdateSession& session) : shell_(shell), session_(session) {}

    void Begin();
    // `length` bytes at `address` into the transfer buffer (at most its size).
    void Read(uint32_t address, uint32_t length);
    void Erase(uint32_t address, uint32_t length);
    void Write(uint32_t address, uint32_t length, const uint8_t* data, uint32_t requestFlags);
    void End();
    // The "ClearNV" marker: the firmware clears the variable store. Sent in both modes.
    void ClearNv();
    void Report();

    // The mapped transfer buffer after a read.
    const volatile uint8_t* TransferData() const { return shell_.Transfer().Linear(); }
    DriverShell& Shell() { return shell_; }
    UpdateSession& Session() { return session_; }

  private:
    void FillRequest(uint32_t address, uint32_t length, uint32_t requestFlags);
    void Send(uint8_t command);
    uint8_t RequestStatus() const;
    void SetProgress(uint32_t offset, uint32_t value);

    DriverShell& shell_;
    UpdateSession& session_;
};

void WriteCmos(uint8_t index, uint8_t value);
void WritePostCode(uint8_t code);

}  // namespace fwplugin
