#pragma once
// Screen geometry of the services' screens, in points with the origin at the top
// left and y downward, as the platform's views measure it.

namespace fw::ui {

struct Size {
    float width = 0;
    float height = 0;
    bool isZero() const { return width == 0 && height == 0; }
    bool operator==(const Size&) const = default;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;
};

// The sides a popover's arrow may point from (a mask); kArrowAny allows all four.
enum ArrowDirection : unsigned {
    kArrowUp = 1,
    kArrowDown = 2,
    kArrowLeft = 4,
    kArrowRight = 8,
    kArrowAny = 15,
};

// How a covering page may turn: 0 portrait only, 1 landscape only, 2 any.
enum Orientation : int {
    kOrientationPortrait = 0,
    kOrientationLandscape = 1,
    kOrientationAny = 2,
};

}  // namespace fw::ui
