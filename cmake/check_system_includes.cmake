# cmake -DROOT=<source dir> -P check_system_includes.cmake
# Fails when a file of the system's code (hal, channels, items, fwplugin) names a header of
# the simulated platform: the system reaches the board only through hwax and the OS layer.
# Both sides use byte_order/, so it names nothing but the standard library: through it neither
# side reaches the other.

# The include lines matching `pattern` in the .h and .cpp files below the folders `dirs`, as
# "file: lines" entries in `out`.
function(find_includes out pattern)
  set(found "")
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
    foreach(f IN LISTS files)
      file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*${pattern}")
      if(lines)
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        list(APPEND found "${rel}: ${lines}")
      endif()
    endforeach()
  endforeach()
  list(JOIN found "\n  " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

find_includes(simulator "[<\"](board/|platform/|.*/platform/board/)" hal channels items fwplugin)
if(simulator)
  message(FATAL_ERROR "system code includes simulator headers:\n  ${simulator}")
endif()
# A standard header's name has neither a folder nor an extension.
find_includes(beyond "(\"|<[^>]*[/.])" byte_order)
if(beyond)
  message(FATAL_ERROR
    "the headers both sides share include more than the standard library:\n  ${beyond}")
endif()
message(STATUS "no simulator header in the system's code, nothing but the standard library in byte_order")
