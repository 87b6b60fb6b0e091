# Run after a test program links (cmake -P): lists its cases and writes a CTest
# file with one entry per GoogleTest suite, so that a suite's cases share one
# process (start-up and exit under the sanitizers cost more than most cases do).
#
#   -D PROGRAM=<path>  -D OUTPUT=<ctest file>  -D ENVIRONMENT=<VAR=value;...>
#   -D TIMEOUT=<seconds>  -D OWN_PROCESS=<Suite.Case;...>  -D LIST_TIMEOUT=<seconds>
#   -D CASE_COST=<n>  (an entry's COST is its cases times this; default 1)
#   -D SLOW=<Suite|Suite.Case;...>  (entries whose cases count as 20 each)
#
# A case named in OWN_PROCESS keeps an entry of its own ("Suite.Case") and is
# left out of its suite's entry.

cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in script mode

foreach(required PROGRAM OUTPUT TIMEOUT LIST_TIMEOUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ListSuites: ${required} is not set")
  endif()
endforeach()

execute_process(
  COMMAND /usr/bin/env ${ENVIRONMENT} ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
  TIMEOUT ${LIST_TIMEOUT})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ListSuites: ${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()

# A suite line starts at the first column and ends its name with a dot (a typed
# suite adds "  # TypeParam = ..."); its cases follow, indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)")
    list(FIND suites "${suite}" known)
    if(known EQUAL -1)
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    endif()
    list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
  else()
    set(suite "")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "ListSuites: ${PROGRAM} lists no test case:\n${listing}")
endif()

if(NOT DEFINED CASE_COST)
  set(CASE_COST 1)
endif()
# What a case of an entry named in SLOW weighs.
set(slow_case_cost 20)

get_filename_component(program_name "${PROGRAM}" NAME)
set(command "/usr/bin/env")
foreach(variable IN LISTS ENVIRONMENT)
  string(APPEND command " [==[${variable}]==]")
endforeach()
string(APPEND command " [==[${PROGRAM}]==]")

set(text "# Written by ListSuites.cmake from ${program_name} --gtest_list_tests.\n")
set(own_found "")
foreach(suite IN LISTS suites)
  set(exclude "")
  foreach(case IN LISTS cases_${suite})
    list(FIND OWN_PROCESS "${suite}.${case}" own)
    if(NOT own EQUAL -1)
      list(APPEND own_found "${suite}.${case}")
      string(APPEND exclude ":${suite}.${case}")
      string(APPEND text "add_test([==[${suite}.${case}]==] ${command} [==[--gtest_filter=${suite}.${case}]==])\n")
      set(cost ${CASE_COST})
      if("${suite}.${case}" IN_LIST SLOW)
        set(cost ${slow_case_cost})
      endif()
      string(APPEND text "set_tests_properties([==[${suite}.${case}]==] PROPERTIES TIMEOUT ${TIMEOUT}"
                         " COST ${cost} LABELS [==[${program_name}]==])\n")
    endif()
  endforeach()
  list(LENGTH cases_${suite} total)
  string(REGEX MATCHALL ":" excluded "${exclude}")
  list(LENGTH excluded excluded)
  if(total EQUAL excluded)
    continue()
  endif()
  set(filter "${suite}.*")
  if(exclude)
    set(filter "${filter}-${exclude}")
    string(REPLACE "-:" "-" filter "${filter}")
  endif()
  set(weight ${CASE_COST})
  if(suite IN_LIST SLOW)
    set(weight ${slow_case_cost})
  endif()
  math(EXPR cost "(${total} - ${excluded}) * ${weight}")
  string(APPEND text "add_test([==[${suite}]==] ${command} [==[--gtest_filter=${filter}]==])\n")
  string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT}"
                     " COST ${cost} LABELS [==[${program_name}]==])\n")
endforeach()

foreach(case IN LISTS OWN_PROCESS)
  list(FIND own_found "${case}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "ListSuites: ${program_name} has no case ${case} to run in a process of its own")
  endif()
endforeach()

# Only a changed listing rewrites the file, so CTest's view of it stays as fresh as the program.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
