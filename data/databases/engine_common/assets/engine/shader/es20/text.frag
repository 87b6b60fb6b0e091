// Glyph and outline coverage combined as the four-unit fixed-function text
// material does: the outline colour where the outline covers, the glyph colour
// over it where the glyph covers, alpha the sum of both coverages; then the
// global colour. Without an outline: glyph colour x global colour, alpha by the
// glyph coverage. Without a glyph texture nothing is drawn.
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
// The glyph, outline and global colours.
varying vec4 glyph_tint;
varying vec4 outline_tint;
varying vec4 tint;

void main() {
    if (!glyph_texture_is_valid) discard;
    float glyph = texture2D(glyph_texture, tex_coord).a;
    if (!glyph_outline_texture_is_valid) {
        vec4 color = clamp(tint * glyph_tint, 0.0, 1.0);
        gl_FragColor = vec4(color.rgb, color.a * glyph);
        return;
    }
    float outline = texture2D(glyph_outline_texture, tex_coord).a;
    vec3 rgb = mix(outline_tint.rgb * (1.0 - outline), outline_tint.rgb, outline);
    rgb = mix(rgb, glyph_tint.rgb, glyph);
    gl_FragColor = vec4(rgb, min(outline + glyph, 1.0)) * tint;
}
