// Compiled with the usage requirements of the system's libraries only (hal, channels, the
// item core, the plug-in core): the simulated board's headers must not be reachable from
// them, or system code could include the simulator by accident.
#if __has_include("board/board.h") || __has_include(<board/board.h>)
#error "the simulated board's headers leak into the system's code: link the board privately"
#endif
#if __has_include("board/access_log.h")
#error "the simulated board's headers leak into the system's code: link the board privately"
#endif

int SystemIncludesProbe() {
    return 0;
}
