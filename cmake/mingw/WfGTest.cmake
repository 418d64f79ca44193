# GoogleTest for the MinGW build. Debian has no MinGW build of it, only its
# sources: build them here with the cross toolchain, under the names that
# find_package(GTest) gives native builds.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest "${CMAKE_BINARY_DIR}/third-party/googletest"
                 EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# Discovery runs the test programs under Wine; at build time ninja's pipes
# would be inherited by Wine's services and hold the build up. Discover when
# ctest runs instead, after scripts/test-windows.sh has started wineserver.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
