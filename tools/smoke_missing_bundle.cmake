# Runs a smoke program with a bundle directory that does not exist: it must name the
# directory and fail, and say nothing about modified files.
# cmake -DSMOKE=<exe> -DNAME=<program name> -DWORK=<dir> -P smoke_missing_bundle.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${SMOKE} --bundle-dir=${WORK}/no_bundle --home-dir=${WORK}/home
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "${NAME} succeeded without a bundle")
endif()
if(NOT err MATCHES "${NAME}: the bundle directory '[^']*/no_bundle' does not exist")
  message(FATAL_ERROR "the missing directory was not named")
endif()
if("${out}${err}" MATCHES "modified")
  message(FATAL_ERROR "a missing bundle was reported as modified")
endif()
