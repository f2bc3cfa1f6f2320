# cmake -DROOT=<source dir> -P check_system_includes.cmake
# Fails when a file of the system's code (hal, channels, items, fwplugin) names a header of
# the simulated platform: the system reaches the board only through hwax and the OS layer.
# Both sides use byte_order/, so it names nothing but the standard library: through it neither
# side reaches the other.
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
file(GLOB_RECURSE files "${ROOT}/byte_order/*.h")
foreach(f IN LISTS files)
  # A standard header's name has neither a folder nor an extension.
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*(\"|<[^>]*[/.])")
  if(lines)
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    list(APPEND found "${rel}: ${lines}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "the headers both sides share include more than the standard library:\n  ${text}")
endif()
message(STATUS "no simulator header in the system's code, nothing but the standard library in byte_order")
