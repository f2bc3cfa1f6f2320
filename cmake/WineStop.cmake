# Stops the wine server of the prefix in WINEPREFIX (env) if one still runs; none running is
# not an error (the server leaves by itself a few seconds after its last program).
execute_process(COMMAND ${WINESERVER} -k RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
