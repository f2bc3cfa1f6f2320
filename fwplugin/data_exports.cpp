/*
 * Gives the exported variables their storage and starting values, under C linkage so that the
 * flashing tool can look them up by plain name.
 */
#include "data_exports.h"

extern "C" {
// The text is 24 characters in 28 bytes; the remaining bytes are zero and include the terminator.
KLFX_EXPORT char KLFX_mb[fwplugin::kMbWidth] = "Norvik-Q880-BUILDER-NETX";
KLFX_EXPORT char KLFX_customer[fwplugin::kCustomerWidth] = "KELT";
KLFX_EXPORT char KLFX_major_version[fwplugin::kVersionWidth] = "99";
KLFX_EXPORT char KLFX_minor_version[fwplugin::kVersionWidth] = "10";
KLFX_EXPORT uint32_t KLFX_flash_size = 0x02000000;
KLFX_EXPORT char KLFX_date[fwplugin::kDateWidth] = "04/23/2026";
// The initial identifier is refused by the validation: the tool must choose its class.
KLFX_EXPORT uint32_t KLFX_caller_id = 0xFFFFFFFF;
KLFX_EXPORT char KLFX_Model_String[fwplugin::kModelStringWidth] = "Norvik Q880-BUILDER NETX";
KLFX_EXPORT uint32_t KLFX_systemflag = 6;
KLFX_EXPORT uint32_t KLFX_pmbase = 0x1800;
KLFX_EXPORT uint32_t KLFX_A_S5_Pkg = 7;
KLFX_EXPORT uint32_t KLFX_logo = 1;
KLFX_EXPORT uint8_t KLFX_product = 0;
KLFX_EXPORT uint32_t KLFX_boot_block_version = 0;
KLFX_EXPORT uint32_t KLFX_hardware_compatible_version = 0;
// CheckBiosImage sets this back to 0 before it tests the caller identifier.
KLFX_EXPORT uint32_t KLFX_block_count = 0;
KLFX_EXPORT char KLFX_message[fwplugin::kMessageWidth] = "";
}
