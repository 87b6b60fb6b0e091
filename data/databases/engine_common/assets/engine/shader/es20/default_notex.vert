// Meshes without texture coordinates: position, and the global colour (times the
// vertex colour with VARYING_COLOR) for the fragment stage.
attribute vec4 v_position;
uniform mat4 model_view_projection_mx;
uniform vec4 global_color;
varying vec4 color;

#ifdef VARYING_COLOR
attribute vec4 v_color;
#endif

void main() {
    color = global_color;
#ifdef VARYING_COLOR
    color *= v_color;
#endif
    gl_Position = model_view_projection_mx * v_position;
}
