# engine_add_dedaro_db(<target> NAME <name> SOURCES <dir>... OUTPUT_DIR <dir>
#                      [GENERATED <dir> GENERATED_FILES <file>...])
# Builds <OUTPUT_DIR>/<name>.dedarodb from the plain directories SOURCES (merged)
# with dedaro_build, and from GENERATED, a directory whose GENERATED_FILES a build
# step makes. Lua sources are compiled with luac5.1 to ".luc" files at the same
# place (the ".lua" files themselves stay out of the database). Makes the
# custom target <target>; sets <target>_DIR in the caller to the database directory.
find_program(ENGINE_LUAC NAMES luac5.1 REQUIRED)

function(engine_add_dedaro_db target)
  cmake_parse_arguments(D "" "NAME;OUTPUT_DIR;GENERATED" "SOURCES;GENERATED_FILES" ${ARGN})
  set(db ${D_OUTPUT_DIR}/${D_NAME}.dedarodb)
  set(all_inputs)
  set(compiled)
  set(input_args)
  set(index 0)
  foreach(source ${D_SOURCES})
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}_luac${index})
    math(EXPR index "${index} + 1")
    list(APPEND input_args --input ${source})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${source}/*)
    list(APPEND all_inputs ${inputs})
    set(stage_used OFF)
    foreach(input ${inputs})
      if(input MATCHES "\\.lua$")
        file(RELATIVE_PATH rel ${source} ${input})
        string(REGEX REPLACE "\\.lua$" ".luc" rel_luc ${rel})
        get_filename_component(dir ${stage}/${rel_luc} DIRECTORY)
        # Run from the source root so the chunk name in the bytecode is the relative
        # path: the output does not depend on where the tree is checked out.
        add_custom_command(
          OUTPUT ${stage}/${rel_luc}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
          COMMAND ${ENGINE_LUAC} -o ${stage}/${rel_luc} ${rel}
          WORKING_DIRECTORY ${source}
          DEPENDS ${input}
          COMMENT "luac ${D_NAME}/${rel}"
          VERBATIM)
        list(APPEND compiled ${stage}/${rel_luc})
        set(stage_used ON)
      endif()
    endforeach()
    if(stage_used)
      list(APPEND input_args --input ${stage})
    endif()
  endforeach()
  if(D_GENERATED)
    list(APPEND input_args --input ${D_GENERATED})
    list(APPEND all_inputs ${D_GENERATED_FILES})
  endif()
  add_custom_command(
    OUTPUT ${db}/manifest.db
    COMMAND dedaro_build build --out ${db} ${input_args} --exclude-ext lua
    DEPENDS dedaro_build ${all_inputs} ${compiled}
    COMMENT "dedaro_build ${D_NAME}.dedarodb"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${db}/manifest.db)
  set(${target}_DIR ${db} PARENT_SCOPE)
endfunction()
