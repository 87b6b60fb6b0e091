// The sprite's texture across the point, times the global colour (CONSTANT_COLOR)
// or the vertex colour and the global colour (VARYING_COLOR). Without a texture
// nothing is drawn.
precision mediump float;
uniform sampler2D diffuse_texture;
uniform bool diffuse_texture_is_valid;
uniform vec4 global_color;

#ifdef VARYING_COLOR
varying vec4 color;
#endif

void main() {
    if (!diffuse_texture_is_valid) discard;
    vec4 result = global_color;
#ifdef VARYING_COLOR
    result *= color;
#endif
    gl_FragColor = result * texture2D(diffuse_texture, gl_PointCoord);
}
