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
