/*
 * Paints an ad layer's visible banners for one ImGui frame, which must already be begun because
 * the draw list and font come from it. drawnRect places a view; drawAdLayer skips views with
 * nothing to show, then fills, outlines and letters the rest in the layer's order, so later views
 * cover earlier ones.
 */
#include "framework/factory/ad_layer_drawing.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace fw::ads {

// Scales about the frame's centre and leaves the translation unscaled: a 320 by 50 frame at (0, 0)
// scaled by 0.5 becomes 160 by 25 at (80, 12.5). A negative scale keeps a positive size.
ui::Rect drawnRect(const AdView& view) {
    const float cx = view.frame.x + view.frame.width / 2 + view.transform.translateX;
    const float cy = view.frame.y + view.frame.height / 2 + view.transform.translateY;
    const float w = view.frame.width * std::fabs(view.transform.scaleX);
    const float h = view.frame.height * std::fabs(view.transform.scaleY);
    return {cx - w / 2, cy - h / 2, w, h};
}

void drawAdLayer(const AdLayer& layer) {
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    ImFont* font = ImGui::GetFont();
    for (const auto& view : layer.views()) {
        const float alpha = std::clamp(view->alpha, 0.0f, 1.0f);
        if (!view->holdsContent || alpha <= 0) continue;
        const ui::Rect r = drawnRect(*view);
        // Written as a negation so that a NaN size is skipped too.
        if (!(r.width > 0 && r.height > 0)) continue;
        const auto byte = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
        const auto a = static_cast<int>(alpha * 255);
        const ImVec2 min(std::floor(r.x), std::floor(r.y)), max(std::floor(r.x + r.width), std::floor(r.y + r.height));
        draw->AddRectFilled(min, max,
                            IM_COL32(byte(view->colour, 16), byte(view->colour, 8), byte(view->colour, 0), a));
        draw->AddRect(min, max, IM_COL32(255, 255, 255, a / 2));
        // Title and line centred, each at most half the strip high.
        const float titleSize = std::min(ImGui::GetFontSize() * 1.2f, r.height * 0.45f);
        const float textSize = std::min(ImGui::GetFontSize(), r.height * 0.35f);
        const float block = titleSize + textSize;
        float y = r.y + (r.height - block) / 2;
        // Text wider than the strip starts left of it, so the clip cuts both ends.
        draw->PushClipRect(min, max, true);
        for (const auto& [text, size] : {std::pair{&view->title, titleSize}, std::pair{&view->text, textSize}}) {
            const float width = font->CalcTextSizeA(size, FLT_MAX, 0, text->c_str()).x;
            draw->AddText(font, size, ImVec2(std::floor(r.x + (r.width - width) / 2), std::floor(y)),
                          IM_COL32(255, 255, 255, a), text->c_str());
            y += size;
        }
        draw->PopClipRect();
    }
}

}  // namespace fw::ads
