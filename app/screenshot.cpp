#include "app/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/files/named_file.h"
#include "engine/foundation/waiting.h"

namespace app {

namespace {

// The temporary a picture is being written into, in its folder, for removeUnfinishedPicture.
std::mutex s_unfinishedMutex;
int s_unfinishedFolder = -1;
std::string s_unfinished;

void setUnfinished(int folder, const std::string& name) {
    const std::lock_guard<std::mutex> lock(s_unfinishedMutex);
    s_unfinishedFolder = folder;
    s_unfinished = name;
}

// All of `size` bytes to `fd`; false with errno set.
bool writeAll(int fd, const char* bytes, size_t size) {
    // A FIFO's reader or a slow disk may hold the write: an interrupt's lines say so.
    const engine::Waiting waiting("the picture's file to take it");
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Errors that say the folder takes no new file here (its permissions, a sticky
// folder's rule on another user's file) or has no room for a second copy, where
// the file itself may still be written.
bool replaceRefused(int code) {
    return code == EACCES || code == EPERM || code == ENOSPC || code == EDQUOT || code == EMLINK;
}

// Writes `size` bytes over the regular file at `place` where it lies, as a picture
// was written before files were replaced: its owner, permissions and links stay.
// The room for the new picture is taken first, so that a disk too full for it
// leaves the old picture whole.
bool writeInPlace(const engine::WritePlace& place, const char* bytes, size_t size, int& code) {
    std::string why;
    const int fd = engine::openToWrite(place, 0, 0, &why);
    if (fd < 0) {
        code = errno;
        return false;
    }
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        code = looked ? EINVAL : errno;
        ::close(fd);
        return false;
    }
    // File systems that cannot reserve room (EOPNOTSUPP) are written as they are.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        code = errno;
        ::close(fd);
        return false;
    }
    bool ok = writeAll(fd, bytes, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
    code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    return ok;
}

// Puts `size` bytes at `place`. A file (or a name not taken) gets a new file, written
// beside it and renamed over it once whole: a write that fails (a full disk, a size
// limit) leaves the old picture as it was. Where the folder takes no new file, or
// has no room for a second copy, a file there that can be written is written where
// it lies. Anything else there (a device, a pipe) is written into, and never
// replaced or removed, but a link, which is replaced: whatever the name has become
// since it was looked at, the write stays in its folder.
bool writeFileWhole(const engine::WritePlace& place, const char* bytes, size_t size, std::string& error) {
    auto fail = [&](int code) {
        error = place.path() + ": " + std::strerror(code);
        return false;
    };
    const int folder = place.folder();
    const std::string& name = place.name();
    struct stat entry {};
    const bool there = ::fstatat(folder, name.c_str(), &entry, place.lookFlags()) == 0;
    const bool exists = there && !S_ISLNK(entry.st_mode);
    if (exists && !S_ISREG(entry.st_mode)) {
        std::string why;
        const int fd = engine::openToWrite(place, 0, 0, &why);
        if (fd < 0) {
            error = place.path() + ": " + why;
            return false;
        }
        const bool written = writeAll(fd, bytes, size);
        const int code = errno;
        if (::close(fd) != 0 || !written) return fail(written ? errno : code);
        return true;
    }
    if (exists) {
        struct stat holder {};
        if (::fstat(folder, &holder) == 0)
            if (const std::string problem = engine::sharedFolderProblem(holder, entry); !problem.empty()) {
                error = place.path() + ": it is " + problem;
                return false;
            }
    }
    auto inPlace = [&](int refused) {
        int code = 0;
        if (exists && writeInPlace(place, bytes, size, code)) return true;
        // The file cannot be written either: the first refusal says why when the file is not there.
        return fail(!exists || code == ENOENT ? refused : code);
    };
    // Same folder as the file, so the rename cannot cross file systems. The old
    // file's permissions, else the usual ones less the umask.
    const mode_t mode = exists ? (entry.st_mode & 07777) : 0666;
    const std::string stem = "." + name + ".tmp." + std::to_string(::getpid()) + ".";
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = stem + std::to_string(attempt);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            const int code = errno;
            return exists && replaceRefused(code) ? inPlace(code) : fail(code);
        }
    }
    if (fd < 0) return fail(EEXIST);
    setUnfinished(folder, temporary);
    if (exists) {
        // The group first: a change of owner or group clears the set-id bits the mode then gives back.
        if (entry.st_gid != ::getegid()) {
            // Not a group the user may give: the picture has the user's.
            [[maybe_unused]] const int given = ::fchown(fd, static_cast<uid_t>(-1), entry.st_gid);
        }
        ::fchmod(fd, mode);
    }
    // On the disk before the name points at it: a crash then leaves the old picture.
    bool ok = writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) ::unlinkat(folder, temporary.c_str(), 0);
    setUnfinished(-1, {});
    if (ok) return true;
    return exists && replaceRefused(code) ? inPlace(code) : fail(code);
}

// The picture encoded whole first, so that nothing is written of one that cannot be made.
bool encodePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, char*& bytes,
               size_t& size, std::string& error) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
        error = path + ": no picture to write";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    FILE* memory = open_memstream(&bytes, &size);
    const bool encoded = memory && png_image_write_to_stdio(&image, memory, 0, rgba.data(), 0, nullptr) != 0;
    const bool closed = memory && std::fclose(memory) == 0;
    if (encoded && closed) return true;
    error = path + ": " + (memory && !encoded ? image.message : std::strerror(ENOMEM));
    std::free(bytes);
    bytes = nullptr;
    return false;
}

}  // namespace

PngTarget::~PngTarget() {
    if (m_fd >= 0) ::close(m_fd);
}

bool checkPngPath(const std::string& path, PngTarget& target, std::string& error) {
    if (target.m_fd >= 0) ::close(target.m_fd);
    target.m_fd = -1;
    target.m_path = path;
    std::string problem = engine::findWritePlace(path, target.m_place);
    const engine::WritePlace& place = target.m_place;
    struct stat entry {};
    if (problem.empty()) {
        if (::fstatat(place.folder(), place.name().c_str(), &entry, place.lookFlags()) == 0 &&
            !S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) {
            // A FIFO or a device: opened now, without waiting, and kept, so that a FIFO's
            // reader takes no close before the picture for its end.
            target.m_fd = engine::openToWrite(place, 0, 0, &problem);
        } else {
            problem = engine::laterWriteProblem(place);
        }
    }
    if (problem.empty()) return true;
    error = path + ": cannot be written (" + problem + ")";
    return false;
}

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string& error) {
    engine::WritePlace place;
    if (const std::string problem = engine::findWritePlace(path, place); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    char* bytes = nullptr;
    size_t size = 0;
    if (!encodePng(path, width, height, rgba, bytes, size, error)) return false;
    const bool written = writeFileWhole(place, bytes, size, error);
    std::free(bytes);
    return written;
}

bool writePng(PngTarget& target, int width, int height, const std::vector<uint8_t>& rgba, std::string& error) {
    char* bytes = nullptr;
    size_t size = 0;
    bool written = encodePng(target.m_path, width, height, rgba, bytes, size, error);
    if (written && target.m_fd < 0) {
        written = writeFileWhole(target.m_place, bytes, size, error);
    } else if (written) {
        written = writeAll(target.m_fd, bytes, size);
        if (!written) error = target.m_path + ": " + std::strerror(errno);
    }
    std::free(bytes);
    if (target.m_fd < 0) return written;
    const int fd = target.m_fd;
    target.m_fd = -1;
    if (::close(fd) != 0 && written) {
        written = false;
        error = target.m_path + ": " + std::strerror(errno);
    }
    return written;
}

void removeUnfinishedPicture() {
    const std::lock_guard<std::mutex> lock(s_unfinishedMutex);
    if (!s_unfinished.empty()) ::unlinkat(s_unfinishedFolder, s_unfinished.c_str(), 0);
}

bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba, std::string& error,
             int maxSide) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(maxSide) ||
        image.height > static_cast<png_uint_32>(maxSide)) {
        error = path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels is not a picture size this reads (at most " + std::to_string(maxSide) + " a side)";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgba = std::move(pixels);
    return true;
}

}  // namespace app
