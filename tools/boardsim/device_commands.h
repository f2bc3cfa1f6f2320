// boardsim msr, port, mem, reg and ec: read and poke the board's devices for debugging, and
// boardsim acpi dump: the ACPI tables as files for standard ACPI tools.
#pragma once

#include "context.h"

namespace boardsim {

void AddDeviceCommands(CLI::App& app, Context& context);

}  // namespace boardsim
