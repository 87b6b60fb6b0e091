/*
 * Builds and scales label formats, cleaning numbers as they are stored. Setters of the shadow,
 * fill and outline also switch that feature on, and scaledCopy reads the shadow and outline
 * switches to decide which sizes to multiply. The fields are public, so a value written directly
 * skips these checks.
 */
#include "engine/text/text_format.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
}  // namespace

TextFormat TextFormat::fromFont(const URI& uri, float textSize, const Color<float>& textColor) {
    TextFormat f;
    f.font = uri;
    f.text_color = textColor;
    f.setTextSize(textSize);
    return f;
}

TextFormat TextFormat::scaledCopy(const TextFormat& format, float scale) {
    TextFormat f = format;
    // Multiplies the field directly instead of calling setTextSize, whose floor would distort
    // small scales: 14 at 0.25 gives 3.5, not 5.
    f.text_size *= scale;
    f.extra_text_spacing *= scale;
    if (f.hasShadow) {
        f.shadow_offset = f.shadow_offset * scale;
        f.shadow_blur_amount *= scale;
    }
    if (f.hasOutline) f.outline_size *= scale;
    // A width of 0 or less means no limit and is left alone.
    if (f.width_constraint > 0) f.width_constraint *= scale;
    return f;
}

// The fallback is applied before the floor: NaN becomes 14, while 3 becomes 5.
void TextFormat::setTextSize(float size) { text_size = std::max(kMinTextSize, finiteOr(size, 14.0f)); }

void TextFormat::setExtraTextSpacing(float spacing) { extra_text_spacing = finiteOr(spacing, 0); }

void TextFormat::setWidthConstraint(float width) { width_constraint = finiteOr(width, 0); }

void TextFormat::setShadowColor(const Color<float>& color) {
    shadow_color = color;
    hasShadow = true;
}

void TextFormat::setShadowOffset(const Vector2<float>& offset) {
    shadow_offset = {finiteOr(offset.x, 0), finiteOr(offset.y, 0)};
    hasShadow = true;
}

void TextFormat::setShadowBlurAmount(float blur) {
    shadow_blur_amount = std::max(0.0f, finiteOr(blur, 5.0f));
    hasShadow = true;
}

void TextFormat::setFillColor(const Color<float>& color) {
    fill_color = color;
    hasFill = true;
}

void TextFormat::setOutlineColor(const Color<float>& color) {
    outline_color = color;
    hasOutline = true;
}

void TextFormat::setOutlineSize(float size) {
    outline_size = std::max(0.0f, finiteOr(size, 1.0f));
    hasOutline = true;
}

}  // namespace engine
