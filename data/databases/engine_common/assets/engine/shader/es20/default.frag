// The standard fragment stage: texture x the colour the vertex stage passes on.
// SPLIT_ALPHA takes the alpha from the second texture; FOG blends towards the fog
// colour by the linear (mode 0), exp (1) or exp2 (2) factor, clamped to [0, 1].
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
varying vec2 tex_coord;
varying vec4 color;

#ifdef SPLIT_ALPHA
uniform sampler2D diffuse_alpha_texture;
uniform bool diffuse_alpha_texture_is_valid;
#endif

#ifdef FOG
uniform int fog_falloff_mode;
uniform float fog_density;
uniform vec2 fog_distances;
uniform vec4 fog_color;
varying float fog_distance;

float fogFactor() {
    if (fog_falloff_mode == 1) return exp(-fog_density * fog_distance);
    if (fog_falloff_mode == 2) {
        float d = fog_density * fog_distance;
        return exp(-d * d);
    }
    float range = fog_distances.y - fog_distances.x;
    return range != 0.0 ? (fog_distances.y - fog_distance) / range : 1.0;
}
#endif

void main() {
    vec4 result = color;
#ifdef SPLIT_ALPHA
    // Colour and alpha come in two textures: without the colour, nothing is drawn.
    if (!diffuse_texture_is_valid) discard;
#endif
    if (diffuse_texture_is_valid) result *= texture2D(diffuse_texture, tex_coord);
#ifdef SPLIT_ALPHA
    if (diffuse_alpha_texture_is_valid) result.a = texture2D(diffuse_alpha_texture, tex_coord).a;
#endif
#ifdef FOG
    result.rgb = mix(fog_color.rgb, result.rgb, clamp(fogFactor(), 0.0, 1.0));
#endif
    gl_FragColor = result;
}
