# Runs layering_check on a small made-up tree: it must report the upward include with
# its file and line, keep quiet about the allowed and the listed ones, flag a listed
# exception that no longer occurs, and refuse a page without a table.
# cmake -DTOOL=<layering_check> -DWORK=<dir> -P layering_check_test.cmake
file(REMOVE_RECURSE ${WORK})
foreach(dir engine/low engine/high framework app platform game proto docs)
  file(MAKE_DIRECTORY ${WORK}/${dir})
endforeach()
file(WRITE ${WORK}/docs/architecture.md [=[
## Areas
| Folder | Library |
|---|---|
| `engine/low` | low |
| `engine/high` | high |
| `app` | app |
### Known exceptions
<!-- layering-exceptions -->
- `engine/low/listed.cpp` includes `engine/high/h.h`
- `engine/low/gone.cpp` includes `engine/high/h.h`
<!-- end-layering-exceptions -->
## One frame
| `engine/ignored` | not an area |
]=])
file(WRITE ${WORK}/engine/high/h.h "#include \"engine/low/l.h\"\n")
file(WRITE ${WORK}/engine/low/l.h "#include <vector>\n#include \"l2.h\"\n")
file(WRITE ${WORK}/engine/low/listed.cpp "#include \"engine/high/h.h\"\n")
file(WRITE ${WORK}/engine/low/bad.cpp "// one\n\n  #  include \"engine/high/h.h\"\n#include \"app/a.h\"\n")
file(WRITE ${WORK}/engine/low/tests/t.cpp "#include \"app/a.h\"\n")
file(WRITE ${WORK}/app/a.h "#include \"engine/high/h.h\"\n")

execute_process(COMMAND ${TOOL} ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "expected exit 1, got ${rc}")
endif()
foreach(expected
    "engine/low/bad.cpp:3: includes \"engine/high/h.h\""
    "engine/low/bad.cpp:4: includes \"app/a.h\""
    "exception `engine/low/gone.cpp` includes `engine/high/h.h` no longer occurs"
    "3 layering problem(s)")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}")
  endif()
endforeach()
foreach(unexpected "listed.cpp:" "tests/t.cpp" "app/a.h:" "engine/high/h.h:" "engine/ignored")
  string(FIND "${out}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "reported although allowed: ${unexpected}")
  endif()
endforeach()

file(WRITE ${WORK}/docs/architecture.md "# No table here\n")
execute_process(COMMAND ${TOOL} ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(FIND "${err}" "architecture.md: no area table" at)
if(NOT rc EQUAL 2 OR at EQUAL -1)
  message(FATAL_ERROR "a page without a table: exit ${rc}, ${err}")
endif()
