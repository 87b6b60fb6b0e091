#include "app/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace app {

namespace {

// What keeps a file from being written at `path`, empty when nothing does. `links`
// counts the links followed to get here.
std::string writeProblem(const std::string& path, int links) {
    const std::filesystem::path file(path);
    if (path.empty() || !file.has_filename()) return "it names a folder, not a file";
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return "it is a folder";
        // Opened, not truncated: the file keeps what it holds until the run writes it.
        // Not blocking: a pipe without a reader answers at once.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENXIO) return std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return {};
    }
    // Not there, or a file stands where a folder of the path should: the folder says which.
    if (errno != ENOENT && errno != ENOTDIR) return std::strerror(errno);
    // A link to a file not made yet: the write makes it where the link points.
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code ec;
        std::filesystem::path to = std::filesystem::read_symlink(file, ec);
        if (ec) return ec.message();
        if (to.is_relative()) to = file.parent_path() / to;
        if (links >= 40) return std::strerror(ELOOP);
        return writeProblem(to.string(), links + 1);
    }
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0) {
        if (errno == ENOENT) return "no folder " + folder;
        return folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(dir.st_mode)) return folder + " is not a folder";
    // A file made and removed at once says what permissions, read-only mounts and
    // special file systems allow, as the write will find it.
    std::string probe = (std::filesystem::path(folder) / ".kirvolt-screenshot-XXXXXX").string();
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return folder + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace

bool checkPngPath(const std::string& path, std::string& error) {
    const std::string problem = writeProblem(path, 0);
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
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    return true;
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
