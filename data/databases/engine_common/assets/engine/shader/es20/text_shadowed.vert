// The shadow of a text quad: moved by "shadow_offset" in eye space.
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 projection_mx;
uniform mat4 model_view_mx;
uniform mat4 glyph_texture_mx;
uniform vec2 shadow_offset;
varying vec2 tex_coord;

void main() {
    tex_coord = (glyph_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    vec4 eye = model_view_mx * v_position;
    gl_Position = projection_mx * (eye + vec4(shadow_offset * eye.w, 0.0, 0.0));
}
