#pragma once
// A GL program linked from two GLSL ES 1.00 texts held in code, with its
// attributes at fixed locations (the first name at 0, the next at 1, ...): for the
// small drawers that stand outside the shader materials (the raw quad of the tests
// and benchmarks, the debug overlays). Needs an ES 2.0 context.

#include <initializer_list>

#include "engine/opengl/gl_api.h"

namespace engine::gl {

// The fragment text comes without a default float precision: the link puts the
// engine's own first.
// The linked program, or 0 after a log line naming `who` and the compiler's or
// linker's text when a stage does not compile or the program does not link.
GLuint linkSimpleProgram(const char* vertexSource, const char* fragmentSource,
                         std::initializer_list<const char*> attributes, const char* who);

}  // namespace engine::gl
