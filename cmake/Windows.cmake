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
# A DLL that links the OS layer (os@) gets a twin, <target>_sim<W>, built from the same sources
# and .def with the simulated OS layer in its place, into TL_SIM_DIR: the one the simulated
# machine runs (the board's clock, CPUID and firmware tables, as on Linux).
function(tl_windows_dll target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DEF" "SOURCES;LINK" ${ARGN})
  set(variants "")
  if("os@" IN_LIST A_LINK)
    set(variants _sim)
  endif()
  foreach(variant "" ${variants})
    set(t ${target}${variant}${TL_WINDOWS_WIDTH})
    set(dir ${CMAKE_BINARY_DIR}/w${TL_WINDOWS_WIDTH})
    if(variant STREQUAL "_sim")
      set(dir ${TL_SIM_DIR})
    endif()
    add_library(${t} SHARED ${A_SOURCES} ${A_DEF})
    set_target_properties(${t} PROPERTIES
      OUTPUT_NAME ${A_OUTPUT_NAME} PREFIX "" IMPORT_PREFIX "lib"
      RUNTIME_OUTPUT_DIRECTORY ${dir}
      ARCHIVE_OUTPUT_DIRECTORY ${dir}/lib)
    foreach(dep IN LISTS A_LINK)
      if(dep STREQUAL "os@" AND variant STREQUAL "_sim")
        target_link_libraries(${t} PRIVATE os_sim${TL_WINDOWS_WIDTH})
      elseif(dep MATCHES "^(.*)@$")
        target_link_libraries(${t} PRIVATE ${CMAKE_MATCH_1}${TL_WINDOWS_WIDTH})
      else()
        target_link_libraries(${t} PRIVATE ${dep})
      endif()
    endforeach()
    target_link_options(${t} PRIVATE -static -static-libgcc -static-libstdc++
      -Wl,--no-undefined)
  endforeach()
endfunction()

# tl_check_exports(<target> <expected names...>): a test that reads the export table of the DLL
# (and of its twin) and compares it with the list, exactly.
function(tl_check_exports target)
  foreach(variant "" _sim)
    set(t ${target}${variant}${TL_WINDOWS_WIDTH})
    if(NOT TARGET ${t})
      continue()
    endif()
    add_test(NAME ${t}_exports
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TL_OBJDUMP} -DDLL=$<TARGET_FILE:${t}>
        "-DEXPECTED=${ARGN}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  endforeach()
endfunction()

# The simulated machine of a Windows build: the stand-ins (board.dll, hwax.dll), the shared
# runtime they use, and the twins of the system's DLLs built for it (see tl_windows_dll).
set(TL_SIM_DIR ${CMAKE_BINARY_DIR}/w${TL_WINDOWS_WIDTH}/sim)

# tl_windows_stand_in(<target>): a DLL or program of the simulated machine. It goes into
# TL_SIM_DIR under its own name (no "lib" prefix) and uses the shared C++ runtime, so that
# exceptions and objects cross between the board and the tools as they do on Linux.
function(tl_windows_stand_in target)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib"
    RUNTIME_OUTPUT_DIRECTORY ${TL_SIM_DIR} LIBRARY_OUTPUT_DIRECTORY ${TL_SIM_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${TL_SIM_DIR}/lib)
  if(NOT TARGET tl_sim_runtime)
    tl_windows_runtime_dlls(tl_sim_runtime DESTINATION ${TL_SIM_DIR})
  endif()
  add_dependencies(${target} tl_sim_runtime)
endfunction()

# Programs run under wine by ctest: one prefix per build tree (build/<preset>/wine), made by the
# wine_prefix fixture and its wine server stopped by wine_stop after the last test. No debug
# channels, and no debugger: a crash fails the test instead of waiting at a prompt.
find_program(TL_WINE wine)
find_program(TL_WINESERVER wineserver)
set(TL_WINE_ENV WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
  WINEDLLOVERRIDES=winedbg.exe,mscoree,mshtml=d WINEARCH=win64)
if(TL_WINE AND TL_WINESERVER)
  add_test(NAME wine_prefix COMMAND ${CMAKE_COMMAND} -E env ${TL_WINE_ENV}
    ${TL_WINE} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_stop COMMAND ${CMAKE_COMMAND} -E env ${TL_WINE_ENV}
    ${CMAKE_COMMAND} -DWINESERVER=${TL_WINESERVER} -P ${PROJECT_SOURCE_DIR}/cmake/WineStop.cmake)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# tl_wine_test(<name> <program> [args...]): a ctest that runs a Windows program under wine.
function(tl_wine_test name)
  if(NOT TL_WINE)
    message(WARNING "wine not found: ${name} is not run")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env ${TL_WINE_ENV} ${TL_WINE} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
endfunction()

# tl_windows_header_libraries(): the header-only libraries the stand-ins and tools use (CLI11,
# nlohmann-json, fmt with FMT_HEADER_ONLY) as the targets the Linux build has
# (CLI11::CLI11, nlohmann_json::nlohmann_json, fmt_header_only), taken from the Debian
# headers. Each target's include folder, in the build tree, holds a link to its own entry of
# /usr/include alone, so the rest of the Linux headers stays off the mingw include path.
function(tl_windows_header_libraries)
  foreach(library "CLI11::CLI11=CLI/CLI.hpp" "nlohmann_json::nlohmann_json=nlohmann/json.hpp"
                  "fmt_header_only=fmt/format.h")
    string(REGEX MATCH "^([^=]+)=(([^/]+)/.*)$" ignored ${library})
    set(target ${CMAKE_MATCH_1})
    set(header ${CMAKE_MATCH_2})
    set(entry ${CMAKE_MATCH_3})
    if(NOT EXISTS /usr/include/${header})
      message(FATAL_ERROR "/usr/include/${header} is missing (scripts/install-deps installs it)")
    endif()
    string(REPLACE "::" "_" folder ${target})
    set(dir ${CMAKE_BINARY_DIR}/debian-include/${folder})
    file(MAKE_DIRECTORY ${dir})
    if(NOT EXISTS ${dir}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${dir}/${entry} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dir})
  endforeach()
  # Header-only: the 32-bit and Windows builds need no compiled libfmt.
  set_property(TARGET fmt_header_only PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endfunction()

# tl_windows_runtime_dlls(<target> DESTINATION <folder>): a target, built by default, that
# copies the shared C++ runtime of the toolchain (libstdc++, libgcc, winpthread) into
# <folder>. Programs and DLLs linked against it find it there: Windows and wine look for a
# DLL in the program's folder first. Make what needs the runtime depend on <target>.
function(tl_windows_runtime_dlls target)
  cmake_parse_arguments(A "" "DESTINATION" "" ${ARGN})
  if(TL_WINDOWS_WIDTH STREQUAL "32")
    set(dlls libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  else()
    set(dlls libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  endif()
  set(copies "")
  foreach(dll IN LISTS dlls)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}")
    endif()
    add_custom_command(OUTPUT ${A_DESTINATION}/${dll}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${A_DESTINATION}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path} ${A_DESTINATION}/${dll}
      DEPENDS ${path}
      COMMENT "Runtime ${dll}")
    list(APPEND copies ${A_DESTINATION}/${dll})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${copies})
endfunction()
