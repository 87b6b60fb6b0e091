#pragma once
// The style record of labels: font, colours, size, and the optional shadow,
// background fill, outline and width limit. A plain value, copied whole.

#include "engine/foundation/math.h"
#include "engine/foundation/uri.h"

namespace engine {

struct TextFormat {
    URI font{"font://HelveticaNeue"};
    Color<float> text_color{0, 0, 0, 1};
    float text_size = 14.0f;
    float extra_text_spacing = 0;
    bool hasShadow = false;
    Color<float> shadow_color;
    Vector2<float> shadow_offset;
    float shadow_blur_amount = 5.0f;
    bool hasFill = false;
    Color<float> fill_color;
    bool hasOutline = false;
    float outline_size = 1.0f;
    Color<float> outline_color;
    float width_constraint = 0;

    static constexpr float kMinTextSize = 5.0f;

    // `text_size` raised to 5.0; everything else at its default.
    static TextFormat fromFont(const URI& font, float textSize, const Color<float>& textColor);
    // Sizes multiplied by `scale` (shadow and outline sizes only when switched on, the
    // width constraint only when set); the scaled text size is not floored.
    static TextFormat scaledCopy(const TextFormat& format, float scale);

    // Non-finite numbers (from scripts) count as the field's default, so none reaches
    // an image size; blur and outline sizes below 0 count as 0.
    void setFont(const URI& uri) { font = uri; }
    void setTextColor(const Color<float>& color) { text_color = color; }
    void setTextSize(float size);
    void setExtraTextSpacing(float spacing);
    void setWidthConstraint(float width);
    void setShadowColor(const Color<float>& color);
    void setShadowOffset(const Vector2<float>& offset);
    void setShadowBlurAmount(float blur);
    void setFillColor(const Color<float>& color);
    void setOutlineColor(const Color<float>& color);
    void setOutlineSize(float size);
    void removeShadow() { hasShadow = false; }
    bool hasWidthConstraint() const { return width_constraint > 0; }
};

}  // namespace engine
