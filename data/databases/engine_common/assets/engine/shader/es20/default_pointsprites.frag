// The sprite's texture across the point, times the colour the vertex stage passes
// on (the global colour, times the vertex colour with VARYING_COLOR). Without a
// texture nothing is drawn.
// Mesa's software rasteriser carries mediump and lowp values as half floats,
// converting at each step; where the fragment stage has highp it is native there.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
precision highp sampler2D;
#else
precision mediump float;
#endif
uniform sampler2D diffuse_texture;
uniform bool diffuse_texture_is_valid;
varying vec4 color;

void main() {
    if (!diffuse_texture_is_valid) discard;
    gl_FragColor = color * texture2D(diffuse_texture, gl_PointCoord);
}
