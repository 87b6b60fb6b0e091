// The shadow: the shadow colour x global colour, covering glyph and outline. A
// shadow colour of alpha 0 draws nothing, as does a missing glyph texture.
// Mesa's software rasteriser carries mediump and lowp values as half floats,
// converting at each step; where the fragment stage has highp it is native there.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
precision highp sampler2D;
#else
precision mediump float;
#endif
uniform sampler2D glyph_texture;
uniform bool glyph_texture_is_valid;
uniform sampler2D glyph_outline_texture;
uniform bool glyph_outline_texture_is_valid;
varying vec2 tex_coord;
varying vec4 tint;
varying float shown;

void main() {
    if (shown == 0.0 || !glyph_texture_is_valid) discard;
    float coverage = texture2D(glyph_texture, tex_coord).a;
    if (glyph_outline_texture_is_valid) coverage = min(coverage + texture2D(glyph_outline_texture, tex_coord).a, 1.0);
    gl_FragColor = vec4(tint.rgb, tint.a * coverage);
}
