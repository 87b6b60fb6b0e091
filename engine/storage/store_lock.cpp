#include "engine/storage/store_lock.h"

#include "engine/storage/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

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
