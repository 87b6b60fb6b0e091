// Point sprites: the size ("point_size", or the vertex's size with
// HAS_POINTSIZE_ATTRIBUTE) attenuated as fixed-function points are, by
// sqrt(1 / (a + b d + c d^2)) with d = |z| in eye space; the constant term is
// divided by the square of the camera's world-units-to-pixels ratio.
attribute vec4 v_position;
uniform mat4 model_view_projection_mx;
uniform mat4 model_view_mx;
uniform vec3 attenuation;
uniform vec2 world_units_to_pixels_ratio;

#ifdef HAS_POINTSIZE_ATTRIBUTE
attribute float v_point_size;
#else
uniform float point_size;
#endif

uniform vec4 global_color;
varying vec4 color;

#ifdef VARYING_COLOR
attribute vec4 v_color;
#endif

void main() {
#ifdef HAS_POINTSIZE_ATTRIBUTE
    float size = v_point_size;
#else
    float size = point_size;
#endif
    color = global_color;
#ifdef VARYING_COLOR
    color *= v_color;
#endif
    float d = abs((model_view_mx * v_position).z);
    float ratio = world_units_to_pixels_ratio.x;
    float a = ratio != 0.0 ? attenuation.x / (ratio * ratio) : attenuation.x;
    float falloff = a + attenuation.y * d + attenuation.z * d * d;
    if (falloff > 0.0) size *= inversesqrt(falloff);
    gl_PointSize = max(size, 1.0);
    gl_Position = model_view_projection_mx * v_position;
}
