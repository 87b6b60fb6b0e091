#pragma once
// The check for a newer version of the application in the store. The start-up
// runs it from the third launch on; there is no store to ask yet, so it does
// nothing.

namespace fw {

class VersionChecker {
public:
    void check() {}
};

}  // namespace fw
