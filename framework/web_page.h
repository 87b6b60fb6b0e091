#pragma once
// One web page shown inside the application (the privacy policy), presented
// modally over the game or in a popover on a tablet. A page is made for each
// showing and keeps itself alive until it is closed. The defaults answer as a
// platform without in-app pages: nothing is shown.

#include <string>

#include "framework/ui/geometry.h"

namespace fw {

class WebPage {
public:
    WebPage() = default;
    virtual ~WebPage() = default;
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // `orientation`: a ui::Orientation.
    virtual void presentModally(int /*orientation*/, const std::string& /*url*/, bool /*animated*/) {}
    // `arrows`: a mask of ui::ArrowDirection; a zero `size` keeps the popover's own.
    virtual void presentInPopover(const ui::Rect& /*rect*/, unsigned /*arrows*/, const ui::Size& /*size*/,
                                  const std::string& /*url*/, bool /*animated*/) {}
};

}  // namespace fw
