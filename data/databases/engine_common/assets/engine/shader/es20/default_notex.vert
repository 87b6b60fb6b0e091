// Meshes without texture coordinates: position, and with VARYING_COLOR the vertex colour.
attribute vec4 v_position;
uniform mat4 model_view_projection_mx;

#ifdef VARYING_COLOR
attribute vec4 v_color;
varying vec4 color;
#endif

void main() {
#ifdef VARYING_COLOR
    color = v_color;
#endif
    gl_Position = model_view_projection_mx * v_position;
}
