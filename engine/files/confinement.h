#pragma once
// Keeps paths that come from data (a manifest's scheme directories, an asset
// database's file names, the files opened below them, the stores' files) inside
// the directory they belong to, whatever ".", "..", "~" expansions or symlinks they
// pass through. Checking a path and then opening it by name would leave a window in
// which a link could be planted; so writers open what was checked by a walk from
// the directory that follows no link at all (openConfinedParent).

#include <string>

namespace engine {

// What a relative path that data names below a directory makes of it, read as
// written, without asking the file system (as a URI's dot segments are removed).
enum class RelativePath {
    Inside,
    // Starts with "/".
    Absolute,
    // A ".." takes back more components than there are before it.
    ClimbsOut,
    HasNulByte,
};
// Drops "." and empty components and lets each ".." take back the component before
// it: "q/../x/../small.png" is "small.png". `normal` gets the result when Inside,
// with a trailing "/" when the path names a directory ("a/", "a/.", "a/b/.."); it is
// empty for the directory itself. Nothing is followed, so no link a component might
// be can lead the result elsewhere.
RelativePath normalizeRelativePath(const std::string& path, std::string& normal);

// The absolute `path` with every symlink, "." and ".." resolved, as the kernel would
// walk it; components that do not exist (yet) are taken as written. Empty for a
// relative path, a symlink loop, or a result longer than the system's path limit.
// Linear in the number of components: the walk keeps the directory it has reached
// open instead of walking each prefix again.
std::string resolvePath(const std::string& path);

// Whether `path`, resolved, is `directory` or lies below it. `directory` must itself
// be resolved (see resolvePath). `resolved`, when given, gets the resolved path.
bool isInsideDirectory(const std::string& directory, const std::string& path, std::string* resolved = nullptr);

// The home a game holds for its whole run (one game per home): `fd`, the folder
// opened once at the start (an O_RDONLY | O_DIRECTORY descriptor, kept to the end of
// the process: its flock is the home's lock), and `home`, its path as given. Every
// walk below `home` (ConfinedParent::openBeneath and openDirectoryBeneath) starts from
// that folder from then on, never from the name: a home moved or replaced during the
// run keeps the game's saves wherever it now lies, and nothing is written at its old
// name (another game's home, say); a home removed is not made again, and every walk
// into it fails (ENOENT), its saves skipped. Each of the two is said once, by `say`,
// in one line naming the home. A later call replaces the folder held (closing it).
void holdHomeFolder(const std::string& home, int fd, void (*say)(const std::string& line));
// The folder held for `home`, or -1 when `home` is not the home held.
int heldHomeFolder(const std::string& home);
// Whether `home` is held and its name still leads to the folder held.
bool heldHomeAtItsName(const std::string& home);
// Whether `path` lies in the home held and that home was removed during the run: a
// save there is skipped, and the home's own line says so for all of them.
bool inRemovedHome(const std::string& path);

// The parent directory of a file inside a confined directory, opened for openat.
class ConfinedParent {
public:
    ConfinedParent() = default;
    ~ConfinedParent();
    ConfinedParent(const ConfinedParent&) = delete;
    ConfinedParent& operator=(const ConfinedParent&) = delete;

    // Resolves `path` (links inside `root` are followed), refuses it unless it lies
    // below `root` (resolved), and opens its parent directory by a walk from `root`
    // that follows no link, so that a link planted since the check fails the walk.
    // With `create`, missing directories are made on the way (only writers ask).
    // False with `why` saying what is wrong.
    bool open(const std::string& root, const std::string& path, bool create, std::string& why);

    // Stricter, for the application's home: `path` lies below `home` (the home as
    // given) as written (no "." or ".."), and no component below the home may be a
    // link, wherever it leads. The home held for the run (holdHomeFolder) is reached
    // through the folder held, never by its name: a home moved during the run is
    // still the one walked into, wherever it lies now, and a home removed fails the
    // walk (ENOENT) and is not made again. A home not held (a tool, a test) is reached
    // as a folder a person names is (openNamedFolder: a link or another user's folder
    // on its way in a shared folder is refused; made with `create`), afresh at each
    // call. The walk below it follows no link, so a link planted at any time fails it
    // (EACCES, `why` naming the link and its target). With `create`, missing
    // directories below the home are made with `mode` (before the umask); an existing
    // one keeps its mode.
    bool openBeneath(const std::string& home, const std::string& path, bool create, unsigned mode, std::string& why);
    // The same for `path` itself, a directory (made when missing, with `create`):
    // directory() is then `path`'s own descriptor and name() is ".".
    bool openDirectoryBeneath(const std::string& home, const std::string& path, bool create, unsigned mode,
                              std::string& why);

    // An O_DIRECTORY descriptor; -1 until open succeeds.
    int directory() const { return m_directory; }
    // Hands the descriptor over to the caller, who closes it.
    int release() {
        const int fd = m_directory;
        m_directory = -1;
        return fd;
    }
    // The file's name in it.
    const std::string& name() const { return m_name; }
    // The whole resolved path.
    const std::string& resolved() const { return m_resolved; }
    // Why open failed, as an errno value: EACCES for a link that leads out (or was put
    // in the way), ENOENT, ENOTDIR, ENAMETOOLONG for a path that cannot be resolved.
    int error() const { return m_error; }

private:
    int m_error = 0;
    int m_directory = -1;
    std::string m_name;
    std::string m_resolved;
};

}  // namespace engine
