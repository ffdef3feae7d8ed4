# The date the built files carry: the time of the commit they are built from,
# never the clock, so that two builds of one commit are byte-identical.
#
#   MESSAGES_SOURCE_DATE_EPOCH   seconds since 1970 (UTC): SOURCE_DATE_EPOCH
#                                from the environment when set, else the
#                                commit time of HEAD (git), else the time of
#                                the top-level CMakeLists.txt (a source archive
#                                made by `git archive` gives every file the
#                                commit time).
#
# Cross builds link with SOURCE_DATE_EPOCH set, which ld writes as the COFF
# and export-directory time stamps; resources/date_tlb.py puts the same date
# into the type library.

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(MESSAGES_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(commit_time "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(commit_time "")
    else()
      # A new commit or checkout configures again: HEAD's log grows with each.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                              --git-path logs/HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(head_log AND EXISTS "${head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
      endif()
    endif()
  endif()
  if(commit_time MATCHES "^[0-9]+$")
    set(MESSAGES_SOURCE_DATE_EPOCH ${commit_time})
  else()
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt MESSAGES_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT MESSAGES_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${MESSAGES_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Build date (SOURCE_DATE_EPOCH): ${MESSAGES_SOURCE_DATE_EPOCH}")
