/*
 * Opens or makes a directory through the store's directory walk, then strips group and other
 * permissions through the same descriptor.
 */
#include "framework/secure/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/storage/file_io.h"

namespace fw {

PrivateDirectory preparePrivateDirectory(const std::string& directory, bool create) {
    PrivateDirectory result;
    std::string why;
    const int fd = engine::storage::openStoreDirectory(directory, create, why, 0700);
    if (fd < 0) {
        if (create || errno != ENOENT) result.why = why.empty() ? std::strerror(errno) : why;
        return result;
    }
    // Set before the mode check: a failed fstat or fchmod still leaves the folder ready, with
    // tightened false.
    result.ready = true;
    struct stat st;
    // Mode 0755 has 055 under the mask, so it becomes 0700; 0500 is left alone.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::fchmod(fd, st.st_mode & 0700) == 0)
        result.tightened = true;
    ::close(fd);
    return result;
}

}  // namespace fw
