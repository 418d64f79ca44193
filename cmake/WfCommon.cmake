# Shared helpers for every target of the tree.

# Our own code builds warning-free under -Wall -Wextra -Wpedantic.
function(wf_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()

# A static library of ours with the tree root as include root, so headers are
# included as "shell/app.hpp", "process/command.hpp", "url/url.hpp".
function(wf_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  wf_warnings(${name})
endfunction()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
endif()
find_package(Threads REQUIRED)
