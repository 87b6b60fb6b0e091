# Checks of the bundle builder, run by ctest:
#  - building the same input twice gives identical bytes, and the dump is stable;
#  - bad inputs fail with a message and a non-zero status.
# cmake -DBUILDER=<exe> -DINPUT=<dir> -DWORK=<dir> -P dedaro_build_check.cmake
if(NOT WORK MATCHES "dedaro_build_check$")
  message(FATAL_ERROR "WORK must be this check's directory")
endif()
file(REMOVE_RECURSE ${WORK})
foreach(run a b)
  execute_process(COMMAND ${BUILDER} build --out ${WORK}/${run}/x.dedarodb --input ${INPUT}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build ${run} failed: ${err}")
  endif()
  execute_process(COMMAND ${BUILDER} dump ${WORK}/${run}/x.dedarodb OUTPUT_VARIABLE dump_${run} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dump ${run} failed")
  endif()
endforeach()
file(GLOB_RECURSE files_a RELATIVE ${WORK}/a ${WORK}/a/*)
file(GLOB_RECURSE files_b RELATIVE ${WORK}/b ${WORK}/b/*)
if(NOT files_a STREQUAL files_b)
  message(FATAL_ERROR "the two builds hold different files")
endif()
foreach(f ${files_a})
  file(SHA256 ${WORK}/a/${f} ha)
  file(SHA256 ${WORK}/b/${f} hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${f} differs between two builds")
  endif()
endforeach()
if(NOT dump_a STREQUAL dump_b OR dump_a STREQUAL "")
  message(FATAL_ERROR "the dumps differ")
endif()

# Bad inputs.
file(WRITE ${WORK}/bad_json/database.json [=[{"types": [1]}]=])
file(WRITE ${WORK}/bad_strings/strings/en.json [=[{"strings": {"k": 5}}]=])
file(WRITE ${WORK}/bad_layout/assets/lonely.txt "no scheme directory")
file(WRITE ${WORK}/bad_variant/variants/retina/en.txt "no language directory")
string(ASCII 195 lone_lead_byte)
file(WRITE ${WORK}/bad_utf8/strings/en.json "{\"strings\": {\"k\": \"${lone_lead_byte}\"}}")
foreach(case bad_json bad_strings bad_layout bad_variant bad_utf8)
  execute_process(COMMAND ${BUILDER} build --out ${WORK}/${case}.dedarodb --input ${WORK}/${case}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "dedaro_build: ")
    message(FATAL_ERROR "${case}: expected a failure with a message, got ${rc}: ${err}")
  endif()
endforeach()
# The same asset from two inputs.
execute_process(COMMAND ${BUILDER} build --out ${WORK}/twice.dedarodb --input ${INPUT} --input ${INPUT}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "given twice")
  message(FATAL_ERROR "duplicate inputs were accepted: ${err}")
endif()
execute_process(COMMAND ${BUILDER} dump ${WORK}/bad_json RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "dump of a directory without manifest.db succeeded")
endif()

# A large input reports its progress.
foreach(i RANGE 1 1200)
  file(WRITE ${WORK}/large/assets/engine/f${i}.txt "${i}")
endforeach()
execute_process(COMMAND ${BUILDER} build --out ${WORK}/large.dedarodb --input ${WORK}/large
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "large.dedarodb: 1000/1200 files.*1200/1200 files")
  message(FATAL_ERROR "no progress line for a large input: ${rc}: ${err}")
endif()
