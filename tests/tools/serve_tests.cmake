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

# The page in headless Chromium: node's own test runner; the screenshot stays in the build
# folder.
find_program(NODE node REQUIRED)
add_test(NAME serve_page_test
  COMMAND ${NODE} --test ${PROJECT_SOURCE_DIR}/tests/browser/serve_page_test.js)
set_tests_properties(serve_page_test PROPERTIES LABELS "w32;serve;browser" TIMEOUT 120
  ENVIRONMENT "TUNELINK_TOOL=$<TARGET_FILE:tunelink_tool32>;BOARDSIM_TOOL=$<TARGET_FILE:boardsim_tool32>;SCREENSHOT=${CMAKE_BINARY_DIR}/serve_page.png")

# The board queue on its own: its one file, no server.
tl_test(serve_board_queue_test WIDTHS 32 SOURCES tools/serve_board_queue_test.cpp
  ${PROJECT_SOURCE_DIR}/tools/tunelink/serve/board_queue.cpp)
if(TARGET serve_board_queue_test32)
  target_include_directories(serve_board_queue_test32 PRIVATE ${PROJECT_SOURCE_DIR}/tools/tunelink/serve)
endif()
