#pragma once
// Draws one quad over the whole viewport straight through GL, past every engine
// class: a texture (its coordinates through an optional texture matrix) or a
// plain colour; or a mesh's triangles from its GL buffers in one colour. The probe of the texture and buffer
// tests, and the baseline the renderer benchmarks compare against. Made for the context current when it is
// built, and must be destroyed while that context is current.

#include "engine/foundation/math.h"
#include "engine/opengl/gl_api.h"

namespace engine::gl {

class RawQuad {
public:
    RawQuad();
    ~RawQuad();
    RawQuad(const RawQuad&) = delete;
    RawQuad& operator=(const RawQuad&) = delete;

    // Texture (0, 0) at the viewport's bottom-left corner, (1, 1) at its top-right,
    // through `textureMatrix` (the engine's row order) when given. Samples with
    // nearest filtering, so texels arrive unblended; leaves that filter set.
    void drawTexture(GLuint texture, const Matrix4* textureMatrix = nullptr);
    void drawColor(const Color<float>& color);
    // Triangles from GL buffers in a colour: each vertex's first two floats are its
    // position in the viewport's -1..1 square.
    void drawTriangles(GLuint vertexBuffer, GLsizei stride, GLuint indexBuffer, GLsizei indexCount, GLenum indexType,
                       const Color<float>& color);

private:
    void draw(GLuint texture, const Matrix4* textureMatrix, const Color<float>& color);
    // Both pipelines' set-up for one draw; `positions` and `texCoords` are client
    // pointers or offsets into the bound array buffer (texCoords null: none).
    void begin(GLuint texture, const Matrix4* textureMatrix, const Color<float>& color, GLsizei stride,
               const void* positions, const void* texCoords);
    void end();

    int m_api = 0;
    GLuint m_program = 0;
    GLint m_matrixLocation = -1;
    GLint m_colorLocation = -1;
    GLint m_useTextureLocation = -1;
    GLint m_samplerLocation = -1;
};

}  // namespace engine::gl
