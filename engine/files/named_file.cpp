#include "engine/files/named_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace engine {
namespace {

bool namesAFolder(const std::string& path) { return path.empty() || !std::filesystem::path(path).has_filename(); }

// What is wrong with the folder a new file at `path` would go in, if anything is;
// `folder` gets that folder, past the links at the path's end.
std::string folderProblem(const std::string& path, std::string& folder) {
    int linkError = 0;
    const std::string target = followLinks(path, linkError);
    if (target.empty()) return std::strerror(linkError);
    folder = folderOf(target);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
        if (errno == ENOENT) return "no folder " + folder;
        return folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(dir.st_mode)) return folder + " is not a folder";
    return {};
}

}  // namespace

const char* fileKindOf(unsigned mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

std::string followLinks(std::string path, int& error) {
    for (int links = 0; links <= 40; ++links) {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
        std::error_code ec;
        std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) {
            error = ec.value();
            return {};
        }
        if (to.is_relative()) to = std::filesystem::path(path).parent_path() / to;
        path = to.string();
    }
    error = ELOOP;
    return {};
}

std::string folderOf(const std::string& path) {
    const std::filesystem::path file(path);
    return file.has_parent_path() ? file.parent_path().string() : ".";
}

std::string readProblem(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::strerror(ENOENT);
    // Looked at before it is opened: opening a device can act on it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return std::string("it is ") + fileKindOf(st.st_mode) + ", not a regular file";
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::strerror(errno);
    // Replaced meanwhile by something else.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return std::string("it is ") + fileKindOf(st.st_mode) + ", not a regular file";
    return {};
}

std::string writeFailure(const std::string& path, int error) {
    if (namesAFolder(path)) return "it names a folder, not a file";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (S_ISFIFO(st.st_mode) && error == ENXIO) return "it is a FIFO that no process reads";
        if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
        return std::strerror(error);
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::strerror(error);
    // Not there: the folder it would be made in says why.
    std::string folder;
    if (std::string problem = folderProblem(path, folder); !problem.empty()) return problem;
    return folder + ": " + std::strerror(error);
}

int openToWrite(const std::string& path, int flags, unsigned mode, std::string* why) {
    if (namesAFolder(path) || path.find('\0') != std::string::npos) {
        if (why) *why = writeFailure(path, EISDIR);
        errno = EISDIR;
        return -1;
    }
    // Without O_NONBLOCK a FIFO's open waits for a reader, and some devices' for a line.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (why) *why = writeFailure(path, error);
        errno = error;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::string laterWriteProblem(const std::string& path) {
    if (namesAFolder(path)) return "it names a folder, not a file";
    struct stat entry {};
    if (::stat(path.c_str(), &entry) == 0) {
        if (S_ISDIR(entry.st_mode)) return "it is a folder";
        if (!S_ISREG(entry.st_mode)) return {};
        // Opened, not emptied: the file keeps what it holds until the write.
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
        return {};
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::strerror(errno);
    std::string folder;
    if (std::string problem = folderProblem(path, folder); !problem.empty()) return problem;
    // A file made and removed at once says what permissions, read-only mounts and
    // special file systems allow.
    std::string probe = (std::filesystem::path(folder) / ".write-probe-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return folder + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace engine
