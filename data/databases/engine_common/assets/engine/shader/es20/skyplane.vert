// The sky plane: its vertices are clip-space coordinates already; the global colour
// goes on as the standard vertex stage passes it.
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 diffuse_texture_mx;
uniform vec4 global_color;
varying vec2 tex_coord;
varying vec4 color;

void main() {
    tex_coord = (diffuse_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    color = global_color;
    gl_Position = v_position;
}
