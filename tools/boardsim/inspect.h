#pragma once

#include "context.h"

namespace boardsim {

// boardsim inspect: the board's whole state as it stands, read-only.
void AddInspectCommand(CLI::App& app, Context& context);

}  // namespace boardsim
