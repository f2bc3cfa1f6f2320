// boardsim init: create a state folder holding the board's non-volatile state as the
// profile describes it.
#pragma once

#include "context.h"

namespace boardsim {

void AddStateCommands(CLI::App& app, Context& context);

}  // namespace boardsim
