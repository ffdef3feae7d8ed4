# Test helpers shared by every directory.
#
#   messages_setup_gtest()          GoogleTest: the system's on the host, built
#                                   from /usr/src/googletest for the cross builds.
#   messages_add_test(TARGET ...)   registers a test program with CTest. On the
#                                   win64 build it runs under wine64 in the
#                                   build tree's private prefix; REGISTRY marks
#                                   tests that touch the registry so that they
#                                   never run in parallel with each other.

function(messages_setup_gtest)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()

  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(prefix ${CMAKE_BINARY_DIR}/wineprefix)
    add_test(NAME wine_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-start.sh)
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "WINEPREFIX=${prefix}")
    add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-stop.sh)
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "WINEPREFIX=${prefix}")
  endif()
endfunction()

function(messages_add_test target)
  cmake_parse_arguments(ARG "REGISTRY" "" "ARGS" ${ARGN})
  add_test(NAME ${target} COMMAND ${target} ${ARG_ARGS})
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(${target} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
      RESOURCE_LOCK wineregistry)
  elseif(ARG_REGISTRY)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK registry)
  endif()
endfunction()
