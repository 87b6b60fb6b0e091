// Vertex colour (with VARYING_COLOR) x global colour.
precision mediump float;
uniform vec4 global_color;

#ifdef VARYING_COLOR
varying vec4 color;
#endif

void main() {
#ifdef VARYING_COLOR
    gl_FragColor = color * global_color;
#else
    gl_FragColor = global_color;
#endif
}
