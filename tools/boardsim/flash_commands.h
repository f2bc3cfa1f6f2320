// boardsim make-capsule and boardsim flash: capsules for the board (a new version of the
// running firmware with chosen regions rebuilt, or a deliberately broken one) and the
// contents of its SPI flash.
#pragma once

#include "context.h"

namespace boardsim {

void AddFlashCommands(CLI::App& app, Context& context);

}  // namespace boardsim
