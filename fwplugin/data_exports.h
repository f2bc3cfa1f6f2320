// The seventeen data exports: facts about the board and its firmware that the flashing tool
// reads, the caller identifier the tool writes, and the block counter and outcome text the
// plug-in writes.
#pragma once

#include <cstdint>

#include "klfx_export.h"

namespace fwplugin {

// Widths of the text exports, zero-padded.
inline constexpr uint32_t kMbWidth = 28;
inline constexpr uint32_t kCustomerWidth = 8;
inline constexpr uint32_t kVersionWidth = 4;
inline constexpr uint32_t kDateWidth = 12;
inline constexpr uint32_t kModelStringWidth = 28;
// The outcome text. The published text area is 128 bytes, but the Bitlocker advice of the ME
// pre-check is 141 characters: the buffer is wide enough for every text with its terminator,
// so a tool that reads it as a zero-terminated string gets the whole advice and nothing is
// ever written past the buffer.
inline constexpr uint32_t kMessageWidth = 256;

}  // namespace fwplugin

extern "C" {
KLFX_EXPORT extern char KLFX_mb[fwplugin::kMbWidth];
KLFX_EXPORT extern char KLFX_customer[fwplugin::kCustomerWidth];
KLFX_EXPORT extern char KLFX_major_version[fwplugin::kVersionWidth];
KLFX_EXPORT extern char KLFX_minor_version[fwplugin::kVersionWidth];
KLFX_EXPORT extern uint32_t KLFX_flash_size;
KLFX_EXPORT extern char KLFX_date[fwplugin::kDateWidth];
KLFX_EXPORT extern uint32_t KLFX_caller_id;
KLFX_EXPORT extern char KLFX_Model_String[fwplugin::kModelStringWidth];
KLFX_EXPORT extern uint32_t KLFX_systemflag;
KLFX_EXPORT extern uint32_t KLFX_pmbase;
KLFX_EXPORT extern uint32_t KLFX_A_S5_Pkg;
KLFX_EXPORT extern uint32_t KLFX_logo;
KLFX_EXPORT extern uint8_t KLFX_product;
KLFX_EXPORT extern uint32_t KLFX_boot_block_version;
KLFX_EXPORT extern uint32_t KLFX_hardware_compatible_version;
KLFX_EXPORT extern uint32_t KLFX_block_count;
KLFX_EXPORT extern char KLFX_message[fwplugin::kMessageWidth];
}
