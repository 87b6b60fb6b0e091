# engine_add_fixtures(<target> [WRITER <program> [SOURCES <file>... DEPS <library>...]]
#                     [DIRECTORIES <dir>...] [OUTPUTS <file>...] [DEPENDS <file>...] COMMENT <text>
#                     COMMAND <command>... [COMMAND <command>...])
# Files that tests, benchmarks and fuzz targets read, written at build time by a program: the
# WRITER, built here from SOURCES when they are given. The DIRECTORIES are made first, then the
# COMMANDs run in order (the COMMAND clauses come last). The target <target> stands for OUTPUTS or,
# when the commands name none, for a stamp in the first directory; they are written again when the
# writer or one of DEPENDS changes.
function(engine_add_fixtures target)
  list(FIND ARGN COMMAND first_command)
  if(first_command EQUAL -1)
    message(FATAL_ERROR "engine_add_fixtures(${target}): no COMMAND")
  endif()
  list(SUBLIST ARGN 0 ${first_command} options)
  list(SUBLIST ARGN ${first_command} -1 commands)
  cmake_parse_arguments(X "" "WRITER;COMMENT" "SOURCES;DEPS;DIRECTORIES;OUTPUTS;DEPENDS" ${options})
  if(X_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "engine_add_fixtures(${target}): unknown arguments ${X_UNPARSED_ARGUMENTS}")
  endif()
  if(X_SOURCES)
    add_executable(${X_WRITER} ${X_SOURCES})
    target_link_libraries(${X_WRITER} PRIVATE ${X_DEPS})
  endif()
  set(outputs ${X_OUTPUTS})
  set(make_directories)
  if(X_DIRECTORIES)
    set(make_directories COMMAND ${CMAKE_COMMAND} -E make_directory ${X_DIRECTORIES})
  endif()
  set(stamp)
  if(NOT outputs)
    if(NOT X_DIRECTORIES)
      message(FATAL_ERROR "engine_add_fixtures(${target}): neither OUTPUTS nor DIRECTORIES")
    endif()
    list(GET X_DIRECTORIES 0 directory)
    set(outputs ${directory}/stamp)
    set(stamp COMMAND ${CMAKE_COMMAND} -E touch ${directory}/stamp)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    ${make_directories}
    ${commands}
    ${stamp}
    DEPENDS ${X_WRITER} ${X_DEPENDS}
    COMMENT "${X_COMMENT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
