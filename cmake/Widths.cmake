# Every target of this tree exists once per pointer width: `name32` is built with -m32 into
# ${CMAKE_BINARY_DIR}/w32, `name64` natively into ${CMAKE_BINARY_DIR}/w64. Both carry the
# same OUTPUT_NAME so that a 32-bit library and its 64-bit twin have the same file name.
#
#   tl_target(<STATIC|SHARED|OBJECT|EXECUTABLE> <name>
#             [WIDTHS 32 64] [OUTPUT_NAME out]
#             SOURCES ... [LINK dep@ other ...] [INCLUDE dir ...] [DEFINES ...])
#
# In LINK, a name ending in "@" is one of our own width-suffixed targets ("hal@" -> hal32).
function(tl_target kind name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "WIDTHS;SOURCES;LINK;PRIVATE_LINK;INCLUDE;DEFINES" ${ARGN})
  if(NOT A_WIDTHS)
    set(A_WIDTHS ${TL_WIDTHS})
  endif()
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${name})
  endif()
  foreach(w IN LISTS A_WIDTHS)
    if(NOT w IN_LIST TL_WIDTHS)
      continue()
    endif()
    set(t ${name}${w})
    if(kind STREQUAL "EXECUTABLE")
      add_executable(${t} ${A_SOURCES})
    else()
      add_library(${t} ${kind} ${A_SOURCES})
    endif()
    set_target_properties(${t} PROPERTIES
      OUTPUT_NAME ${A_OUTPUT_NAME}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/w${w}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/w${w}
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/w${w}/lib
      BUILD_RPATH "${CMAKE_BINARY_DIR}/w${w}"
      TL_WIDTH ${w})
    if(w STREQUAL "32" AND NOT TL_WINDOWS)
      target_compile_options(${t} PUBLIC -m32)
      target_link_options(${t} PUBLIC -m32)
    endif()
    # Physical memory and flash images are larger than 2 GiB offsets in a 32-bit process.
    target_compile_definitions(${t} PUBLIC _FILE_OFFSET_BITS=64 ${A_DEFINES})
    if(A_INCLUDE)
      target_include_directories(${t} PUBLIC ${A_INCLUDE})
    endif()
    foreach(vis LINK PRIVATE_LINK)
      if(vis STREQUAL "LINK")
        set(kw PUBLIC)
      else()
        set(kw PRIVATE)
      endif()
      foreach(dep IN LISTS A_${vis})
        if(dep MATCHES "^(.*)@$")
          target_link_libraries(${t} ${kw} ${CMAKE_MATCH_1}${w})
        else()
          target_link_libraries(${t} ${kw} ${dep})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

define_property(TARGET PROPERTY TL_WIDTH BRIEF_DOCS "pointer width" FULL_DOCS "32 or 64")
