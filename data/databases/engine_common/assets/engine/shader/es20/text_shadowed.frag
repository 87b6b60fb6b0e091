// The shadow: the shadow colour x global colour, covering glyph and outline. A
// shadow colour of alpha 0 draws nothing, as does a missing glyph texture.
precision mediump float;
uniform sampler2D glyph_texture;
uniform bool glyph_texture_is_valid;
uniform sampler2D glyph_outline_texture;
uniform bool glyph_outline_texture_is_valid;
uniform vec4 shadow_color;
uniform vec4 global_color;
varying vec2 tex_coord;

void main() {
    if (shadow_color.a == 0.0 || !glyph_texture_is_valid) discard;
    float coverage = texture2D(glyph_texture, tex_coord).a;
    if (glyph_outline_texture_is_valid) coverage = min(coverage + texture2D(glyph_outline_texture, tex_coord).a, 1.0);
    vec4 color = clamp(global_color * shadow_color, 0.0, 1.0);
    gl_FragColor = vec4(color.rgb, color.a * coverage);
}
