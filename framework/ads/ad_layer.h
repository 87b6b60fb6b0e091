#pragma once
// The ad layer: where banners sit over the game, in points of the screen (origin
// at the top left, y down). It stands in for the banner views of the window's view
// tree: each view has a frame, an opacity, a transform (a scale followed by a
// translation, about the frame's centre: a point p from the centre is drawn at
// p x scale + translation), its autoresizing margins and whether an
// ad is drawn in it. The ad add-on fades views and walks the layer for banners; the
// presenter draws it over the game. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/geometry.h"

namespace fw::ads {

class AdLayer;

// Which margins stretch when the parent's size changes.
enum Autoresizing : unsigned {
    kFlexibleLeftMargin = 1,
    kFlexibleRightMargin = 2,
    kFlexibleTopMargin = 4,
    kFlexibleBottomMargin = 8,
};

struct AdTransform {
    float scaleX = 1;
    float scaleY = 1;
    float translateX = 0;
    float translateY = 0;
    bool operator==(const AdTransform&) const = default;
};

class AdView {
public:
    AdView() = default;
    AdView(const AdView&) = delete;
    AdView& operator=(const AdView&) = delete;
    ~AdView();

    ui::Rect frame;
    float alpha = 1;
    AdTransform transform;
    unsigned autoresizing = 0;
    // An ad is drawn in it (the platform's view holds a subview).
    bool holdsContent = false;
    // What a house banner shows: the card's title over a line of text.
    std::string title;
    std::string text;
    // Its background, 0xRRGGBB.
    uint32_t colour = 0x303030;

    // The view's centre, moved keeping its size.
    void setCenter(float x, float y);
    bool isInLayer() const { return m_layer != nullptr; }
    AdLayer* layer() const { return m_layer; }
    void removeFromLayer();

private:
    friend class AdLayer;
    AdLayer* m_layer = nullptr;
};

class AdLayer {
public:
    explicit AdLayer(ui::Size size = {}) : m_size(size) {}
    ~AdLayer();
    AdLayer(const AdLayer&) = delete;
    AdLayer& operator=(const AdLayer&) = delete;

    // The parent's size in points.
    ui::Size size() const { return m_size; }
    void setSize(ui::Size size) { m_size = size; }

    // On top of the others; a view in another layer leaves it first.
    void add(std::shared_ptr<AdView> view);
    void remove(AdView& view);
    // Bottom first.
    const std::vector<std::shared_ptr<AdView>>& views() const { return m_views; }

private:
    ui::Size m_size;
    std::vector<std::shared_ptr<AdView>> m_views;
};

}  // namespace fw::ads
