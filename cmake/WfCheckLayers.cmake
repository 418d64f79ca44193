cmake_minimum_required(VERSION 3.25)
# Fails when a library folder includes a header of a folder above it, so the
# dependencies keep pointing down: cmake -DWF_ROOT=<tree> -P WfCheckLayers.cmake
#
# Each folder may include its own headers and those of the folders named for
# it; anything else of the tree is an arrow up the house. A folder may be
# nested (shell/acl): its files then belong to it rather than to the folder
# around it, and a name in a list allows that folder with all it holds.
set(layers
  "base:base"
  "url:base,url"
  "process:base,process"
  "shell:base,url,shell"
  "facilities:base,url,process,shell,facilities")
include("${CMAKE_CURRENT_LIST_DIR}/WfShellLayers.cmake")
list(APPEND layers ${shell_layers})
# A test of the check hands a fixture tree its own list of known arrows.
if(DEFINED WF_ARROWS_UP)
  set(shell_arrows_up ${WF_ARROWS_UP})
endif()
# Top folders of the tree whose headers are ours (the rest is the system's or
# a dependency's, <...> or not).
set(ours base url process shell facilities src tools web_extension)

set(folders "")
foreach(layer IN LISTS layers)
  string(REGEX REPLACE ":.*$" "" folder "${layer}")
  list(APPEND folders "${folder}")
endforeach()

# The listed folder, or else the top folder, that holds a path of the tree:
# the longest listed folder that the path lies in.
function(wf_layer_of path out)
  string(REGEX MATCH "^[^/]+" found "${path}")
  set(length 0)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" folder_length)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0 AND folder_length GREATER length)
      set(found "${folder}")
      set(length ${folder_length})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(faults "")
set(known "")
foreach(layer IN LISTS layers)
  string(REPLACE ":" ";" parts "${layer}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  set(allowed_text "${allowed}")
  string(REPLACE "," ";" allowed "${allowed}")
  file(GLOB_RECURSE sources "${WF_ROOT}/${folder}/*.cpp" "${WF_ROOT}/${folder}/*.hpp"
       "${WF_ROOT}/${folder}/*.h" "${WF_ROOT}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH where "${WF_ROOT}" "${source}")
    wf_layer_of("${where}" owner)
    if(NOT owner STREQUAL folder)
      continue() # checked with the nested folder that holds it
    endif()
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" top "${header}")
      if(NOT top IN_LIST ours)
        continue()
      endif()
      wf_layer_of("${header}" target)
      set(fine FALSE)
      foreach(name IN LISTS allowed)
        string(FIND "${target}/" "${name}/" at)
        if(at EQUAL 0)
          set(fine TRUE)
        endif()
      endforeach()
      if(NOT fine AND "${where}>${header}" IN_LIST shell_arrows_up)
        list(APPEND known "${where}>${header}")
        set(fine TRUE)
      endif()
      if(NOT fine)
        list(APPEND faults "${where} includes \"${header}\" (${folder}/ may use: ${allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

# A listed arrow that is gone has to leave the list, or a new include could
# come back unseen in its place.
foreach(arrow IN LISTS shell_arrows_up)
  if(NOT arrow IN_LIST known)
    list(APPEND faults "${arrow} is listed as pointing up but is no longer included")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes that point up:\n  ${text}")
endif()
