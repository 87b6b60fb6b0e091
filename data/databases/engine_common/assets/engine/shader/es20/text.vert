// Text quads: position, and texture coordinates through the glyph texture's matrix
// (the outline texture has the same layout).
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 model_view_projection_mx;
uniform mat4 glyph_texture_mx;
varying vec2 tex_coord;

void main() {
    tex_coord = (glyph_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    gl_Position = model_view_projection_mx * v_position;
}
