# nlohmann-json for the MinGW build. Debian ships it only for the build
# machine, but it is header-only, so the Linux copy serves. The compiler must
# not see the rest of /usr/include (glibc's headers would shadow MinGW's):
# it gets a folder of the build tree holding nothing but a link to
# /usr/include/nlohmann.
set(_wf_nlohmann_src /usr/include/nlohmann)
set(_wf_nlohmann_dir "${CMAKE_BINARY_DIR}/third-party/nlohmann-include")

if(EXISTS "${_wf_nlohmann_src}/json.hpp")
  file(MAKE_DIRECTORY "${_wf_nlohmann_dir}")
  file(CREATE_LINK "${_wf_nlohmann_src}" "${_wf_nlohmann_dir}/nlohmann" SYMBOLIC)
  # The version macros moved out of json.hpp in 3.11.
  set(_wf_nlohmann_defs "")
  foreach(_file json.hpp detail/abi_macros.hpp)
    if(EXISTS "${_wf_nlohmann_src}/${_file}")
      file(STRINGS "${_wf_nlohmann_src}/${_file}" _wf_defs
           REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
      list(APPEND _wf_nlohmann_defs ${_wf_defs})
    endif()
  endforeach()
  foreach(_part MAJOR MINOR PATCH)
    string(REGEX REPLACE ".*NLOHMANN_JSON_VERSION_${_part} +([0-9]+).*" "\\1" _wf_${_part}
           "${_wf_nlohmann_defs}")
  endforeach()
  set(nlohmann_json_VERSION "${_wf_MAJOR}.${_wf_MINOR}.${_wf_PATCH}")
  set(nlohmann_json_INCLUDE_DIR "${_wf_nlohmann_dir}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(nlohmann_json
  REQUIRED_VARS nlohmann_json_INCLUDE_DIR
  VERSION_VAR nlohmann_json_VERSION)

if(nlohmann_json_FOUND AND NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  # SYSTEM (imported targets are): its headers are not ours to keep
  # warning-free.
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${nlohmann_json_INCLUDE_DIR}")
endif()
