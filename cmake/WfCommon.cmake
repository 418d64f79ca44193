# Shared helpers for every target of the tree.

# Our own code builds warning-free under -Wall -Wextra -Wpedantic.
function(wf_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    # GCC 12 at -O3 reports impossible overlaps inside std::string's inlined
    # copies (GCC bug 105329, a false -Wrestrict); later releases fixed it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()

# A static library of ours with the tree root as include root, so headers are
# included as "shell/core/app.hpp", "process/command.hpp", "url/url.hpp".
function(wf_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  wf_warnings(${name})
endfunction()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
endif()
find_package(Threads REQUIRED)

# No absolute path of the folders a build happens to run in reaches what it
# makes, so that two builds of one commit in different folders give the same
# bytes. File names that the code sees (std::source_location, __FILE__, in
# failure reports and assertions) are relative to the tree root, in every
# configuration alike; files that the build generates are named build/...
# Debug information is mapped the same way except in Debug builds, which
# nobody ships and whose debugger should find the sources from anywhere.
# (Each compiler tries the more specific binary folder first, wherever it
# lies: GCC the map given last, clang the longer of two nested prefixes.)
foreach(_wf_map IN ITEMS "${PROJECT_SOURCE_DIR}/=" "${PROJECT_BINARY_DIR}/=build/")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${_wf_map}>"
                      "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-fdebug-prefix-map=${_wf_map}>")
endforeach()
