// The shadow of a text quad: moved by "shadow_offset" in eye space. Its colour is
// worked out here once rather than for each fragment.
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 projection_mx;
uniform mat4 model_view_mx;
uniform mat4 glyph_texture_mx;
uniform vec2 shadow_offset;
uniform vec4 shadow_color;
uniform vec4 global_color;
varying vec2 tex_coord;
varying vec4 tint;
// 0 exactly when the shadow colour's alpha is 0: the shadow is not drawn.
varying float shown;

void main() {
    tex_coord = (glyph_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    tint = clamp(global_color * shadow_color, 0.0, 1.0);
    shown = shadow_color.a == 0.0 ? 0.0 : 1.0;
    vec4 eye = model_view_mx * v_position;
    gl_Position = projection_mx * (eye + vec4(shadow_offset * eye.w, 0.0, 0.0));
}
