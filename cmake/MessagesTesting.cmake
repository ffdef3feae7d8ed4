# Test helpers shared by every directory.
#
#   messages_setup_gtest()          GoogleTest: the system's on the host, built
#                                   from /usr/src/googletest for the cross builds.
#   messages_add_test(TARGET ...)   registers a test program with CTest. On the
#                                   win64 build it runs under wine64, on the
#                                   win32 build under the 32-bit runtime, in
#                                   the build tree's private prefix; REGISTRY
#                                   marks tests that touch the registry so that
#                                   they never run in parallel with each other.
#                                   BUILT lists files of the cross builds a
#                                   host test reads: without them it is not run.
#                                   NAME gives the test another name than the
#                                   target's; WINE wow64 runs the 32-bit program
#                                   in a 64-bit prefix of its own instead
#                                   (build/win32/wow64-prefix), where 64-bit
#                                   wine starts it through the 32-bit runtime.
#                                   The program links the platform beneath
#                                   the fault layer (platform/testing/faults.h),
#                                   on the host with the emulation's test
#                                   controls (platform/testing/emulation.h);
#                                   other programs link the backend alone.
#                                   LAYER names the test's layer (below); the
#                                   default is unit on the host and the wine
#                                   label on the cross builds.
#   messages_test_layer(TEST LAYER) sets the labels of a test added otherwise.
#
# Test names: <area>_<unit>_test, where the area is the part of the tree whose
# code the test exercises (common, platform, registrar, server, resources, pe,
# msgtool, harvest, docs); a program that only runs under wine ends in _wine_test,
# a fuzz run in _fuzz_test. Fixture steps (wine_start, the fuzz corpus
# copies) are no tests and keep their own names. `ctest -R '^registrar_'`
# runs an area.
#
# Labels, one layer each (`ctest -L unit` runs a layer):
#   unit      host tests on the emulated platform, with the sanitizers
#   contract  the same cases on the emulation and on the real platform; on
#             every build, besides the build's own layer (unit, wine, wine32)
#   wine      x86_64 programs under wine64
#   wine32    the product under the 32-bit runtime, the WoW64 run included
#   static    the bytes of the built DLLs, read on the host
#   package   msgtool installed from the tool preset's build and its Debian
#             package, read on the host
#   docs      the documents' shell blocks run as shown, and msgtool's manual
#             against its help, on the host
#   fuzz      bounded fuzz runs (fuzz-long: the long run, left out by the
#             host preset)
#
# The wine runtime of a cross build follows its bitness: wine64 for x86_64,
# wine32 (32-bit wine under qemu-i386, scripts/wine32-runtime.sh) for i686.

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(MESSAGES_WINE wine32)
  set(MESSAGES_WINE_LABEL wine32)
else()
  set(MESSAGES_WINE wine64)
  set(MESSAGES_WINE_LABEL wine)
endif()
set(MESSAGES_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;MESSAGES_WINE=${MESSAGES_WINE}")

function(messages_setup_gtest)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # The cross compilers use the Windows thread model, whose C++ library
    # (GCC 12) has no std::mutex: GoogleTest takes a Notification of ours.
    target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
    target_compile_options(gtest PUBLIC -include ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_notification.h)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()

  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME wine_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-start.sh)
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine
      ENVIRONMENT "${MESSAGES_WINE_ENVIRONMENT}" LABELS "${MESSAGES_WINE_LABEL}")
    add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-stop.sh)
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine
      ENVIRONMENT "${MESSAGES_WINE_ENVIRONMENT}" LABELS "${MESSAGES_WINE_LABEL}")
  endif()
endfunction()

# The labels of `test` for `layer` (unit, contract, static, fuzz; the cross
# builds put their wine label on every test).
function(messages_test_layer test layer)
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(labels ${MESSAGES_WINE_LABEL})
  elseif(layer STREQUAL "contract")
    set(labels unit)
  else()
    set(labels ${layer})
  endif()
  if(layer STREQUAL "contract")
    list(APPEND labels contract)
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${labels}")
endfunction()

function(messages_add_test target)
  cmake_parse_arguments(ARG "REGISTRY" "NAME;WINE;LAYER" "ARGS;BUILT" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_LAYER)
    set(ARG_LAYER unit)
  endif()
  if(ARG_BUILT)
    # Files of the cross builds the host test reads (scripts/if-built.sh).
    add_test(NAME ${ARG_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/if-built.sh ${ARG_BUILT} --
                                      $<TARGET_FILE:${target}> ${ARG_ARGS})
    set_tests_properties(${ARG_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${target} ${ARG_ARGS})
  endif()
  # Test programs call the platform through the fault layer (platform/CMakeLists.txt).
  if(TARGET ${target})
    set_property(TARGET ${target} PROPERTY MESSAGES_FAULT_LAYER ON)
  endif()
  set(target ${ARG_NAME})
  messages_test_layer(${target} ${ARG_LAYER})
  if(ARG_WINE STREQUAL "wow64")
    set(environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wow64-prefix;MESSAGES_WINE=wow64")
    if(NOT TEST wow64_start)
      add_test(NAME wow64_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-start.sh)
      add_test(NAME wow64_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-stop.sh)
      set_tests_properties(wow64_start PROPERTIES FIXTURES_SETUP wow64)
      set_tests_properties(wow64_stop PROPERTIES FIXTURES_CLEANUP wow64)
      set_tests_properties(wow64_start wow64_stop PROPERTIES
        ENVIRONMENT "${environment}" LABELS "${MESSAGES_WINE_LABEL}")
    endif()
    set_tests_properties(${target} PROPERTIES
      FIXTURES_REQUIRED wow64
      ENVIRONMENT "${environment}"
      RESOURCE_LOCK wow64registry)
  elseif(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(${target} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "${MESSAGES_WINE_ENVIRONMENT}"
      RESOURCE_LOCK wineregistry)
  elseif(ARG_REGISTRY)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK registry)
  endif()
endfunction()
