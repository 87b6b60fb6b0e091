#pragma once
// An advisory lock (flock) on "<store file>.lock" beside a store file, held by a
// store across its load-modify-save: two processes on one home then take turns,
// the second loads what the first saved, and neither update is lost. Atomic
// saves keep readers whole without it; the lock only orders the writers. One that
// another process holds is waited for however long it is held (a store writes only
// under its lock), with a line naming the lock file.
//
// Nested locks of one file in one process count up instead of blocking (a flock
// taken twice through two descriptors would wait on itself). The stores are used
// from one thread each, so the count is not an exclusion between threads. The lock
// file is opened where it lies, so it is only ever the player's own regular file of
// one link (a hard link would lock the file it shares its bytes with, a device would
// be opened): anything else at its name is named in a line and the store is locked
// through its folder instead. Where the lock file cannot be made (a read-only or full
// folder, none yet), the store goes on unlocked: its save cannot be made either and
// says why. The home's own lock, one game per home, is held here too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine::storage {

// What tells one saved version of a store file from the next: an atomic save makes
// a new file each time. A store compares it under its lock to learn whether another
// process saved since it last read or wrote the file.
struct FileVersion {
    uint64_t device = 0, inode = 0;
    int64_t modified = 0, size = -1;
    bool operator==(const FileVersion&) const = default;
};
// None when there is no file (or no way to it that a store's read would take).
std::optional<FileVersion> fileVersion(const std::string& path);

// The file at the top of the home that names the process playing on it, for the
// line that refuses a second game; no store reads it, and it is no lock.
constexpr const char* kHomeLockFile = "home.lock";

// Finds the home as engine::openNamedFolder finds a folder a person names (another
// user's link or folder in a shared folder on its way is refused) and makes what is missing of
// it, takes the home's lock for the rest of the process (one game per home, so that
// two processes never write the same stores from their own memory) and checks that
// it can be written (a real write, so a read-only mount is found). The lock is the kernel's on the home directory
// itself, so it needs no file in a full home, and a killed holder leaves nothing held. The folder stays open to the
// end of the process, and every store reaches the home through it from then on (engine::holdHomeFolder): the home is
// made here only, never again during the run. Empty when held; else what is wrong, naming the home (when another
// process holds it, that process's id as its kHomeLockFile says, or "another process"), followed, where another folder
// is the way to play, by "; give a directory with --home-dir=DIR". A full home is held: `notices` then says so, and
// each save of the run says why it fails in its own words; a kHomeLockFile that is not the player's own regular file
// of one link is left as it is, and `notices` names it. A second call holds the home again only when the folder held
// is no longer at its name.
std::string holdHomeDirectory(std::vector<std::string>& notices);

class StoreLock {
public:
    explicit StoreLock(const std::string& storePath);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return m_held; }
    // Why the store may not save under this lock: its lock file is not the player's
    // own and its folder could not be locked instead. Empty when held, and when the
    // lock file could not be made (the save then fails in its own words).
    const std::string& refusal() const { return m_refusal; }

private:
    // The lock's key among those this process holds: the lock file, or its folder.
    std::string m_key;
    bool m_held = false;
    std::string m_refusal;
};

}  // namespace engine::storage
