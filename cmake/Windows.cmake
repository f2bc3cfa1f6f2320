# The Windows build of the deliverables (mingw-w64, one width per configure).
#
# tl_import_library(<name> DEF <file.def>): an import library for a DLL that is not built here
# (hwax.dll, orkex.dll), made from its module-definition file. The .def lists __stdcall names
# with their @N suffix for 32-bit Windows; on 64-bit the suffixes are dropped.
function(tl_import_library name)
  cmake_parse_arguments(A "" "DEF" "" ${ARGN})
  set(def ${A_DEF})
  if(TL_WINDOWS_WIDTH STREQUAL "64")
    file(READ ${A_DEF} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}64.def)
    file(WRITE ${def} "${text}")
  endif()
  set(lib ${CMAKE_BINARY_DIR}/w${TL_WINDOWS_WIDTH}/lib/lib${name}.dll.a)
  # --kill-at: the DLL's names are undecorated, the call sites' are not.
  add_custom_command(OUTPUT ${lib}
    COMMAND ${TL_DLLTOOL} --input-def ${def} --output-lib ${lib} --kill-at
    DEPENDS ${def} ${A_DEF}
    COMMENT "Import library for ${name}.dll")
  add_custom_target(${name}_import DEPENDS ${lib})
  add_library(${name}${TL_WINDOWS_WIDTH} INTERFACE)
  add_dependencies(${name}${TL_WINDOWS_WIDTH} ${name}_import)
  target_link_libraries(${name}${TL_WINDOWS_WIDTH} INTERFACE ${lib})
endfunction()

# tl_windows_dll(<target> OUTPUT_NAME <name> DEF <file.def> SOURCES ... LINK ...): a DLL whose
# exports are exactly those of its .def, linked statically against the C and C++ runtimes.
function(tl_windows_dll target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DEF" "SOURCES;LINK" ${ARGN})
  set(t ${target}${TL_WINDOWS_WIDTH})
  add_library(${t} SHARED ${A_SOURCES} ${A_DEF})
  set_target_properties(${t} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT_NAME} PREFIX "" IMPORT_PREFIX "lib"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/w${TL_WINDOWS_WIDTH}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/w${TL_WINDOWS_WIDTH}/lib)
  foreach(dep IN LISTS A_LINK)
    if(dep MATCHES "^(.*)@$")
      target_link_libraries(${t} PRIVATE ${CMAKE_MATCH_1}${TL_WINDOWS_WIDTH})
    else()
      target_link_libraries(${t} PRIVATE ${dep})
    endif()
  endforeach()
  target_link_options(${t} PRIVATE -static -static-libgcc -static-libstdc++
    -Wl,--no-undefined)
endfunction()

# tl_check_exports(<target> <expected names...>): a test that reads the DLL's export table and
# compares it with the list, exactly.
function(tl_check_exports target)
  set(t ${target}${TL_WINDOWS_WIDTH})
  add_test(NAME ${t}_exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TL_OBJDUMP} -DDLL=$<TARGET_FILE:${t}>
      "-DEXPECTED=${ARGN}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
