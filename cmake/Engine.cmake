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
  add_library(engine_${area} INTERFACE)
  target_link_libraries(engine_${area} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${impl}>")
endfunction()

# engine_add_test(<name> [GL] SOURCES ... DEPS ... [ENV VAR=value ...]): one GoogleTest program, each
# case a ctest entry. GL programs draw on Mesa's software rasteriser, pinned so that
# pixels and timings do not depend on the machine: llvmpipe rasterising on the
# calling thread (LeakSanitizer's exit scan can crash on the thread-local storage
# of rasteriser threads still alive at exit), and no shader cache carried from one
# run to the next. The audio system
# opens its loopback device: tests never open the machine's sound output.
function(engine_add_test name)
  if(NOT ENGINE_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "GL" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE engine_options ${T_DEPS} engine_testing GTest::gtest GTest::gmock)
  set(environment
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "ENGINE_AUDIO_OUTPUT=loopback" ${T_ENV})
  if(T_GL)
    list(APPEND environment "LIBGL_ALWAYS_SOFTWARE=1" "GALLIUM_DRIVER=llvmpipe" "LP_NUM_THREADS=0"
         "MESA_SHADER_CACHE_DISABLE=true")
  endif()
  # Through env(1): a list given to the discovered tests' ENVIRONMENT property
  # reaches them split into separate arguments, which sets only its first variable.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${environment})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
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
  set_property(GLOBAL APPEND PROPERTY ENGINE_BENCH_PROGRAMS ${name})
endfunction()

# engine_add_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target. Without
# libFuzzer it links a replay main that runs every file of fuzz/corpus/<name>.
function(engine_add_fuzz name)
  if(NOT ENGINE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE engine_options ${F_DEPS})
  if(ENGINE_TSAN)
  # For the code that runs threads of its own (operation queues, the hand-over to
  # the main thread, the analytics front); everything instrumented, as above.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ENGINE_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE engine_fuzz_replay)
  endif()
  set_property(GLOBAL APPEND PROPERTY ENGINE_FUZZ_TARGETS ${name})
endfunction()
