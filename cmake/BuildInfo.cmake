# The build's source changeset, commit date and repository, read from git when
# the build is configured (a later commit shows after the next configure).
# Written to generated/engine/foundation/build_info_data.h; rewritten only when
# it changes, so a reconfigure rebuilds nothing otherwise.

set(_changeset "<unknown changeset>")
set(_date "<unknown date>")
set(_repository "${ENGINE_ROOT}")

find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${ENGINE_ROOT} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rc EQUAL 0 AND _out MATCHES "^[0-9a-f]+$")
    set(_changeset "${_out}")
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ci HEAD
      WORKING_DIRECTORY ${ENGINE_ROOT} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rc EQUAL 0 AND _out)
      set(_date "${_out}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} config --get remote.origin.url
      WORKING_DIRECTORY ${ENGINE_ROOT} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rc EQUAL 0 AND _out)
      set(_repository "${_out}")
    endif()
  endif()
endif()

# As C string literal contents.
foreach(_var _changeset _date _repository)
  string(REPLACE "\\" "\\\\" ${_var} "${${_var}}")
  string(REPLACE "\"" "\\\"" ${_var} "${${_var}}")
endforeach()

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/engine/foundation/build_info_data.h
  CONTENT "#pragma once
// Generated when the build was configured.
#define ENGINE_BUILD_CHANGESET \"@_changeset@\"
#define ENGINE_BUILD_DATE \"@_date@\"
#define ENGINE_BUILD_REPOSITORY \"@_repository@\"
" @ONLY)
