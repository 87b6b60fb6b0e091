#pragma once
// The catalogue of the maker's other games: one process-wide model that the
// start-up asks to look for updates and that presents the catalogue's screens,
// modally on phones and in a popover on tablets. The defaults answer as a
// platform without the catalogue service: nothing is fetched and nothing is shown.

#include "framework/ui/geometry.h"

namespace fw::catalogue {

class Library {
public:
    Library() = default;
    virtual ~Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The process's catalogue: the one installed with setShared, else its own.
    static Library& sharedLibrary();
    // Installs `library` (not owned) as the shared one; null restores the process's own.
    static void setShared(Library* library);

    virtual void checkForUpdates() {}
    // `type`: which list the screen opens with (1: every game).
    virtual void presentModally(int /*type*/, bool /*animated*/) {}
    // `arrows`: a mask of ui::ArrowDirection; a zero `size` keeps the popover's own.
    virtual void presentInPopover(const ui::Rect& /*rect*/, unsigned /*arrows*/, const ui::Size& /*size*/,
                                  bool /*animated*/) {}
};

}  // namespace fw::catalogue
