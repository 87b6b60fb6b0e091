// Text quads: position, texture coordinates through the glyph texture's matrix (the
// outline texture has the same layout), and the colours for the fragment stage,
// which would otherwise read the uniforms for each fragment.
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 model_view_projection_mx;
uniform mat4 glyph_texture_mx;
uniform vec4 glyph_color;
uniform vec4 outline_color;
uniform vec4 global_color;
varying vec2 tex_coord;
varying vec4 glyph_tint;
varying vec4 outline_tint;
varying vec4 tint;

void main() {
    tex_coord = (glyph_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    glyph_tint = glyph_color;
    outline_tint = outline_color;
    tint = global_color;
    gl_Position = model_view_projection_mx * v_position;
}
