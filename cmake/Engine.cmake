# Helpers shared by every area: one library per engine area, one test program per
# area, benchmarks and fuzz targets.

set(ENGINE_ROOT ${CMAKE_SOURCE_DIR})

add_library(engine_options INTERFACE)
target_include_directories(engine_options INTERFACE ${ENGINE_ROOT} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(engine_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wnon-virtual-dtor -Wimplicit-fallthrough
  $<$<BOOL:${ENGINE_WERROR}>:-Werror>)
if(ENGINE_LOGGING)
  target_compile_definitions(engine_options INTERFACE ENGINE_LOGGING=1)
endif()
if(ENGINE_TESTING)
  target_compile_definitions(engine_options INTERFACE ENGINE_TESTING=1)
endif()

if(ENGINE_SANITIZE)
  # Applied to everything, tests and third-party glue included, so no
  # container crosses an instrumented/uninstrumented boundary.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ENGINE_TSAN)
  # For the code that runs threads of its own (operation queues, the hand-over to
  # the main thread, the analytics front); everything instrumented, as above.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ENGINE_LIBFUZZER)
  # Coverage for everything we compile, so the fuzzers see into the engine.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# engine_add_module(<area> SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# Builds target engine_<area>. Areas register class records, events, loaders and
# bindings from static initializers, so consumers link the archive whole: no
# registering object file may be dropped because nothing names it.
function(engine_add_module area)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  set(impl engine_${area}_archive)
  add_library(${impl} STATIC ${M_SOURCES})
  target_link_libraries(${impl} PUBLIC engine_options ${M_DEPS} ${M_SYSTEM_DEPS})
  if(ENGINE_UNITY_LIBRARIES)
    engine_unity_batches(${impl} ${M_SOURCES})
  endif()
  add_library(engine_${area} INTERFACE)
  target_link_libraries(engine_${area} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${impl}>")
endfunction()

# engine_unity_batches(<target> <sources>...): compiles a target's own sources (those of its folder)
# in batches of up to eight files, one translation unit each: the standard library's, GoogleTest's and
# the engine's headers are then parsed, and their templates instantiated and instrumented, once a batch
# instead of once a file. Files whose file-scope names meet (two helpers "text", two fixtures
# "Fixture") go to different batches: the names are read from the lines that start in the first
# column, as the house style writes namespace members. A file that defines a macro at file scope
# stays alone (the macro would reach the files after it), and so does a file that says so with the
# line "// unity: alone" (or is named in the source property SKIP_UNITY_BUILD_INCLUSION).
set(ENGINE_UNITY_BATCH_SIZE 8 CACHE STRING "Most sources in one batch of a target")

function(engine_unity_batches target)
  set(batch_size ${ENGINE_UNITY_BATCH_SIZE})
  set(groups 0)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    # Files compiled into several programs (shared fixtures) keep a translation unit of their own.
    if(NOT path MATCHES "^${CMAKE_CURRENT_SOURCE_DIR}/" OR NOT path MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(taken ${source} UNITY_GROUP)
    if(taken)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    file(STRINGS ${path} lines REGEX "^([A-Za-z_]|\\[\\[|// unity: alone|#define)")
    set(macros ${lines})
    list(FILTER macros INCLUDE REGEX "^#define")
    if("// unity: alone" IN_LIST lines OR macros)
      continue()
    endif()
    set(names "")
    foreach(line IN LISTS lines)
      # An attribute ("[[maybe_unused]] const bool registered = ...") is not the name.
      string(REGEX REPLACE "^\\[\\[[a-z_]+\\]\\] *" "" line "${line}")
      if(line MATCHES "^(namespace|using namespace|TEST|TYPED_TEST|INSTANTIATE|REGISTER|return|extern \"C\")")
        continue()
      endif()
      # A type or an alias by its keyword; else the last name before "(", "=", ";", "{" or "[" is
      # what the line defines.
      # A using-declaration ("u:") meets only a definition ("d:") of its name: two files may both
      # declare "using engine::Files;".
      if(line MATCHES "^(struct|class|enum class|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND names d:${CMAKE_MATCH_2})
      elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
        list(APPEND names d:${CMAKE_MATCH_1})
      elseif(line MATCHES "^using +[A-Za-z0-9_:]*::([A-Za-z_][A-Za-z0-9_]*) *;")
        list(APPEND names u:${CMAKE_MATCH_1})
      elseif(line MATCHES "^using ")
        continue()
      elseif(line MATCHES "^[^(=;{[]*[^A-Za-z0-9_:]([A-Za-z_][A-Za-z0-9_]*) *[(=;{[]")
        list(APPEND names d:${CMAKE_MATCH_1})
      endif()
      # A variable whose type has parentheses in its template arguments
      # ("std::array<Hook, size_t(Area::Count)> s_hooks{};") names itself just before its initializer;
      # a type's line names only the type ("class Actions : public SceneTest {" defines no SceneTest).
      if(NOT line MATCHES "^(struct|class|enum|union) " AND line MATCHES "[ >*&]([A-Za-z_][A-Za-z0-9_]*) *(=|{|;)")
        set(name ${CMAKE_MATCH_1})
        if(NOT name MATCHES "^(final|override|const|noexcept|default|delete|return)$")
          list(APPEND names d:${name})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(placed "")
    foreach(group RANGE ${groups})
      if(placed OR group EQUAL groups)
        break()
      endif()
      list(LENGTH members_${group} count)
      if(count GREATER_EQUAL batch_size)
        continue()
      endif()
      set(meets "")
      foreach(one IN LISTS names)
        string(SUBSTRING ${one} 2 -1 bare)
        if(d:${bare} IN_LIST names_${group} OR (one MATCHES "^d:" AND u:${bare} IN_LIST names_${group}))
          set(meets TRUE)
          break()
        endif()
      endforeach()
      if(NOT meets)
        set(placed ${group})
      endif()
    endforeach()
    if(placed STREQUAL "")
      set(placed ${groups})
      math(EXPR groups "${groups} + 1")
      set(members_${placed} "")
      set(names_${placed} "")
    endif()
    list(APPEND members_${placed} ${source})
    list(APPEND names_${placed} ${names})
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${target}_${placed})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A fixture in a file's anonymous namespace is a base of its TEST_F classes; in a batch the file
  # is an included one, which GCC would warn about for every such test.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# engine_add_test(<name> [GL] SOURCES ... DEPS ... [ENV VAR=value ...] [OWN_PROCESS Suite.Case ...]
#                 [CASE_COST <n>] [SLOW Suite|Suite.Case ...]): one
# GoogleTest program, each suite a ctest entry named after the suite: its cases run in one process
# (start-up and exit under the sanitizers cost more than most cases). A case that needs a process of its
# own is named in OWN_PROCESS and gets an entry "Suite.Case". The suites are listed when the program
# links, so CTest never waits on a listing. GL programs draw on Mesa's software rasteriser, pinned so
# that pixels do not depend on the machine: llvmpipe rasterising on the calling thread (LeakSanitizer's
# exit scan can crash on the thread-local storage of rasteriser threads still alive at exit), and a
# shader cache only where the test command makes a fresh one for its run (ENGINE_MESA_SHADER_CACHE), so
# nothing carries from one run to the next. The audio system opens its loopback device: tests never open
# the machine's sound output. CASE_COST (default 1) weighs a case against the others', and the entries
# named in SLOW weigh as much as the cases of a program whose CASE_COST is 20. CTest starts the
# costliest entries first until it has timings of its own, so that on a fresh build a program whose
# cases start processes of their own does not run last on one core while the others sit idle.
function(engine_add_test name)
  if(NOT ENGINE_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "GL" "CASE_COST" "SOURCES;DEPS;ENV;OWN_PROCESS;SLOW" ${ARGN})
  if(NOT T_CASE_COST)
    set(T_CASE_COST 1)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE engine_options ${T_DEPS} engine_testing GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${ENGINE_CHECK_CODE_FLAGS})
  # Test sources compile in batches: GoogleTest's and the engine's headers are parsed, and their
  # templates instantiated and instrumented, once a batch instead of once a file.
  if(ENGINE_UNITY_TESTS)
    engine_unity_batches(${name} ${T_SOURCES})
  endif()
  set(environment
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "ENGINE_AUDIO_OUTPUT=loopback" ${T_ENV})
  if(T_GL)
    list(APPEND environment "LIBGL_ALWAYS_SOFTWARE=1" "GALLIUM_DRIVER=llvmpipe" "LP_NUM_THREADS=0")
    if(ENGINE_MESA_SHADER_CACHE)
      list(APPEND environment "MESA_SHADER_CACHE_DIR=${ENGINE_MESA_SHADER_CACHE}")
    else()
      list(APPEND environment "MESA_SHADER_CACHE_DISABLE=true")
    endif()
  endif()
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${environment})
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  # The listing runs under the sanitizers too: a slow, loaded machine gets minutes, not CMake's 5 s.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}> -D OUTPUT=${suites}
            "-D ENVIRONMENT=${environment}" -D TIMEOUT=${ENGINE_TEST_TIMEOUT} -D LIST_TIMEOUT=600
            "-D OWN_PROCESS=${T_OWN_PROCESS}" -D CASE_COST=${T_CASE_COST} "-D SLOW=${T_SLOW}" -P ${ENGINE_ROOT}/cmake/ListSuites.cmake
    VERBATIM)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [==[${suites}]==])
  include([==[${suites}]==])
else()
"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# engine_add_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program.
function(engine_add_bench name)
  if(NOT ENGINE_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE engine_options ${B_DEPS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${ENGINE_CHECK_CODE_FLAGS})
  set_property(GLOBAL APPEND PROPERTY ENGINE_BENCH_PROGRAMS ${name})
endfunction()

# engine_add_fuzz(<name> SOURCES ... DEPS ... [REPLAY <test> [SEEDS <dir>...] [SEEDS_MADE_BY <target>]]):
# a libFuzzer target. Without libFuzzer it links a replay main that runs every file it is given; with
# REPLAY, where tests are built, the test <test> replays fuzz/corpus/<name> and the SEEDS directories
# through it, and SEEDS_MADE_BY names the target that writes generated seeds before the program is built.
function(engine_add_fuzz name)
  if(NOT ENGINE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "REPLAY;SEEDS_MADE_BY" "SOURCES;DEPS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE engine_options ${F_DEPS})
  target_compile_options(${name} PRIVATE ${ENGINE_CHECK_CODE_FLAGS})
  if(ENGINE_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE engine_fuzz_replay)
  endif()
  if(F_REPLAY AND ENGINE_TESTING AND NOT ENGINE_LIBFUZZER)
    if(F_SEEDS_MADE_BY)
      add_dependencies(${name} ${F_SEEDS_MADE_BY})
    endif()
    add_test(NAME ${F_REPLAY} COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${F_SEEDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ENGINE_FUZZ_TARGETS ${name})
endfunction()
