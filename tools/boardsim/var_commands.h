// boardsim var: list, read and change the board's UEFI variables (the store the firmware's
// variable mailbox and variable service work on).
#pragma once

#include "context.h"

namespace boardsim {

void AddVarCommands(CLI::App& app, Context& context);

}  // namespace boardsim
