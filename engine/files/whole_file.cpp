#include "engine/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine {
namespace {

std::string bytes(size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

template <class Out>
bool readBounded(int fd, const std::string& path, size_t limit, Out& out, std::string& error) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        error = path + ": " + bytes(static_cast<size_t>(st.st_size)) + ", over the limit of " + bytes(limit);
        return false;
    }
    // One byte past the limit tells a file that grew beyond it from one that ends there.
    const size_t want = limit == SIZE_MAX ? limit : limit + 1;
    out.resize(std::min<size_t>(want, st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096));
    size_t have = 0;
    while (true) {
        if (have == out.size()) {
            if (out.size() >= want) break;
            out.resize(std::min(want, out.size() * 2));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have > limit) {
        out.clear();
        error = path + ": over the limit of " + bytes(limit);
        return false;
    }
    out.resize(have);
    return true;
}

template <class Out>
bool readPath(const std::string& path, size_t limit, Out& out, std::string& error) {
    out.clear();
    std::string why;
    const int fd = openRegularFile(path, O_RDONLY, &why);
    if (fd < 0) {
        error = path + ": " + why;
        return false;
    }
    return readBounded(fd, path, limit, out, error);
}

// Keeps `fd` when it is a regular file, made blocking again; else closes it.
int keepRegular(int fd, std::string* why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd);
        if (why) *why = directory ? "is a directory" : "is not a regular file";
        errno = directory ? EISDIR : EINVAL;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::string openFailure(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == ELOOP) return "is a link";
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

}  // namespace

int openRegularFile(const std::string& path, int flags, std::string* why) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        if (why) *why = "cannot be read (not a file name)";
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (why) *why = openFailure(errno);
        return -1;
    }
    return keepRegular(fd, why);
}

int openRegularFileAt(int directory, const std::string& name, int flags, std::string* why) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        if (why) *why = "cannot be read (not a file name)";
        return -1;
    }
    const int fd = ::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int error = errno;
        if (why) *why = openFailure(error);
        errno = error;
        return -1;
    }
    return keepRegular(fd, why);
}

bool readWholeFile(const std::string& path, size_t limit, std::string& out, std::string& error) {
    return readPath(path, limit, out, error);
}

bool readWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error) {
    return readPath(path, limit, out, error);
}

bool readWholeFile(int fd, const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error) {
    return readBounded(fd, path, limit, out, error);
}

}  // namespace engine
