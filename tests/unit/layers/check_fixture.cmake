cmake_minimum_required(VERSION 3.25)
# Runs the layer check on the small tree in fixture/ and compares its faults
# with the ones that tree holds on purpose, one for one: each wrong-way
# include has to be named, and none of the includes that point down may be.
# cmake -DWF_SOURCE=<project> -P check_fixture.cmake
set(expected
  # inside shell/: acl is the bottom folder, core sits above it
  "shell/acl/rules.hpp includes \"shell/core/app.hpp\""
  # a file deeper in a folder belongs to that folder, and one backend never
  # sees the other
  "shell/gtk_webkit/web_extension/extension.cpp includes \"shell/win32_webview2/engine.hpp\""
  # a shell folder is still above the layers beneath the shell
  "base/result.hpp includes \"shell/acl/rules.hpp\""
  # a listed arrow up that the tree no longer has
  "shell/core/app.hpp>shell/menu/model.hpp is listed as pointing up but is no longer included")
set(listed "shell/bridge/origin.hpp>shell/menu/model.hpp" "shell/core/app.hpp>shell/menu/model.hpp")
string(REPLACE ";" "\\;" listed "${listed}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DWF_ROOT=${WF_SOURCE}/tests/unit/layers/fixture "-DWF_ARROWS_UP=${listed}"
          -P ${WF_SOURCE}/cmake/WfCheckLayers.cmake
  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output_out)
string(APPEND output "${output_out}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with includes that point up:\n${output}")
endif()

string(REGEX MATCHALL "\n *[^ \n][^\n]*(includes \"|is listed as pointing up)[^\n]*" found "${output}")
list(LENGTH found found_count)
list(LENGTH expected expected_count)
set(missing "")
foreach(fault IN LISTS expected)
  string(FIND "${output}" " ${fault}" at)
  if(at EQUAL -1)
    list(APPEND missing "${fault}")
  endif()
endforeach()
if(missing OR NOT found_count EQUAL expected_count)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "expected ${expected_count} faults, the check found ${found_count}; "
                      "not named:\n  ${missing_text}\nthe check said:\n${output}")
endif()
