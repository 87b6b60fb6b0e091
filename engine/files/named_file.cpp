#include "engine/files/named_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>
#include <utility>

namespace engine {
namespace {

// The kernel's bound on links in one lookup.
constexpr int kMaxLinks = 40;

// A path that ends in "/", "." or ".." names a folder, whatever stands there: the
// kernel refuses it for a file ("x.png/." is not "x.png").
bool namesAFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return last.empty() || last == "." || last == "..";
}

bool sharedFolder(const struct stat& folder) { return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH); }

// What the kernel's guard trusts in a shared folder: the user's own entries and the
// folder owner's.
bool trustedIn(const struct stat& folder, const struct stat& entry) {
    return entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

// A path's names, without the empty ones and ".".
void pushNames(const std::string& text, std::deque<std::string>& names) {
    std::deque<std::string> found;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find('/', at), text.size());
        std::string name = text.substr(at, end - at);
        if (!name.empty() && name != ".") found.push_back(std::move(name));
        at = end + 1;
    }
    names.insert(names.begin(), found.begin(), found.end());
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int openFolder(int at, const char* name, int follow) {
    int fd;
    do {
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | follow);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string readLinkAt(int folder, const std::string& name, int& error) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
        if (n < 0) {
            error = errno;
            return {};
        }
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

bool onProc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The problem sharedFolderProblem finds with what is at `place` now, looked at
// without following it; empty for nothing there.
std::string sharedFolderProblemAt(const WritePlace& place, const struct stat& entry) {
    struct stat folder {};
    if (::fstat(place.folder(), &folder) != 0) return {};
    return sharedFolderProblem(folder, entry);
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

std::string folderOf(const std::string& path) {
    const std::filesystem::path file(path);
    return file.has_parent_path() ? file.parent_path().string() : ".";
}

std::string byteCount(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string overLimit(uint64_t size, size_t limit) {
    return byteCount(size) + ", over the limit of " + byteCount(limit);
}

std::string readProblem(const std::string& path, size_t limit) {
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
    if (static_cast<uint64_t>(st.st_size) > limit) return overLimit(static_cast<uint64_t>(st.st_size), limit);
    return {};
}

std::string sharedFolderProblem(const struct stat& folder, const struct stat& entry) {
    if (!sharedFolder(folder)) return {};
    const bool owned = trustedIn(folder, entry);
    if (S_ISLNK(entry.st_mode)) return owned ? std::string() : "another user's link in a shared folder";
    if (S_ISFIFO(entry.st_mode) && !owned) return "another user's FIFO in a shared folder";
    if (!S_ISREG(entry.st_mode)) return {};
    if (!owned) return "another user's file in a shared folder";
    if (entry.st_nlink > 1)
        return "a file of " + std::to_string(entry.st_nlink) +
               " links in a shared folder (its bytes are shared with a name elsewhere)";
    return {};
}

WritePlace::~WritePlace() { closeFd(m_folder); }

WritePlace::WritePlace(WritePlace&& other) noexcept { *this = std::move(other); }

WritePlace& WritePlace::operator=(WritePlace&& other) noexcept {
    if (this != &other) {
        closeFd(m_folder);
        m_folder = std::exchange(other.m_folder, -1);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_folderText = std::move(other.m_folderText);
        m_kernelLink = std::exchange(other.m_kernelLink, false);
    }
    return *this;
}

int WritePlace::lookFlags() const { return m_kernelLink ? 0 : AT_SYMLINK_NOFOLLOW; }

namespace {

// What a walk reaches: the folder that holds a file's name, or a folder itself.
enum class Goal { File, Folder };

// Where a walk ended: `folder` (an O_PATH descriptor, the walk's to close until it
// succeeds), and for a file its name there and the path with a link at its end
// replaced by where it leads, for the words about its folder.
struct WalkEnd {
    int folder = -1;
    std::string name, spelled;
    bool kernelLink = false;
    // The errno value of a walk that failed, and what stopped it.
    int error = 0;
    FolderStop stop = FolderStop::Other;
};

// Walks `path` a name at a time from the working folder (or /), following a link as
// the kernel does with its guard for shared folders on: only where the folder
// holding it is not both sticky and writable by all, or the link is the user's own
// or the folder owner's. For a folder, another user's folder there is refused
// alike, and with `make` a missing name is made there with `mode` and entered as
// any other. Empty when reached; else the words.
std::string walk(const std::string& path, Goal goal, bool make, unsigned mode, WalkEnd& end) {
    end = WalkEnd();
    end.spelled = path;
    // `walked` is the folder reached so far, for a link's words.
    std::string walked = path[0] == '/' ? "/" : "";
    int folder = openFolder(AT_FDCWD, path[0] == '/' ? "/" : ".", 0);
    if (folder < 0) {
        end.error = errno;
        return std::strerror(end.error);
    }
    std::deque<std::string> names;
    pushNames(path, names);
    int links = 0, raced = 0;
    auto fail = [&](std::string words, int error) {
        closeFd(folder);
        end.error = error;
        return words;
    };
    auto refuse = [&](std::string words) {
        end.stop = FolderStop::Refused;
        return fail(std::move(words), EACCES);
    };
    // An entry is "it" only where it is the path's own last name, met through no link.
    auto entryWords = [&](const std::string& name, bool last) {
        return last && links == 0 ? std::string("it") : joined(walked, name);
    };
    // A file's words name its folder; a folder's, the name the walk could not pass.
    auto folderFailure = [&](int error, const std::string& name) {
        const std::string named = goal == Goal::File ? folderOf(end.spelled) : joined(walked, name);
        if (error == ENOENT) return fail("no folder " + named, error);
        if (error == ENOTDIR) return fail(named + " is not a folder", error);
        return fail(named + ": " + std::strerror(error), error);
    };
    auto found = [&](std::string name, bool kernelLink) {
        end.folder = folder;
        end.name = std::move(name);
        end.kernelLink = kernelLink;
        return std::string();
    };
    auto enter = [&](const std::string& name, int follow) {
        const int next = openFolder(folder, name.c_str(), follow);
        if (next < 0) return false;
        closeFd(folder);
        folder = next;
        walked = joined(walked, name);
        return true;
    };
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        struct stat entry {};
        if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (goal == Goal::File && last && error == ENOENT) return found(name, false);
            if (goal == Goal::Folder && make && error == ENOENT) {
                // Made here, or by another process meanwhile: looked at again either way.
                if (::mkdirat(folder, name.c_str(), static_cast<mode_t>(mode)) != 0) {
                    const int made = errno;
                    if (made != EEXIST) {
                        end.stop = FolderStop::Unmade;
                        return fail(joined(walked, name) + ": " + std::strerror(made), made);
                    }
                    // Made and removed again and again by another process: given up on, as a loop is.
                    if (++raced > kMaxLinks) return fail(joined(walked, name) + ": " + std::strerror(ELOOP), ELOOP);
                }
                names.push_front(name);
                continue;
            }
            return folderFailure(error, name);
        }
        if (!S_ISLNK(entry.st_mode)) {
            if (goal == Goal::File && last) return found(name, false);
            // Its owner may put a link or a folder of theirs in its place at any time.
            // ".." is the way back, no entry anyone put there.
            if (goal == Goal::Folder && S_ISDIR(entry.st_mode) && name != "..") {
                struct stat holder {};
                if (::fstat(folder, &holder) != 0) return fail(std::strerror(errno), errno);
                if (sharedFolder(holder) && !trustedIn(holder, entry))
                    return refuse(entryWords(name, last) + " is another user's folder in a shared folder");
            }
            if (!enter(name, O_NOFOLLOW)) return folderFailure(errno, name);
            continue;
        }
        int error = 0;
        const std::string text = readLinkAt(folder, name, error);
        if (text.empty()) {
            if (error == 0) error = ENOENT;
            return fail(joined(walked, name) + ": " + std::strerror(error), error);
        }
        if (text[0] != '/' && onProc(folder)) {
            // /proc's links to what a process holds open ("pipe:[N]", a folder by
            // its number) name no path: the kernel follows them. /proc is no shared folder.
            if (goal == Goal::File && last) return found(name, true);
            if (!enter(name, 0)) return folderFailure(errno, name);
            continue;
        }
        struct stat holder {};
        if (::fstat(folder, &holder) != 0) return fail(std::strerror(errno), errno);
        if (const std::string problem = sharedFolderProblem(holder, entry); !problem.empty())
            return refuse(entryWords(name, last) + " is " + problem);
        if (++links > kMaxLinks) return fail(joined(walked, name) + ": " + std::strerror(ELOOP), ELOOP);
        if (goal == Goal::File && last) {
            end.spelled = text[0] == '/' ? text : joined(folderOf(end.spelled), text);
            if (namesAFolder(text)) return fail("it names a folder, not a file", EISDIR);
        }
        if (text[0] == '/') {
            const int root = openFolder(AT_FDCWD, "/", 0);
            if (root < 0) return fail(std::strerror(errno), errno);
            closeFd(folder);
            folder = root;
            walked = "/";
        }
        pushNames(text, names);
        // A link to "/" or "." leaves no name: the path names a folder.
        if (goal == Goal::File && names.empty()) return fail("it is a folder", EISDIR);
    }
    if (goal == Goal::Folder) return found({}, false);
    return fail("it is a folder", EISDIR);
}

}  // namespace

std::string findWritePlace(const std::string& path, WritePlace& place) {
    place = WritePlace();
    place.m_path = path;
    if (path.find('\0') != std::string::npos) return std::strerror(ENOENT);
    if (namesAFolder(path)) return "it names a folder, not a file";
    WalkEnd end;
    if (std::string why = walk(path, Goal::File, false, 0, end); !why.empty()) return why;
    place.m_folder = end.folder;
    place.m_name = std::move(end.name);
    place.m_folderText = folderOf(end.spelled);
    place.m_kernelLink = end.kernelLink;
    return {};
}

int openNamedFolder(const std::string& path, bool make, unsigned mode, std::string& why, FolderStop* stop) {
    if (stop) *stop = FolderStop::Other;
    if (path.empty() || path.find('\0') != std::string::npos) {
        why = std::strerror(ENOENT);
        errno = ENOENT;
        return -1;
    }
    WalkEnd end;
    if (std::string words = walk(path, Goal::Folder, make, mode, end); !words.empty()) {
        why = std::move(words);
        if (stop) *stop = end.stop;
        errno = end.error;
        return -1;
    }
    // Readable, for flock and for listing; the O_PATH walk needed only the right to pass.
    int fd;
    do {
        fd = ::openat(end.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int error = errno;
    closeFd(end.folder);
    if (fd < 0) {
        why = path + ": " + std::strerror(error);
        errno = error;
    }
    return fd;
}

std::string namedFolderFailure(FolderStop stop, const std::string& why) {
    return (stop == FolderStop::Unmade ? "cannot be made (" : "cannot be opened (") + why + ")";
}

std::string writeFailure(const WritePlace& place, int error) {
    struct stat st {};
    if (::fstatat(place.folder(), place.name().c_str(), &st, place.lookFlags()) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (S_ISFIFO(st.st_mode) && error == ENXIO) return "it is a FIFO that no process reads";
        if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
        if (S_ISLNK(st.st_mode)) return "it is a link";
        return std::strerror(error);
    }
    if (errno != ENOENT) return std::strerror(error);
    // Not there: the folder it would be made in says why.
    return place.folderText() + ": " + std::strerror(error);
}

#if ENGINE_TESTING
namespace testing {
namespace {
LookedHook s_looked = nullptr;
}
void setLookedHook(LookedHook hook) { s_looked = hook; }
}  // namespace testing
#endif

int openToWrite(const WritePlace& place, int flags, unsigned mode, std::string* why) {
    auto refuse = [&](int error, const std::string& words) {
        if (why) *why = words;
        errno = error;
        return -1;
    };
    if (!place.found()) return refuse(ENOENT, std::strerror(ENOENT));
    struct stat st {};
    if (::fstatat(place.folder(), place.name().c_str(), &st, place.lookFlags()) == 0)
        if (const std::string problem = sharedFolderProblemAt(place, st); !problem.empty())
            return refuse(EACCES, "it is " + problem);
#if ENGINE_TESTING
    if (testing::s_looked) testing::s_looked(place);
#endif
    // Without O_NONBLOCK a FIFO's open waits for a reader, and some devices' for a line.
    const int follow = place.kernelLink() ? 0 : O_NOFOLLOW;
    int fd;
    do {
        fd = ::openat(place.folder(), place.name().c_str(),
                      O_WRONLY | (flags & ~O_TRUNC) | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return refuse(error, writeFailure(place, error));
    }
    // What was put there between the look and the open.
    if (::fstat(fd, &st) == 0 && !place.kernelLink()) {
        if (const std::string problem = sharedFolderProblemAt(place, st); !problem.empty()) {
            ::close(fd);
            return refuse(EACCES, "it is " + problem);
        }
    }
    if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(error, std::strerror(error));
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::string laterWriteProblem(const WritePlace& place) {
    if (!place.found()) return std::strerror(ENOENT);
    const int folder = place.folder();
    struct stat entry {};
    if (::fstatat(folder, place.name().c_str(), &entry, place.lookFlags()) == 0) {
        if (S_ISDIR(entry.st_mode)) return "it is a folder";
        if (const std::string problem = sharedFolderProblemAt(place, entry); !problem.empty())
            return "it is " + problem;
        if (!S_ISREG(entry.st_mode)) return {};
        // Opened, not emptied: the file keeps what it holds until the write.
        int fd;
        do {
            fd = ::openat(folder, place.name().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
        return {};
    }
    if (errno != ENOENT) return std::strerror(errno);
    // A file made and removed at once says what permissions, read-only mounts and
    // special file systems allow.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string probe = ".write-probe-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return place.folderText() + ": " + std::strerror(errno);
        ::close(fd);
        ::unlinkat(folder, probe.c_str(), 0);
        return {};
    }
    return place.folderText() + ": " + std::strerror(EEXIST);
}

std::optional<FileIdentity> readIdentity(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, {}};
}

std::optional<FileIdentity> writeIdentity(const std::string& path) {
    WritePlace place;
    if (!findWritePlace(path, place).empty()) return std::nullopt;
    struct stat st {};
    if (::fstatat(place.folder(), place.name().c_str(), &st, place.lookFlags()) == 0) {
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        return FileIdentity{st.st_dev, st.st_ino, {}};
    }
    if (::fstat(place.folder(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, place.name()};
}

std::string sameFileProblem(const std::vector<NamedUse>& uses) {
    std::vector<std::optional<FileIdentity>> files;
    for (const NamedUse& use : uses) files.push_back(use.written ? writeIdentity(use.path) : readIdentity(use.path));
    for (size_t i = 0; i < uses.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (!files[i] || files[i] != files[j] || !(uses[i].written || uses[j].written)) continue;
            const NamedUse& writer = uses[i].written ? uses[i] : uses[j];
            const NamedUse& other = &writer == &uses[i] ? uses[j] : uses[i];
            return writer.flag + ": " + writer.path + ": cannot be written (it is the file " + other.flag +
                   (other.written ? " writes)" : " reads)");
        }
    return {};
}

}  // namespace engine
