#pragma once
// A folder that holds what the player alone may read (the keychain's, the local
// store's): made 0700, and one an earlier version made under the umask (0755) made
// the player's alone as soon as it is used, so that the copies kept in it (a
// damaged file kept aside, left 0644 by that version) are not readable by others
// until a save replaces them.

#include <string>

namespace fw {

struct PrivateDirectory {
    // The folder is there (made or found) and reached by the walk that refuses links
    // under the home; else `why` says what is wrong.
    bool ready = false;
    // Its mode was changed: group or other bits taken away.
    bool tightened = false;
    std::string why;
};

// Only the player's own folder has its mode changed, and only the folder the walk
// reached, never what a link leads to. With `create` false a missing folder is not
// made (ready false, `why` empty).
PrivateDirectory preparePrivateDirectory(const std::string& directory, bool create);

}  // namespace fw
