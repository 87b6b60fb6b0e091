/*
 * Keeps shared ad views in drawing order, together with a pointer from each view back to its
 * layer. Adding and removing change both sides, so a view sits in one layer at most.
 */
#include "framework/ads/ad_layer.h"

#include <algorithm>

namespace fw::ads {

AdView::~AdView() = default;

void AdView::setCenter(float x, float y) {
    frame.x = x - frame.width / 2;
    frame.y = y - frame.height / 2;
}

void AdView::removeFromLayer() {
    if (m_layer) m_layer->remove(*this);
}

AdLayer::~AdLayer() {
    // Views can outlive the layer through other shared references, and removeFromLayer would
    // otherwise call a destroyed layer.
    for (auto& view : m_views) view->m_layer = nullptr;
}

void AdLayer::add(std::shared_ptr<AdView> view) {
    if (!view) return;
    // For a view already in this layer, this moves it to the top instead of listing it twice.
    if (view->m_layer) view->m_layer->remove(*view);
    view->m_layer = this;
    m_views.push_back(std::move(view));
}

void AdLayer::remove(AdView& view) {
    if (view.m_layer != this) return;
    view.m_layer = nullptr;
    // The last reference may be this one: erase after the flag is cleared.
    auto it = std::find_if(m_views.begin(), m_views.end(), [&view](const auto& v) { return v.get() == &view; });
    if (it != m_views.end()) {
        // Keeps the view alive until the erase is done, even when the layer held its last
        // reference.
        std::shared_ptr<AdView> keep = std::move(*it);
        m_views.erase(it);
    }
}

}  // namespace fw::ads
