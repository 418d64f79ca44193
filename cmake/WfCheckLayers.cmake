cmake_minimum_required(VERSION 3.25)
# Fails when a library folder includes a header of a folder above it, so the
# dependencies keep pointing down: cmake -DWF_ROOT=<tree> -P WfCheckLayers.cmake
#
# Each folder may include its own headers and those of the folders named for
# it; anything else of the tree is an arrow up the house.
set(layers
  "base:base"
  "url:base,url"
  "process:base,process"
  "shell:base,url,shell"
  "facilities:base,url,process,shell,facilities")
# Top folders of the tree whose headers are ours (the rest is the system's or
# a dependency's, <...> or not).
set(ours base url process shell facilities src tools web_extension)

set(faults "")
foreach(layer IN LISTS layers)
  string(REPLACE ":" ";" parts "${layer}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  set(allowed_text "${allowed}")
  string(REPLACE "," ";" allowed "${allowed}")
  file(GLOB_RECURSE sources "${WF_ROOT}/${folder}/*.cpp" "${WF_ROOT}/${folder}/*.hpp"
       "${WF_ROOT}/${folder}/*.h" "${WF_ROOT}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" top "${header}")
      if(top IN_LIST ours AND NOT top IN_LIST allowed)
        file(RELATIVE_PATH where "${WF_ROOT}" "${source}")
        list(APPEND faults "${where} includes \"${header}\" (${folder}/ may use: ${allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes that point up:\n  ${text}")
endif()
