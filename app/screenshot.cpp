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

namespace app {

namespace {

// `path` with the links at its end followed, so that a picture named by a link goes
// where the link leads; empty with `error` set past 40 links.
std::string followLinks(std::string path, int& error) {
    for (int links = 0; links <= 40; ++links) {
        struct stat entry {};
        if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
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

// What keeps a file from being written at `path`, empty when nothing does.
std::string writeProblem(const std::string& path) {
    if (path.empty() || !std::filesystem::path(path).has_filename()) return "it names a folder, not a file";
    struct stat entry {};
    if (stat(path.c_str(), &entry) == 0) {
        if (S_ISDIR(entry.st_mode)) return "it is a folder";
        // A device or a pipe is written into at the end; opened now, a pipe's reader
        // would take the close for the end of the picture.
        if (!S_ISREG(entry.st_mode)) return ::access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
        // Opened, not truncated: the file keeps what it holds until the run writes it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // Not there, or a file stands where a folder of the path should: the folder says which.
        return std::strerror(errno);
    }
    int linkError = 0;
    const std::string target = followLinks(path, linkError);
    if (target.empty()) return std::strerror(linkError);
    const std::string folder = folderOf(target);
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0) {
        if (errno == ENOENT) return "no folder " + folder;
        return folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(dir.st_mode)) return folder + " is not a folder";
    // The picture is made beside the file and put in its place: a file made and
    // removed at once says what permissions, read-only mounts and special file
    // systems allow, as the write will find it.
    std::string probe = (std::filesystem::path(folder) / ".kirvolt-screenshot-XXXXXX").string();
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return folder + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// All of `size` bytes to `fd`; false with errno set.
bool writeAll(int fd, const char* bytes, size_t size) {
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

// Puts `size` bytes at `path`. A file (or a name not taken) gets a new file, written
// beside it and renamed over it once whole: a write that fails (a full disk, a size
// limit) leaves the old picture as it was. Anything else there (a device, a pipe) is
// written into, and never replaced or removed.
bool writeFileWhole(const std::string& path, const char* bytes, size_t size, std::string& error) {
    auto fail = [&](int code) {
        error = path + ": " + std::strerror(code);
        return false;
    };
    struct stat entry {};
    const bool exists = stat(path.c_str(), &entry) == 0;
    if (exists && !S_ISREG(entry.st_mode)) {
        // A pipe nobody reads is refused rather than waited on; its reader, once
        // there, takes the picture at its own pace.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const bool written = writeAll(fd, bytes, size);
        const int code = errno;
        if (::close(fd) != 0 || !written) return fail(written ? errno : code);
        return true;
    }
    int linkError = 0;
    const std::string target = followLinks(path, linkError);
    if (target.empty()) return fail(linkError);
    // Same folder as the file, so the rename cannot cross file systems. The old
    // file's permissions, else the usual ones less the umask.
    const mode_t mode = exists ? (entry.st_mode & 07777) : 0666;
    const std::string stem =
        (std::filesystem::path(folderOf(target)) / ("." + std::filesystem::path(target).filename().string())).string();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = stem + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail(errno);
    }
    if (fd < 0) return fail(EEXIST);
    if (exists) ::fchmod(fd, mode);
    // On the disk before the name points at it: a crash then leaves the old picture.
    bool ok = writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(code);
    }
    return true;
}

}  // namespace

bool checkPngPath(const std::string& path, std::string& error) {
    const std::string problem = writeProblem(path);
    if (problem.empty()) return true;
    error = path + ": cannot be written (" + problem + ")";
    return false;
}

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string& error) {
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
    // Encoded whole first, so that nothing is written of a picture that cannot be made.
    char* bytes = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&bytes, &size);
    const bool encoded = memory && png_image_write_to_stdio(&image, memory, 0, rgba.data(), 0, nullptr) != 0;
    const bool closed = memory && std::fclose(memory) == 0;
    bool written = false;
    if (!encoded || !closed)
        error = path + ": " + (memory && !encoded ? image.message : std::strerror(ENOMEM));
    else
        written = writeFileWhole(path, bytes, size, error);
    std::free(bytes);
    return written;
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
