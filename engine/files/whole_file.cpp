/*
 * Opens local files on the condition that they are regular ones, and reads them whole within a
 * byte limit. A read by path goes from readPath through openRegularFile to readBounded; a read by
 * descriptor enters at readBounded directly. Both openRegularFile variants end in keepRegular,
 * which checks the open descriptor and makes it blocking again. openInPlaceFileAt follows a
 * stricter path of its own, with inPlaceProblem as the rule before and after the open.
 */
#include "engine/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/files/named_file.h"

namespace engine {
namespace {

// Takes over `fd` and closes it on every way out, so the caller must not use it afterwards.
template <class Out>
bool readBounded(int fd, const std::string& path, size_t limit, Out& out, std::string& error) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        error = path + ": " + overLimit(static_cast<uint64_t>(st.st_size), limit);
        return false;
    }
    // One byte past the limit tells a file that grew beyond it from one that ends there.
    const size_t want = limit == SIZE_MAX ? limit : limit + 1;
    // The byte beyond the reported size lets the last read answer 0 without growing the buffer: a
    // 10-byte file under a limit of 100 gets 11 bytes. A file that reports size 0 starts with
    // 4096, or with `want` if that is smaller.
    out.resize(std::min<size_t>(want, st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096));
    size_t have = 0;
    while (true) {
        // A full buffer has to grow or end the loop here, because a read of zero bytes would
        // answer 0 and pass for the end of the file.
        if (have == out.size()) {
            if (out.size() >= want) break;
            out.resize(std::min(want, out.size() * 2));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is made before the close, which may change errno.
            error = path + ": cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    // True only when the extra byte was filled: with a limit of 100, the 101st byte proves the
    // file too long.
    if (have > limit) {
        out.clear();
        error = path + ": over the limit of " + byteCount(limit);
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
    // Zeroed, so that after a failed fstat the mode is no directory and the answer is "is not a
    // regular file" with EINVAL.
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
    // Comes from opening a directory for writing. A read-only open of one succeeds, and
    // keepRegular then reports it in the same words.
    if (error == EISDIR) return "is a directory";
    if (error == ELOOP) return "is a link";
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

}  // namespace

int openRegularFile(const std::string& path, int flags, std::string* why) {
    // c_str() would end at an embedded null and open another, shorter name.
    if (path.empty() || path.find('\0') != std::string::npos) {
        if (why) *why = "cannot be read (not a file name)";
        return -1;
    }
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. The mode matters only
    // when `flags` create the file.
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

namespace {
// Called only once inPlaceProblem has found something, and tests in the same order, so what is
// left at the end is the wrong owner. A foreign file with two links gives EMLINK, matching the
// text.
int inPlaceError(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return st.st_nlink != 1 ? EMLINK : EPERM;
}

// Sets errno last, since building the text may change it.
int refuseInPlace(const std::string& path, const std::string& problem, int error, std::string* why) {
    if (why) *why = "'" + path + "' " + problem;
    errno = error;
    return -1;
}
}  // namespace

std::string inPlaceProblem(const struct stat& st) {
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::string("is ") + fileKindOf(st.st_mode);
    if (!S_ISREG(st.st_mode)) return std::string("is ") + fileKindOf(st.st_mode) + ", not a regular file";
    if (st.st_nlink != 1)
        return "has " + std::to_string(st.st_nlink) + " links (its bytes are shared with a name elsewhere)";
    if (st.st_uid != ::geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return std::string();
}

int openInPlaceFileAt(int directory, const std::string& name, const std::string& path, int flags, unsigned mode,
                      std::string* why) {
    if (name.empty() || name.find('\0') != std::string::npos)
        return refuseInPlace(path, "cannot be opened (not a file name)", EINVAL, why);
    // Looked at first, so that nothing but a regular file is opened at all (opening a
    // device can act on it); looked at again once open, for what replaced it meanwhile.
    // An exclusive create opens nothing that was there: whatever it is, it is EEXIST.
    struct stat st {};
    const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    // A failed look is no refusal: the file may be about to be created, and other errors show up
    // again in openat.
    if (!exclusive && ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (std::string problem = inPlaceProblem(st); !problem.empty())
            return refuseInPlace(path, problem, inPlaceError(st), why);
    }
    int fd;
    do {
        fd = ::openat(directory, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return refuseInPlace(
            path, error == ELOOP ? "is a link" : std::string("cannot be opened (") + std::strerror(error) + ")", error,
            why);
    }
    // Refills `st` from the descriptor, so the second check is about the file really opened,
    // whatever the name has come to mean since.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return refuseInPlace(path, std::string("cannot be opened (") + std::strerror(error) + ")", error, why);
    }
    if (std::string problem = inPlaceProblem(st); !problem.empty()) {
        ::close(fd);
        return refuseInPlace(path, problem, inPlaceError(st), why);
    }
    // Stays non-blocking if the caller asked for that.
    if ((flags & O_NONBLOCK) == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    // Emptied only now, so a refused file keeps its bytes. If this fails the descriptor is closed,
    // and the caller does not get a file with old content in it.
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return refuseInPlace(path, std::string("cannot be emptied (") + std::strerror(error) + ")", error, why);
    }
    return fd;
}

bool readWholeFile(const std::string& path, size_t limit, std::string& out, std::string& error) {
    return readPath(path, limit, out, error);
}

bool readWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error) {
    return readPath(path, limit, out, error);
}

// `fd` is closed here on failure as well as on success.
bool readWholeFile(int fd, const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error) {
    return readBounded(fd, path, limit, out, error);
}

}  // namespace engine
