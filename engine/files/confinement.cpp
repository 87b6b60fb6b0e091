#include "engine/files/confinement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/files/named_file.h"

namespace engine {

namespace {

// Linux's own limit on symlinks followed in one path walk.
constexpr int kMaxLinks = 40;

// Pushes the components of `path` so that the first comes off the back first.
void pushComponents(std::vector<std::string>& pending, const std::string& path) {
    const size_t before = pending.size();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) pending.emplace_back(path, start, end - start);
        start = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
}

std::string readLinkAt(int directory, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// One descriptor, closed when replaced or dropped.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int openPath(int at, const char* name) { return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

}  // namespace

RelativePath normalizeRelativePath(const std::string& path, std::string& normal) {
    normal.clear();
    if (!path.empty() && path[0] == '/') return RelativePath::Absolute;
    if (path.find('\0') != std::string::npos) return RelativePath::HasNulByte;
    std::vector<std::string_view> kept;
    bool directory = false;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        // What the last component is says whether the path names a directory.
        directory = part.empty() || part == "." || part == "..";
        if (part == "..") {
            if (kept.empty()) return RelativePath::ClimbsOut;
            kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        start = end + 1;
    }
    for (const std::string_view& part : kept) {
        if (!normal.empty()) normal += '/';
        normal += part;
    }
    if (directory && !normal.empty()) normal += '/';
    return RelativePath::Inside;
}

std::string resolvePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::string();
    std::vector<std::string> pending;
    pushComponents(pending, path);
    // Without a trailing "/"; empty stands for the root.
    std::string resolved;
    // The deepest existing directory of `resolved`, kept open so that each step asks
    // the kernel about one component, not the whole prefix again; `beyond` counts the
    // components written after it that do not exist (or are no directory).
    Descriptor at(openPath(AT_FDCWD, "/"));
    if (at.get() < 0) return std::string();
    size_t beyond = 0;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // `resolved` holds no symlink, so its parent is textual.
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            if (beyond > 0) {
                --beyond;
            } else if (int parent = openPath(at.get(), ".."); parent >= 0) {
                at.reset(parent);
            } else {
                return std::string();
            }
            continue;
        }
        if (beyond > 0) {
            resolved += '/';
            resolved += part;
            ++beyond;
            continue;
        }
        struct stat st;
        if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            const std::string target = readLinkAt(at.get(), part);
            if (++links > kMaxLinks || target.empty()) return std::string();
            if (target[0] == '/') {
                resolved.clear();
                at.reset(openPath(AT_FDCWD, "/"));
                if (at.get() < 0) return std::string();
            }
            pushComponents(pending, target);
            continue;
        }
        resolved += '/';
        resolved += part;
        const int next = openPath(at.get(), part.c_str());
        if (next >= 0) {
            at.reset(next);
        } else {
            beyond = 1;
        }
    }
    // No call could name a longer path.
    if (resolved.size() >= PATH_MAX) return std::string();
    return resolved.empty() ? "/" : resolved;
}

bool isInsideDirectory(const std::string& directory, const std::string& path, std::string* resolved) {
    std::string real = resolvePath(path);
    bool inside = false;
    if (!real.empty() && !directory.empty()) {
        if (directory == "/") {
            inside = true;
        } else {
            inside = real.compare(0, directory.size(), directory) == 0 &&
                     (real.size() == directory.size() || real[directory.size()] == '/');
        }
    }
    if (resolved) *resolved = std::move(real);
    return inside;
}

namespace {
// The first link on the way to `path` that leads from inside `root` to outside
// it, and where it leads, for the refusal's line; empty when none is found (a
// ".." that climbs out, say).
std::string linkLeadingOut(const std::string& root, const std::string& path) {
    bool inside = false;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
        std::string target;
        const bool prefixInside = isInsideDirectory(root, prefix, &target);
        struct stat st;
        if (inside && !prefixInside && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return "'" + prefix + "' is a link to '" + target + "'";
        inside = prefixInside;
        if (end == std::string::npos) return std::string();
    }
}
}  // namespace

ConfinedParent::~ConfinedParent() {
    if (m_directory >= 0) ::close(m_directory);
}

bool ConfinedParent::open(const std::string& root, const std::string& path, bool create, std::string& why) {
    if (m_directory >= 0) ::close(m_directory);
    m_directory = -1;
    m_error = 0;
    if (!isInsideDirectory(root, path, &m_resolved)) {
        m_error = m_resolved.empty() ? ENAMETOOLONG : EACCES;
        why = m_resolved.empty() ? "cannot be resolved (a link loop, or longer than the system's limit)"
                                 : "a link leads out of '" + root + "'";
        if (!m_resolved.empty())
            if (std::string link = linkLeadingOut(root, path); !link.empty()) why += ": " + link;
        return false;
    }
    const size_t slash = m_resolved.rfind('/');
    if (m_resolved.size() <= root.size() || slash < root.size()) {
        m_error = EISDIR;
        why = "is the directory '" + root + "' itself";
        return false;
    }
    m_name = m_resolved.substr(slash + 1);
    Descriptor at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int failure = at.get() < 0 ? errno : 0;
    // Each component below the root, as resolved: none of them may be a link now.
    size_t start = root == "/" ? 1 : root.size() + 1;
    while (failure == 0 && start < slash) {
        size_t end = m_resolved.find('/', start);
        if (end == std::string::npos || end > slash) end = slash;
        const std::string part = m_resolved.substr(start, end - start);
        int next = ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && ::mkdirat(at.get(), part.c_str(), 0777) == 0)
            next = ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            failure = errno;
            // A link where a directory was resolved has been put there since.
            struct stat st;
            if ((failure == ELOOP || failure == ENOTDIR) &&
                ::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                failure = ELOOP;
        }
        at.reset(next);
        start = end + 1;
    }
    if (failure != 0) {
        m_error = failure == ELOOP ? EACCES : failure;
        why = failure == ELOOP ? std::string("a link was put in its way")
                               : std::string("cannot be reached (") + std::strerror(failure) + ")";
        return false;
    }
    m_directory = at.release();
    return true;
}

namespace {
// The home held for the run, and which of its changes were said.
struct HeldHome {
    std::mutex mutex;
    std::string home;
    int fd = -1;
    void (*say)(const std::string& line) = nullptr;
    bool saidMoved = false;
    bool saidRemoved = false;
};
// Never destroyed: a save may run during the process's exit.
HeldHome& heldHome() {
    static HeldHome& held = *new HeldHome;
    return held;
}

bool removedFolder(int fd) {
    struct stat st {};
    // A removed directory has no link left; its descriptor still opens, but nothing can be made in it.
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Where the folder `fd` lies now, as the kernel names it; empty when it cannot say.
// The name may lead elsewhere (a file system mounted over it since) or nowhere.
std::string whereNow(int fd) {
    std::string where = readLinkAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd));
    return where.empty() || where[0] != '/' ? std::string() : where;
}

// The whole of a small file of /proc; empty when it cannot be read.
std::string readProcFile(const std::string& path) {
    std::string text;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Whether the mount the folder `fd` lies on is gone from the process's mount table:
// unmounted while in use (`umount -l`), it lives on with no name leading into it
// until nothing holds it. False when it cannot be told.
bool mountDetached(int fd) {
    const std::string info = readProcFile("/proc/self/fdinfo/" + std::to_string(fd));
    const size_t field = info.find("mnt_id:");
    if (field == std::string::npos) return false;
    const std::string id = std::to_string(std::strtoull(info.c_str() + field + 7, nullptr, 10)) + " ";
    const std::string table = readProcFile("/proc/self/mountinfo");
    if (table.empty()) return false;
    // Each line begins with its mount's id.
    for (size_t line = 0; line < table.size();) {
        if (table.compare(line, id.size(), id) == 0) return false;
        const size_t end = table.find('\n', line);
        if (end == std::string::npos) break;
        line = end + 1;
    }
    return true;
}

// What the name `home` leads to now, as a person naming it reaches it; a name past
// the system's bound on a path is walked a name at a time. 0, or why it leads nowhere.
int statNamed(const std::string& home, struct stat& st) {
    if (::stat(home.c_str(), &st) == 0) return 0;
    if (errno != ENAMETOOLONG) return errno;
    std::string why;
    Descriptor named(openNamedFolder(home, false, 0, why));
    if (named.get() < 0) return errno != 0 ? errno : ENOENT;
    return ::fstat(named.get(), &st) == 0 ? 0 : errno;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The line for the held folder `fd` once the name `home` no longer leads to it;
// empty while it does, or while that cannot be told (a folder on the way that the
// player may not search: the folder may well be there still). A path is named only
// when it leads to the folder held.
std::string movedLine(const std::string& home, int fd) {
    struct stat mine {
    }, named{};
    if (::fstat(fd, &mine) != 0) return std::string();
    const int looked = statNamed(home, named);
    if (looked == 0 && sameFile(named, mine)) return std::string();
    const std::string said = "the home directory '" + home + "' ";
    const std::string held = "; the game goes on saving in the folder it has held since the start, ";
    const std::string nothingThere = " and writes nothing at '" + home + "'";
    if (mountDetached(fd))
        return said + "was unmounted during the run" + held +
               "which no name leads to now, so this run's saves will be lost," + nothingThere;
    if (looked != 0 && looked != ENOENT && looked != ENOTDIR && looked != ELOOP) return std::string();
    const std::string now = whereNow(fd);
    struct stat there {};
    if (!now.empty() && statNamed(now, there) == 0 && sameFile(there, mine))
        return said + "was moved during the run" + held + "now at '" + now + "'," + nothingThere;
    // Still at its name in its own file system, which another one now covers.
    if (now == home)
        return said + "was covered during the run by another file system mounted over it" + held +
               "which shows at its name again once that file system is unmounted," + nothingThere;
    return said + "was moved during the run" + held + "wherever it lies now," + nothingThere;
}

// The held folder `fd` of `home`, checked at each walk: false when it was removed.
// A home moved (its name now names another folder, or nothing), covered, unmounted
// or removed is said once.
bool heldHomeReachable(const std::string& home, int fd) {
    std::string line;
    void (*say)(const std::string&) = nullptr;
    const bool removed = removedFolder(fd);
    {
        HeldHome& held = heldHome();
        std::lock_guard<std::mutex> guard(held.mutex);
        say = held.say;
        if (removed && !held.saidRemoved) {
            held.saidRemoved = true;
            line = "the home directory '" + home +
                   "' was removed during the run; it is not made again, and the game's saves are skipped from now on";
        } else if (!removed && !held.saidMoved) {
            line = movedLine(home, fd);
            held.saidMoved = !line.empty();
        }
    }
    if (!line.empty() && say) say(line);
    return !removed;
}

// What to say of the link `part`, met in the open folder `at` as `prefix` below the home.
std::string linkRefusal(const std::string& home, int at, const std::string& part, const std::string& prefix) {
    return "'" + prefix + "' is a link to '" + readLinkAt(at, part) + "'; nothing below '" + home +
           "' is reached through a link";
}

bool walkBeneath(const std::string& home, const std::string& path, bool create, unsigned mode, bool wholePath,
                 int& directory, std::string& name, int& error, std::string& why) {
    directory = -1;
    error = 0;
    if (path.size() <= home.size() + 1 || path.compare(0, home.size(), home) != 0 || path[home.size()] != '/') {
        error = EACCES;
        why = "does not lie below '" + home + "'";
        return false;
    }
    std::vector<std::string> parts;
    for (size_t start = home.size() + 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            error = EACCES;
            why = "holds '" + part + "' below '" + home + "'";
            return false;
        }
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    if (parts.empty()) {
        error = EISDIR;
        why = "is the directory '" + home + "' itself";
        return false;
    }
    if (!wholePath) {
        name = parts.back();
        parts.pop_back();
    } else {
        name = ".";
    }
    Descriptor at;
    if (const int held = heldHomeFolder(home); held >= 0) {
        // The folder held since the start, wherever it lies now: never the name, which
        // may name another folder by now (another game's home), or nothing.
        if (!heldHomeReachable(home, held)) {
            error = ENOENT;
            why = "its home '" + home + "' was removed during the run";
            return false;
        }
        at.reset(::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (at.get() < 0) {
            error = errno;
            why = "its home '" + home + "' cannot be opened (" + std::strerror(error) + ")";
            return false;
        }
    } else {
        // The home as given, walked afresh each time: never by the name it resolved to
        // once, which a link put on its way since would lead elsewhere.
        std::string homeWhy;
        FolderStop stop;
        at.reset(openNamedFolder(home, create, 0777, homeWhy, &stop));
        if (at.get() < 0) {
            error = errno;
            why = "its home '" + home + "' " + namedFolderFailure(stop, homeWhy);
            return false;
        }
    }
    std::string reached = home;
    for (const std::string& part : parts) {
        reached += "/" + part;
        int next = ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && ::mkdirat(at.get(), part.c_str(), mode) == 0)
            next = ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            error = errno;
            struct stat st;
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                error = EACCES;
                why = linkRefusal(home, at.get(), part, reached);
            } else {
                why = "cannot be reached: '" + reached + "' (" + std::strerror(error) + ")";
            }
            return false;
        }
        at.reset(next);
    }
    if (!wholePath) {
        // The last component is the caller's to open with O_NOFOLLOW; a link there is named too.
        struct stat st;
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            error = EACCES;
            why = linkRefusal(home, at.get(), name, reached + "/" + name);
            return false;
        }
    }
    directory = at.release();
    return true;
}
}  // namespace

void holdHomeFolder(const std::string& home, int fd, void (*say)(const std::string& line)) {
    HeldHome& held = heldHome();
    std::lock_guard<std::mutex> guard(held.mutex);
    if (held.fd >= 0 && held.fd != fd) ::close(held.fd);
    held.home = home;
    held.fd = fd;
    held.say = say;
    held.saidMoved = false;
    held.saidRemoved = false;
}

int heldHomeFolder(const std::string& home) {
    HeldHome& held = heldHome();
    std::lock_guard<std::mutex> guard(held.mutex);
    return held.fd >= 0 && held.home == home ? held.fd : -1;
}

bool heldHomeAtItsName(const std::string& home) {
    const int fd = heldHomeFolder(home);
    struct stat mine {
    }, named{};
    return fd >= 0 && ::fstat(fd, &mine) == 0 && mine.st_nlink > 0 && statNamed(home, named) == 0 &&
           sameFile(named, mine);
}

bool inRemovedHome(const std::string& path) {
    int fd = -1;
    {
        HeldHome& held = heldHome();
        std::lock_guard<std::mutex> guard(held.mutex);
        if (held.fd < 0 || held.home.empty() || path.size() <= held.home.size() + 1 ||
            path.compare(0, held.home.size(), held.home) != 0 || path[held.home.size()] != '/')
            return false;
        fd = held.fd;
    }
    return removedFolder(fd);
}

bool ConfinedParent::openBeneath(const std::string& home, const std::string& path, bool create, unsigned mode,
                                 std::string& why) {
    if (m_directory >= 0) ::close(m_directory);
    m_resolved = path;
    return walkBeneath(home, path, create, mode, false, m_directory, m_name, m_error, why);
}

bool ConfinedParent::openDirectoryBeneath(const std::string& home, const std::string& path, bool create, unsigned mode,
                                          std::string& why) {
    if (m_directory >= 0) ::close(m_directory);
    m_resolved = path;
    return walkBeneath(home, path, create, mode, true, m_directory, m_name, m_error, why);
}

}  // namespace engine
