#include "engine/storage/store_lock.h"

#include "engine/storage/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "engine/files/named_file.h"
#include "engine/foundation/log.h"
#include "engine/foundation/waiting.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace engine::storage {
namespace {

std::mutex s_mutex;
struct Held {
    int count = 0;
    int fd = -1;
};
// Locks this process holds: how many StoreLocks hold each, and the descriptor whose
// close releases it. Keyed by the lock file's path, or by a folder's path and "/".
std::map<std::string, Held>& heldLocks() {
    static std::map<std::string, Held> held;
    return held;
}
// Said during the run of the home held (moved, removed), as the program's own line.
void sayOfHome(const std::string& line) {
    platform::systemLog((std::string(program_invocation_short_name) + ": " + line).c_str());
}

// What a refusal of the home adds: the way to play anyway.
constexpr const char* kHomeHint = "; give a directory with --home-dir=DIR";

// Lock files already named in a line: each is said once a run, not at every save.
bool firstTimeNamed(const std::string& path) {
    static std::set<std::string> named;
    return named.insert(path).second;
}

// Takes the lock on fd, waiting for another process that holds it as long as it
// does: a line names the file first, so that a run that stalls here says why.
int waitForLock(int fd, const std::string& named) {
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0 || errno != EWOULDBLOCK) return locked;
    platform::systemLog(("StoreLock: '" + named + "' is held by another process; waiting for it").c_str());
    const Waiting waiting("a store's lock that another process holds");
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked;
}

// The id kHomeLockFile names, when it is the holder's own file and that process lives.
std::string holderOf(const std::string& home) {
    std::string why;
    const int fd = openInPlaceFile(home + "/" + kHomeLockFile, O_RDONLY, 0, why);
    if (fd < 0) return {};
    // Bounded: an id and a line end; anything longer is not what a holder writes.
    char text[24];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 2 || n == static_cast<ssize_t>(sizeof text) || text[n - 1] != '\n') return {};
    long long pid = 0;
    for (ssize_t i = 0; i + 1 < n; ++i) {
        if (text[i] < '0' || text[i] > '9' || pid > INT_MAX / 10) return {};
        pid = pid * 10 + (text[i] - '0');
    }
    // A holder that could not write its id leaves an earlier one: never named when that process is gone.
    if (pid <= 0 || pid > INT_MAX || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return {};
    return std::to_string(pid);
}

}  // namespace

std::optional<FileVersion> fileVersion(const std::string& path) {
    // Looked at as the store's reads reach it: under the home by the walk, whatever
    // the length of the whole path, and never through a link.
    ConfinedParent parent;
    std::string why;
    struct stat st;
    if (!openStoreParent(parent, path, false, why) ||
        ::fstatat(parent.directory(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                       static_cast<int64_t>(st.st_size)};
}

std::string holdHomeDirectory(std::vector<std::string>& notices) {
    notices.clear();
    const std::string& home = platform::homeDirectory();
    // Held by this process already (a second call) and still at its name: the
    // descriptor stays open to the end.
    if (heldHomeAtItsName(home)) return std::string();
    const std::string named = "the home directory '" + home + "'";
    // Found and made as any folder a person names: in a shared folder such as /tmp,
    // another user's link or folder on the way is refused, so no home is made where
    // it leads or in what they may move at any time. This is the only time the home
    // is made: from here on every store reaches it through the folder held.
    // The lock is on the home itself, before anything is read or written there: a
    // full home, or anything at kHomeLockFile, cannot keep a game from holding it.
    std::string why;
    FolderStop stop;
    const int fd = openNamedFolder(home, true, 0777, why, &stop);
    if (fd < 0) return named + " " + namedFolderFailure(stop, why) + kHomeHint;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            const std::string holder = holderOf(home);
            return named + " is in use by " + (holder.empty() ? "another process" : "process " + holder) +
                   "; one game runs on a home at a time";
        }
        return named + " cannot be locked (" + std::strerror(error) + ")" + kHomeHint;
    }
    // A full home plays: what it cannot save, each store says in its own line.
    const int probed = probeWrite(fd);
    if (probed == EROFS || (probed != 0 && probed != ENOSPC && probed != EDQUOT)) {
        ::close(fd);
        return named +
               (probed == EROFS ? std::string(" is read-only")
                                : " cannot be written (" + std::string(std::strerror(probed)) + ")") +
               kHomeHint;
    }
    // Held from here on: the id below is written in it, as every store's file is.
    holdHomeFolder(home, fd, &sayOfHome);
    bool full = false;
    const auto isFull = [&](int error) {
        if (full) return;
        full = true;
        notices.push_back(named + " is full (" + std::strerror(error) +
                          "); the game plays, and each save says why it fails until there is room");
    };
    if (probed != 0) isFull(probed);
    // This process's id, for the line that refuses a second game; only ever in the
    // player's own regular file of one link, and nowhere when there is none.
    const std::string path = home + "/" + kHomeLockFile;
    const std::string notWritten = "; the game plays, and a second game on this home cannot name this one";
    const int idFile = openInPlaceFile(path, O_RDWR | O_CREAT, 0600, why);
    if (idFile < 0) {
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT)
            isFull(error);
        else
            notices.push_back(why + notWritten);
    } else {
        const std::string pid = std::to_string(::getpid()) + "\n";
        ssize_t n;
        do {
            n = ::pwrite(idFile, pid.data(), pid.size(), 0);
        } while (n < 0 && errno == EINTR);
        const int error = n == static_cast<ssize_t>(pid.size()) ? 0 : n < 0 ? errno : ENOSPC;
        if (error != 0 || ::ftruncate(idFile, static_cast<off_t>(pid.size())) != 0) {
            // No earlier id may stay to be taken for this process's.
            if (::ftruncate(idFile, 0) != 0) {
            }
            if (error == ENOSPC || error == EDQUOT)
                isFull(error);
            else
                notices.push_back("'" + path + "' cannot be written (" + std::strerror(error != 0 ? error : errno) +
                                  ")" + notWritten);
        }
        ::close(idFile);
    }
    return std::string();
}

StoreLock::StoreLock(const std::string& storePath) : m_key(storePath + ".lock") {
    const std::string path = m_key;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        auto found = heldLocks().find(m_key);
        if (found != heldLocks().end()) {
            ++found->second.count;
            m_held = true;
            return;
        }
    }
    std::string why;
    int fd = openInPlaceFile(path, O_RDWR | O_CREAT, 0600, why);
    if (fd < 0) {
        const int error = errno;
        // Not made (no folder yet, a read-only or full one): the save cannot be made either.
        if (error == ENOENT || error == EROFS || error == ENOSPC || error == EDQUOT) return;
        // A store reached through a link under the home is refused whole: its folder is
        // not locked either, and its save is refused by the same walk.
        std::string folderWhy;
        const std::string folder = getDirectoryName(path);
        fd = openStoreDirectory(folder, false, folderWhy);
        if (fd < 0) return;
        // Something else at the lock's name (a link, a hard link, a FIFO, a device,
        // another user's file) is left as it is; the folder is locked in its place.
        const auto named = [&] {
            if (firstTimeNamed(path))
                dbg::printStorage("StoreLock: %s; the store is locked through its folder '%s' instead", why.c_str(),
                                  folder.c_str());
        };
        m_key = folder + "/";
        {
            std::lock_guard<std::mutex> guard(s_mutex);
            auto found = heldLocks().find(m_key);
            struct stat st {
            }, home{};
            // Already held: by another store of this folder, or as the home itself.
            const int held = heldHomeFolder(platform::homeDirectory());
            const bool isHome = held >= 0 && ::fstat(fd, &st) == 0 && ::fstat(held, &home) == 0 &&
                                st.st_dev == home.st_dev && st.st_ino == home.st_ino;
            if (found != heldLocks().end() || isHome) {
                ::close(fd);
                if (found != heldLocks().end())
                    ++found->second.count;
                else
                    heldLocks()[m_key] = Held{1, -1};
                m_held = true;
                named();
                return;
            }
        }
        int locked = 0;
#if ENGINE_TESTING
        if (const int injected = testing::injectedError(testing::SavePoint::FolderLock)) {
            locked = -1;
            errno = injected;
        }
#endif
        if (locked == 0) locked = waitForLock(fd, folder);
        if (locked != 0) {
            m_refusal = why + ", and its folder cannot be locked instead (" + std::strerror(errno) + ")";
            ::close(fd);
            return;
        }
        std::lock_guard<std::mutex> guard(s_mutex);
        heldLocks()[m_key] = Held{1, fd};
        m_held = true;
        named();
        return;
    }
    // Held by another process (a tool reading the home; the store's own saves are
    // short): waited for, however long, since a store writes only under its lock.
    const int locked = waitForLock(fd, path);
    if (locked != 0) {
        ::close(fd);
        return;
    }
    std::lock_guard<std::mutex> guard(s_mutex);
    heldLocks()[m_key] = Held{1, fd};
    m_held = true;
}

StoreLock::~StoreLock() {
    if (!m_held) return;
    std::lock_guard<std::mutex> guard(s_mutex);
    auto found = heldLocks().find(m_key);
    if (found == heldLocks().end() || --found->second.count > 0) return;
    // Closing the descriptor releases the flock.
    if (found->second.fd >= 0) ::close(found->second.fd);
    heldLocks().erase(found);
}

}  // namespace engine::storage
