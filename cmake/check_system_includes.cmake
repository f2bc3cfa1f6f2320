# cmake -DROOT=<source dir> -P check_system_includes.cmake
# Fails when a file of the system's code (hal, channels, items, fwplugin) names a header of
# the simulated platform: the system reaches the board only through hwax and the OS layer.
set(found "")
foreach(dir hal channels items fwplugin)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](board/|platform/|.*/platform/board/)")
    if(lines)
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      list(APPEND found "${rel}: ${lines}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "system code includes simulator headers:\n  ${text}")
endif()
message(STATUS "no simulator header in the system's code")
