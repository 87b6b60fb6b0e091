#pragma once
// Draws the ad layer's banners that hold an ad with ImGui, on the background draw
// list of the current frame (the presenter's backdrop): a strip in the banner's
// colour at its frame, opacity and transform, the title above its line of text.
#include "framework/ads/ad_layer.h"

namespace fw::ads {

// The rectangle a view is drawn at: its frame under its transform.
ui::Rect drawnRect(const AdView& view);
void drawAdLayer(const AdLayer& layer);

}  // namespace fw::ads
