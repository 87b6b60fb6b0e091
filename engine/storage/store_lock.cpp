#include "engine/storage/store_lock.h"

#include "engine/storage/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/os/directories.h"

namespace engine::storage {
namespace {

std::mutex s_mutex;
struct Held {
    int count = 0;
    int fd = -1;
};
// Lock files this process holds: how many StoreLocks hold each, and the descriptor
// whose close releases it.
std::map<std::string, Held>& heldLocks() {
    static std::map<std::string, Held> held;
    return held;
}

}  // namespace

std::optional<FileVersion> fileVersion(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                       static_cast<int64_t>(st.st_size)};
}

std::string holdHomeDirectory(std::string& notice) {
    notice.clear();
    // Held by this process already (a second call): the descriptor stays open to the end.
    static int s_lock = -1;
    static std::string s_lockedHome;
    const std::string& home = platform::homeDirectory();
    if (s_lock >= 0 && s_lockedHome == home) return std::string();
    const std::string named = "the home directory '" + home + "'";
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (ec) return named + " cannot be made (" + ec.message() + ")";
    // A full home plays: what it cannot save, each store says in its own line.
    const int probed = probeWrite(home);
    if (probed == EROFS) return named + " is read-only";
    const auto full = [&](int error) {
        if (notice.empty())
            notice = named + " is full (" + std::strerror(error) +
                     "); the game plays, and each save says why it fails until there is room";
    };
    if (probed == ENOSPC || probed == EDQUOT)
        full(probed);
    else if (probed != 0)
        return named + " cannot be written (" + std::strerror(probed) + ")";
    const std::string path = home + "/" + kHomeLockFile;
    std::string why;
    const int fd = openInPlaceFile(path, O_RDWR | O_CREAT, 0600, why);
    if (fd < 0) {
        if (errno == EROFS) return named + " is read-only";
        return named + " cannot be locked: " + why;
    }
    // A record lock, whose holder the kernel names to the process it refuses.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
        ::close(fd);
        if (error == EACCES || error == EAGAIN)
            return named + " is in use by process " + (known ? std::to_string(holder.l_pid) : "(unknown)") +
                   "; one game runs on a home at a time";
        return named + " cannot be locked: '" + path + "' (" + std::strerror(error) + ")";
    }
    // The holder's id in the file, for whoever looks; on a full home it may stay empty.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT) {
            full(error);
        } else {
            ::close(fd);
            return named + " cannot be locked: '" + path + "' cannot be written (" + std::strerror(error) + ")";
        }
    }
    if (s_lock >= 0) ::close(s_lock);
    s_lock = fd;
    s_lockedHome = home;
    return std::string();
}

StoreLock::StoreLock(const std::string& storePath) : m_path(storePath + ".lock") {
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        auto found = heldLocks().find(m_path);
        if (found != heldLocks().end()) {
            ++found->second.count;
            m_held = true;
            return;
        }
    }
    // A store reached through a link under the home is refused whole: its lock file is not made there either.
    ConfinedParent parent;
    std::string why;
    if (!openStoreParent(parent, m_path, false, why)) return;
    int fd;
    do {
        fd = ::openat(parent.directory(), parent.name().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    // Blocks while the other process saves; its saves are short.
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return;
    }
    std::lock_guard<std::mutex> guard(s_mutex);
    heldLocks()[m_path] = Held{1, fd};
    m_held = true;
}

StoreLock::~StoreLock() {
    if (!m_held) return;
    std::lock_guard<std::mutex> guard(s_mutex);
    auto found = heldLocks().find(m_path);
    if (found == heldLocks().end() || --found->second.count > 0) return;
    // Closing the descriptor releases the flock.
    ::close(found->second.fd);
    heldLocks().erase(found);
}

}  // namespace engine::storage
