# cmake -DWEBVIEW2_H=<WebView2.h> -DOUT=<interfaces.inc> -P interface_table.cmake
#
# The fake engine's table of every ICoreWebView2* interface of the SDK
# header: its IID, its name and the name of each slot of its C method table,
# as "DECLARING_INTERFACE::METHOD" (from the header's DECLSPEC_XFGVIRT lines,
# one before each slot). With it the fake names the interface a host asked
# for and the method it called where it models neither. Each table's length
# is checked against the header's own struct when the fake compiles. Pure
# CMake, like the other generators of the cross build.
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${WEBVIEW2_H}" lines
  REGEX "^ *(typedef struct ICoreWebView2[A-Za-z0-9_]*Vtbl|DECLSPEC_XFGVIRT\\([A-Za-z0-9_]+, [A-Za-z0-9_]+\\))")

set(body "")
set(entries "")
set(current "")
set(slots "")
set(count 0)
macro(finish_interface)
  if(NOT current STREQUAL "")
    string(APPEND body "const char* const slots_${current}[] = {${slots}};\n"
      "static_assert(sizeof(${current}Vtbl) == ${count} * sizeof(void*));\n")
    string(APPEND entries "    {&IID_${current}, \"${current}\", slots_${current}, ${count}},\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "typedef struct (ICoreWebView2[A-Za-z0-9_]*)Vtbl")
    finish_interface()
    set(current "${CMAKE_MATCH_1}")
    set(slots "")
    set(count 0)
  elseif(line MATCHES "DECLSPEC_XFGVIRT\\(([A-Za-z0-9_]+), ([A-Za-z0-9_]+)\\)")
    if(current STREQUAL "")
      message(FATAL_ERROR "${WEBVIEW2_H}: a method slot outside any method table")
    endif()
    string(APPEND slots "\"${CMAKE_MATCH_1}::${CMAKE_MATCH_2}\", ")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
finish_interface()
if(entries STREQUAL "")
  message(FATAL_ERROR "${WEBVIEW2_H}: no ICoreWebView2 method tables found")
endif()

file(WRITE "${OUT}" "\
// Generated from WebView2.h by tests/windows/fake_webview2/interface_table.cmake.
${body}
const InterfaceSlots interface_table[] = {
${entries}};
")
