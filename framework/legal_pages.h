#pragma once
// The application's legal information: the licence texts of a list of products,
// in a page presented modally over the game, or in a popover anchored at a
// rectangle of the game's view on a tablet. A page is made for each showing and
// keeps itself alive until it is closed. The defaults answer as a platform without
// the pages: nothing is shown.

#include <string>
#include <vector>

#include "framework/ui/geometry.h"

namespace fw {

class LegalPages {
public:
    LegalPages() = default;
    virtual ~LegalPages() = default;
    LegalPages(const LegalPages&) = delete;
    LegalPages& operator=(const LegalPages&) = delete;

    // `orientation`: a ui::Orientation.
    virtual void presentModally(int /*orientation*/, const std::vector<std::string>& /*products*/,
                                bool /*animated*/) {}
    // `arrows`: a mask of ui::ArrowDirection; a zero `size` keeps the popover's own.
    virtual void presentInPopover(const ui::Rect& /*rect*/, unsigned /*arrows*/, const ui::Size& /*size*/,
                                  const std::vector<std::string>& /*products*/, bool /*animated*/) {}
};

}  // namespace fw
