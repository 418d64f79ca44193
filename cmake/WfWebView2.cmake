# The WebView2 SDK for the Windows build: Microsoft's NuGet package, restored
# at configure time into this build tree by the ordinary .NET client and
# checked against the hash below. Nothing of it is committed.
#
# Sets:
#   WF_WEBVIEW2_FOUND        ON when the SDK is ready to use
#   WF_WEBVIEW2_INCLUDE_DIR  the folder of WebView2.h
#   WF_WEBVIEW2_LOADER_DLL   the x64 WebView2Loader.dll to ship beside wrenfold.exe
#   WF_WEBVIEW2_LICENSE      the package's licence notice, shipped with the DLL
#   WF_WEBVIEW2_VERSION      the pinned package version
#   WF_WEBVIEW2_TARGET_VERSION  the runtime version the SDK was made for
#
# Where the client or the registry cannot be reached the build goes on
# without a web view and says so once. A package whose hash does not match
# stops the configure: that is never a network hiccup.

# 1.0.2903.40: the oldest served version with every interface the engine
# layer asks for, so it matches the widest range of installed runtimes.
set(WF_WEBVIEW2_VERSION 1.0.2903.40)
set(WF_WEBVIEW2_SHA256 ef128016dd1e51c59178c827ed5b8aa3322c57afa8675d930f8109505542ad74)
set(WF_WEBVIEW2_FOUND OFF)

set(_wv2_root "${CMAKE_BINARY_DIR}/_deps/webview2")
set(_wv2_pkg "${_wv2_root}/packages/microsoft.web.webview2/${WF_WEBVIEW2_VERSION}")
set(_wv2_nupkg "${_wv2_pkg}/microsoft.web.webview2.${WF_WEBVIEW2_VERSION}.nupkg")

function(_wf_webview2_without reason)
  if(NOT WF_WEBVIEW2_WARNED STREQUAL "${reason}")
    message(WARNING "Building the Windows launcher WITHOUT a web view: ${reason}")
    set(WF_WEBVIEW2_WARNED "${reason}" CACHE INTERNAL "")
  endif()
endfunction()

if(NOT EXISTS "${_wv2_nupkg}")
  find_program(WF_DOTNET dotnet)
  if(NOT WF_DOTNET)
    _wf_webview2_without("the .NET client (dotnet) that restores the WebView2 SDK is not installed")
    return()
  endif()
  # A throw-away project whose only purpose is the package reference. The
  # target framework is the client's own, so nothing else is downloaded.
  file(WRITE "${_wv2_root}/restore/restore.csproj" "\
<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>net$(NETCoreAppMaximumVersion)</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${WF_WEBVIEW2_VERSION}\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${WF_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${WF_DOTNET} restore --packages "${_wv2_root}/packages"
            "${_wv2_root}/restore/restore.csproj"
    RESULT_VARIABLE _wv2_rc OUTPUT_VARIABLE _wv2_out ERROR_VARIABLE _wv2_out
    TIMEOUT 300)
  if(NOT _wv2_rc EQUAL 0 OR NOT EXISTS "${_wv2_nupkg}")
    _wf_webview2_without("dotnet restore of Microsoft.Web.WebView2 failed (${_wv2_rc})")
    message(STATUS "dotnet restore said:\n${_wv2_out}")
    return()
  endif()
endif()

file(SHA256 "${_wv2_nupkg}" _wv2_hash)
if(NOT _wv2_hash STREQUAL WF_WEBVIEW2_SHA256)
  message(FATAL_ERROR "Microsoft.Web.WebView2 ${WF_WEBVIEW2_VERSION}: the restored package "
                      "${_wv2_nupkg} has SHA-256 ${_wv2_hash}, not the pinned "
                      "${WF_WEBVIEW2_SHA256}. Delete ${_wv2_root} to restore it again.")
endif()

# What the build uses comes out of the package that was just checked, not
# from the client's unpacked copy beside it, which nothing checks.
set(_wv2_sdk "${_wv2_root}/sdk")
set(_wv2_stamp "${_wv2_sdk}/.from-${WF_WEBVIEW2_SHA256}")
if(NOT EXISTS "${_wv2_stamp}")
  file(REMOVE_RECURSE "${_wv2_sdk}")
  file(ARCHIVE_EXTRACT INPUT "${_wv2_nupkg}" DESTINATION "${_wv2_sdk}"
       PATTERNS build/native/include build/native/x64/WebView2Loader.dll LICENSE.txt)
  file(TOUCH "${_wv2_stamp}")
endif()
set(WF_WEBVIEW2_INCLUDE_DIR "${_wv2_sdk}/build/native/include")
set(WF_WEBVIEW2_LOADER_DLL "${_wv2_sdk}/build/native/x64/WebView2Loader.dll")
set(WF_WEBVIEW2_LICENSE "${_wv2_sdk}/LICENSE.txt")
foreach(_wv2_file "${WF_WEBVIEW2_INCLUDE_DIR}/WebView2.h" "${WF_WEBVIEW2_LOADER_DLL}"
        "${WF_WEBVIEW2_LICENSE}")
  if(NOT EXISTS "${_wv2_file}")
    message(FATAL_ERROR "Microsoft.Web.WebView2 ${WF_WEBVIEW2_VERSION} lacks ${_wv2_file}: "
                        "its layout changed; check the package before moving the pin.")
  endif()
endforeach()
# The runtime version this SDK was made for, which the environment options
# name as the oldest compatible one (as the SDK's own options class does).
file(STRINGS "${WF_WEBVIEW2_INCLUDE_DIR}/WebView2EnvironmentOptions.h" _wv2_target
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9][0-9.]+" WF_WEBVIEW2_TARGET_VERSION "${_wv2_target}")
if(NOT WF_WEBVIEW2_TARGET_VERSION)
  message(FATAL_ERROR "Microsoft.Web.WebView2 ${WF_WEBVIEW2_VERSION}: no target runtime version "
                      "in WebView2EnvironmentOptions.h")
endif()
set(WF_WEBVIEW2_FOUND ON)
unset(WF_WEBVIEW2_WARNED CACHE)
message(STATUS "WebView2 SDK ${WF_WEBVIEW2_VERSION}: ${_wv2_sdk}")
