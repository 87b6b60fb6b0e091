// The sky plane: its vertices are clip-space coordinates already.
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 diffuse_texture_mx;
varying vec2 tex_coord;

void main() {
    tex_coord = (diffuse_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    gl_Position = v_position;
}
