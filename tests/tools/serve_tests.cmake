# tunelink serve as its users reach it: HTTP tests (Python's standard library and the
# Prometheus client's parser) and the page in Debian's headless Chromium (Node.js with
# playwright-core, installed by scripts/install-deps into tests/browser/node_modules).
if(NOT TARGET tunelink_tool32 OR NOT TARGET tunelink_serve32)
  return()
endif()
# Debian's own Python, which has the Debian packages (python3-prometheus-client).
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME serve_http_test COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tools/serve_http_test.py)
set_tests_properties(serve_http_test PROPERTIES LABELS "w32;serve" TIMEOUT 120
  ENVIRONMENT "TUNELINK_TOOL=$<TARGET_FILE:tunelink_tool32>;BOARDSIM_TOOL=$<TARGET_FILE:boardsim_tool32>")
