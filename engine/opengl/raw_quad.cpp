/*
 * Works through one of two pipelines, picked once by the API version at construction: a small
 * linked program from ES 2 on, the fixed-function matrix stacks and client arrays before that.
 * Each draw first binds the buffers it reads from, or 0 for client memory, then calls begin,
 * issues one glDrawElements and calls end. begin switches off blending, depth test and culling,
 * and end leaves them off, so code that draws afterwards with any of them must enable it again.
 */
#include "engine/opengl/raw_quad.h"

#include "engine/opengl/simple_program.h"

namespace engine::gl {
namespace {

// Already in clip space, so neither pipeline needs a projection. Corners run counter-clockwise
// from the bottom left and pair by index with kTexCoords.
const GLfloat kPositions[] = {-1, -1, 1, -1, 1, 1, -1, 1};
const GLfloat kTexCoords[] = {0, 0, 1, 0, 1, 1, 0, 1};
const GLubyte kIndices[] = {0, 1, 2, 0, 2, 3};

// The coordinate gets w = 1 so that a translation in the texture matrix takes effect.
const char* kVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_texCoord;
uniform mat4 u_textureMatrix;
varying vec2 v_texCoord;
void main() {
    v_texCoord = (u_textureMatrix * vec4(a_texCoord, 0.0, 1.0)).xy;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
)";
const char* kFragmentShader = R"(
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_useTexture;
varying vec2 v_texCoord;
void main() {
    gl_FragColor = u_useTexture > 0.5 ? texture2D(u_texture, v_texCoord) : u_color;
}
)";

// GL wants columns; the engine's matrices are rows.
void columns(const Matrix4& m, GLfloat out[16]) {
    // Row r, column c goes from index r * 4 + c to c * 4 + r: the value at row 0, column 3 moves
    // from 3 to 12. The copy is done here because ES 2.0 accepts only GL_FALSE as the transpose
    // argument of glUniformMatrix4fv.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = m.m[r * 4 + c];
}

}  // namespace

RawQuad::RawQuad() : m_api(api().apiVersion) {
    // ES 1 has no programs: the name stays 0 and the locations -1, and begin and end branch on the
    // same m_api, so they never use them there.
    if (m_api < 2) return;
    // The order of the names fixes a_position at 0 and a_texCoord at 1, the literal numbers begin
    // and end pass to GL.
    m_program = linkSimpleProgram(kVertexShader, kFragmentShader, {"a_position", "a_texCoord"}, "RawQuad");
    m_matrixLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_textureMatrix");
    m_colorLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_color");
    m_useTextureLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_useTexture");
    m_samplerLocation = ENGINE_GL(glGetUniformLocation, m_program, "u_texture");
}

RawQuad::~RawQuad() { deleteObject(ObjectKind::Program, m_program); }

void RawQuad::drawTexture(GLuint texture, const Matrix4* textureMatrix) {
    draw(texture, textureMatrix, Color<float>{1, 1, 1, 1});
}

void RawQuad::drawColor(const Color<float>& color) { draw(0, nullptr, color); }

void RawQuad::drawTriangles(GLuint vertexBuffer, GLsizei stride, GLuint indexBuffer, GLsizei indexCount,
                            GLenum indexType, const Color<float>& color) {
    // Must come before begin: GL ties an attribute pointer to the array buffer bound when the
    // pointer is set. The null positions then mean offset 0 in this buffer.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, vertexBuffer);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    begin(0, nullptr, color, stride, nullptr, nullptr);
    ENGINE_GL(glDrawElements, GL_TRIANGLES, indexCount, indexType, nullptr);
    end();
}

void RawQuad::draw(GLuint texture, const Matrix4* textureMatrix, const Color<float>& color) {
    // With a buffer bound, GL would read the addresses of kPositions, kTexCoords and kIndices as
    // offsets into it.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    begin(texture, textureMatrix, color, 0, kPositions, texture ? kTexCoords : nullptr);
    ENGINE_GL(glDrawElements, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, kIndices);
    end();
}

void RawQuad::begin(GLuint texture, const Matrix4* textureMatrix, const Color<float>& color, GLsizei stride,
                    const void* positions, const void* texCoords) {
    GLfloat matrix[16];
    columns(textureMatrix ? *textureMatrix : Matrix4::identity(), matrix);
    ENGINE_GL(glDisable, GL_BLEND);
    ENGINE_GL(glDisable, GL_DEPTH_TEST);
    ENGINE_GL(glDisable, GL_CULL_FACE);
    ENGINE_GL(glActiveTexture, GL_TEXTURE0);
    if (texture) {
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture);
        // The default minifying filter reads mipmaps, and a texture without them would sample as
        // incomplete. Clamping serves non-power-of-two sizes, which ES 2.0 cannot repeat. These
        // settings belong to the texture object and outlast the draw.
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    if (m_api >= 2) {
        ENGINE_GL(glUseProgram, m_program);
        ENGINE_GL(glUniformMatrix4fv, m_matrixLocation, 1, GL_FALSE, matrix);
        ENGINE_GL(glUniform4f, m_colorLocation, color.r, color.g, color.b, color.a);
        ENGINE_GL(glUniform1f, m_useTextureLocation, texture ? 1.0f : 0.0f);
        ENGINE_GL(glUniform1i, m_samplerLocation, 0);
        ENGINE_GL(glEnableVertexAttribArray, 0);
        ENGINE_GL(glVertexAttribPointer, 0, 2, GL_FLOAT, GL_FALSE, stride, positions);
        if (texCoords) {
            ENGINE_GL(glEnableVertexAttribArray, 1);
            ENGINE_GL(glVertexAttribPointer, 1, 2, GL_FLOAT, GL_FALSE, stride, texCoords);
        } else {
            // With the array off, the shader reads this constant for every vertex instead of
            // fetching from a pointer that was not set for this draw.
            ENGINE_GL(glDisableVertexAttribArray, 1);
            ENGINE_GL(glVertexAttrib4f, 1, 0, 0, 0, 1);
        }
        return;
    }
    // Fixed function: identity transforms, the texture matrix on the texture stack.
    ENGINE_GL(glMatrixMode, GL_PROJECTION);
    ENGINE_GL(glLoadIdentity);
    ENGINE_GL(glMatrixMode, GL_MODELVIEW);
    ENGINE_GL(glLoadIdentity);
    ENGINE_GL(glMatrixMode, GL_TEXTURE);
    // Takes column order too, so the same converted array serves both pipelines.
    ENGINE_GL(glLoadMatrixf, matrix);
    ENGINE_GL(glMatrixMode, GL_MODELVIEW);
    ENGINE_GL(glColor4f, color.r, color.g, color.b, color.a);
    ENGINE_GL(glEnableClientState, GL_VERTEX_ARRAY);
    ENGINE_GL(glVertexPointer, 2, GL_FLOAT, stride, positions);
    if (texture) {
        ENGINE_GL(glEnable, GL_TEXTURE_2D);
        // Modulate multiplies the texel by the current colour; drawTexture passes white, which
        // leaves the texel unchanged.
        ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
        ENGINE_GL(glDisable, GL_TEXTURE_2D);
    }
    if (texCoords) {
        ENGINE_GL(glEnableClientState, GL_TEXTURE_COORD_ARRAY);
        ENGINE_GL(glTexCoordPointer, 2, GL_FLOAT, stride, texCoords);
    }
}

void RawQuad::end() {
    if (m_api >= 2) {
        ENGINE_GL(glDisableVertexAttribArray, 0);
        ENGINE_GL(glDisableVertexAttribArray, 1);
        ENGINE_GL(glUseProgram, 0);
    } else {
        ENGINE_GL(glDisableClientState, GL_VERTEX_ARRAY);
        ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
        ENGINE_GL(glDisable, GL_TEXTURE_2D);
        // The texture matrix would otherwise carry over into later fixed-function draws.
        // Model-view is left as the selected stack.
        ENGINE_GL(glMatrixMode, GL_TEXTURE);
        ENGINE_GL(glLoadIdentity);
        ENGINE_GL(glMatrixMode, GL_MODELVIEW);
    }
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
}

}  // namespace engine::gl
