#pragma once
// The catalogue of the maker's other games. The start-up asks it to look for
// updates once the engine is running; there is no catalogue service yet, so it
// does nothing.

namespace fw::catalogue {

class Library {
public:
    static Library& sharedLibrary() {
        static Library library;
        return library;
    }
    void checkForUpdates() {}
};

}  // namespace fw::catalogue
