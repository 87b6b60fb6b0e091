/*
 * Builds a program in one pass: compile both stages, attach them, bind the attribute names, link,
 * then delete the shader names. A failure at any step prints the driver's log and ends in 0, with
 * what was created so far deleted.
 */
#include "engine/opengl/simple_program.h"

#include "engine/foundation/log.h"

namespace engine::gl {
namespace {

// Every fragment text starts at highp where the stage has it: Mesa's software
// rasteriser carries mediump and lowp values as half floats, converting at each step.
constexpr const char* kFragmentPrecision =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "precision highp sampler2D;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n";

GLuint compile(GLenum type, const char* source, const char* who) {
    GLuint shader = ENGINE_GL(glCreateShader, type);
    const char* texts[] = {kFragmentPrecision, source};
    // GL joins the two strings into one text, so the precision block precedes the source. Vertex
    // shaders need none, because GLSL ES gives them a default float precision. Null lengths mean
    // the strings end at their terminators.
    if (type == GL_FRAGMENT_SHADER)
        ENGINE_GL(glShaderSource, shader, 2, texts, nullptr);
    else
        ENGINE_GL(glShaderSource, shader, 1, &source, nullptr);
    ENGINE_GL(glCompileShader, shader);
    GLint ok = 0;
    ENGINE_GL(glGetShaderiv, shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[512] = {};
    ENGINE_GL(glGetShaderInfoLog, shader, sizeof log, nullptr, log);
    dbg::print("%s - ERROR - shader does not compile: %s", who, log);
    deleteObject(ObjectKind::Shader, shader);
    return 0;
}

}  // namespace

GLuint linkSimpleProgram(const char* vertexSource, const char* fragmentSource,
                         std::initializer_list<const char*> attributes, const char* who) {
    // Both stages are compiled before either result is tested, so one run logs the errors of both.
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, who);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, who);
    GLuint program = 0;
    if (vertex && fragment) {
        program = ENGINE_GL(glCreateProgram);
        ENGINE_GL(glAttachShader, program, vertex);
        ENGINE_GL(glAttachShader, program, fragment);
        GLuint location = 0;
        // Bindings take effect only at the next link, so they must precede glLinkProgram. Two
        // names get locations 0 and 1.
        for (const char* name : attributes) ENGINE_GL(glBindAttribLocation, program, location++, name);
        ENGINE_GL(glLinkProgram, program);
        GLint ok = 0;
        ENGINE_GL(glGetProgramiv, program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[512] = {};
            ENGINE_GL(glGetProgramInfoLog, program, sizeof log, nullptr, log);
            dbg::print("%s - ERROR - program does not link: %s", who, log);
            deleteObject(ObjectKind::Program, program);
            program = 0;
        }
    }
    // A program keeps its stages until it is deleted.
    deleteObject(ObjectKind::Shader, vertex);
    deleteObject(ObjectKind::Shader, fragment);
    return program;
}

}  // namespace engine::gl
