// Glyph and outline coverage combined as the four-unit fixed-function text
// material does: the outline colour where the outline covers, the glyph colour
// over it where the glyph covers, alpha the sum of both coverages; then the
// global colour. Without an outline: glyph colour x global colour, alpha by the
// glyph coverage. Without a glyph texture nothing is drawn.
precision mediump float;
uniform sampler2D glyph_texture;
uniform bool glyph_texture_is_valid;
uniform sampler2D glyph_outline_texture;
uniform bool glyph_outline_texture_is_valid;
uniform vec4 glyph_color;
uniform vec4 outline_color;
uniform vec4 global_color;
varying vec2 tex_coord;

void main() {
    if (!glyph_texture_is_valid) discard;
    float glyph = texture2D(glyph_texture, tex_coord).a;
    if (!glyph_outline_texture_is_valid) {
        vec4 color = clamp(global_color * glyph_color, 0.0, 1.0);
        gl_FragColor = vec4(color.rgb, color.a * glyph);
        return;
    }
    float outline = texture2D(glyph_outline_texture, tex_coord).a;
    vec3 rgb = mix(outline_color.rgb * (1.0 - outline), outline_color.rgb, outline);
    rgb = mix(rgb, glyph_color.rgb, glyph);
    gl_FragColor = vec4(rgb, min(outline + glyph, 1.0)) * global_color;
}
