#include "engine/storage/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/files/confinement.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/log.h"
#include "engine/foundation/waiting.h"
#include "engine/storage/failed_saves.h"
#include "platform/os/directories.h"

#if ENGINE_TESTING
#include "engine/foundation/test_hooks.h"
#endif

namespace engine::storage {

struct FileHandle {
    int fd;
};

namespace {

#if ENGINE_TESTING
testing::SaveHook s_saveHook = nullptr;
bool s_atomicSaves = true;
[[maybe_unused]] const bool s_resetHookAdded = (engine::testing::addResetHook("storage file hooks",
                                                                              [] {
                                                                                  s_saveHook = nullptr;
                                                                                  s_atomicSaves = true;
                                                                              }),
                                                true);

// The result code of the fault a test injects at `point`, or 0.
int faultAt(testing::SavePoint point) {
    int injected = s_saveHook ? s_saveHook(point) : 0;
    if (injected == 0) return kFileOk;
    errno = injected;
    return resultFromErrno(injected);
}
#define ENGINE_FAULT_AT(point) faultAt(testing::SavePoint::point)
#else
#define ENGINE_FAULT_AT(point) kFileOk
#endif

int openFlags(int mode) {
    switch (mode) {
        case kModeRead: return O_RDONLY;
        case kModeReadWrite: return O_RDWR;
        case kModeWrite: return O_WRONLY | O_CREAT | O_TRUNC;
        case kModeWriteRead: return O_RDWR | O_CREAT | O_TRUNC;
        case kModeAppend: return O_WRONLY | O_CREAT | O_APPEND;
        default: return O_RDWR | O_CREAT | O_APPEND;
    }
}

// Writes bytes[from, to), retrying interrupted and partial writes.
int writeRange(FileHandle* handle, const uint8_t* bytes, int from, int to, int& count) {
    while (from < to) {
        ssize_t n = ::write(handle->fd, bytes + from, static_cast<size_t>(to - from));
        if (n < 0) {
            if (errno == EINTR) continue;
            return resultFromErrno(errno);
        }
        if (n == 0) return resultFromErrno(EIO);
        from += static_cast<int>(n);
        count = from;
    }
    return kFileOk;
}

int syncFile(FileHandle* handle) {
    if (int injected = ENGINE_FAULT_AT(Sync)) return injected;
    while (::fsync(handle->fd) != 0) {
        if (errno != EINTR) return resultFromErrno(errno);
    }
    return kFileOk;
}

// Relative paths are taken from the working directory, as the system takes them.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::error_code ec;
    return std::filesystem::current_path(ec).string() + "/" + path;
}

// A new file "<name>.tmp.XXXXXX" in `directory`, as mkstemp makes one but with
// the caller's permissions and relative to the directory reached without links:
// each save writes its own temporary, so a second writer (another process on the
// same home) can neither remove it nor have its bytes renamed in by this one.
// Created exclusively, so the write never goes through a link planted there.
int openUniqueTemporary(int directory, const std::string& name, unsigned permissions, std::string& temp) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            const auto mixed = static_cast<uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^
                               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               static_cast<uint64_t>(attempt);
            for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<uint8_t>(mixed >> (8 * i));
        }
        temp = name + ".tmp.";
        for (uint8_t byte : random) temp += kLetters[byte % (sizeof kLetters - 1)];
        int fd;
        do {
            fd = ::openat(directory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions & 0777));
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Closes and reports whether the close itself failed (delayed write errors).
int closeChecked(FileHandle* handle) {
    int result = ::close(handle->fd) == 0 ? kFileOk : resultFromErrno(errno);
    delete handle;
    return result;
}

}  // namespace

int resultFromErrno(int error) {
    switch (error) {
        case 0: return kFileOk;
        case EACCES: return kFileAccessDenied;
        case ENOENT: return kFileNotFound;
        case EEXIST: return kFileExists;
        case ENOTDIR: return kFileNotDirectory;
        case EISDIR: return kFileIsDirectory;
        case EIO: return kFileIoError;
        case ENOSPC: return kFileNoSpace;
        default: return kFileOtherError;
    }
}

const char* resultText(int result) {
    switch (result) {
        case kFileOk: return "no error";
        case kFileAccessDenied: return "permission denied";
        case kFileNotFound: return "no such file";
        case kFileExists: return "the file exists";
        case kFileNotDirectory: return "a part of the path is not a directory";
        case kFileIsDirectory: return "it is a directory";
        case kFileIoError: return "input/output error";
        case kFileNoSpace: return "no space left on the device";
        default: return "the system refused the operation";
    }
}

int getSize(const char* path, int& size) {
    if (path == nullptr) {
        dbg::printStorage("NULL param passed in");
        return kFileOtherError;
    }
    struct stat st;
    if (::stat(path, &st) != 0) return resultFromErrno(errno);
    size = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
    return kFileOk;
}

bool fileExists(const char* path) {
    if (path == nullptr) {
        dbg::printStorage("NULL param passed in");
        return true;
    }
    int size = 0;
    return getSize(path, size) == kFileOk;
}

std::string appendPathComponent(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::string getDirectoryName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string getDocumentsDirectory() { return platform::documentsDirectory(); }

FileHandle* openFile(const char* path, int mode, int& result) {
    if (path == nullptr) {
        dbg::printStorage("openFile NULL param passed in");
        result = kFileOtherError;
        return nullptr;
    }
    if (mode < kModeRead || mode > kModeAppendRead) {
        dbg::printStorage("openFile flag out of range %s %d", path, mode);
        result = kFileOtherError;
        return nullptr;
    }
    int fd;
    if (mode == kModeRead) {
        do {
            fd = ::open(path, openFlags(mode) | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
    } else {
        // The modes that write change the file where it lies.
        std::string why;
        fd = openInPlaceFile(path, openFlags(mode), 0666, why);
        if (fd < 0 && errno != ENOENT) dbg::printStorage("openFile refusing %s", why.c_str());
    }
    if (fd < 0) {
        result = resultFromErrno(errno);
        return nullptr;
    }
    result = kFileOk;
    return new FileHandle{fd};
}

void closeFile(FileHandle* handle) {
    if (handle == nullptr) {
        dbg::printStorage("closeFile invalid handle!");
        return;
    }
    closeChecked(handle);
}

int makeDir(const char* path) {
    if (path == nullptr) {
        dbg::printStorage("NULL param passed in");
        return kFileOtherError;
    }
    // Through the walk that refuses links under the home: a link there would have the
    // directory made at its target.
    ConfinedParent parent;
    std::string why;
    if (!openStoreParent(parent, path, false, why)) {
        dbg::printStorage("makeDir %s: %s", path, why.c_str());
        return resultFromErrno(parent.error());
    }
    if (::mkdirat(parent.directory(), parent.name().c_str(), 0755) != 0) return resultFromErrno(errno);
    dbg::printStorage("makeDir dir created: %s", path);
    return kFileOk;
}

int makeDirIfMissing(const char* path) {
    int result = makeDir(path);
    return result == kFileExists ? kFileOk : result;
}

int writeData(FileHandle* handle, const void* bytes, int length, int& count) {
    count = -1;
    if (handle == nullptr) {
        dbg::printStorage("writeData invalid handle!");
        return kFileOtherError;
    }
    if (bytes == nullptr) {
        dbg::printStorage("writeData NULL data pointer");
        return kFileOtherError;
    }
    if (length < 0) return kFileOtherError;
    count = 0;
    const auto* data = static_cast<const uint8_t*>(bytes);
    int half = length / 2;
    if (int result = writeRange(handle, data, 0, half, count)) return result;
    if (int result = ENGINE_FAULT_AT(MidWrite)) return result;
    return writeRange(handle, data, half, length, count);
}

int readData(FileHandle* handle, void* buffer, int length, int& count) {
    count = -1;
    if (handle == nullptr) {
        dbg::printStorage("readData invalid handle!");
        return kFileOtherError;
    }
    if (buffer == nullptr) {
        dbg::printStorage("readData NULL data pointer");
        return kFileOtherError;
    }
    if (length < 0) return kFileOtherError;
    auto* data = static_cast<uint8_t*>(buffer);
    int done = 0;
    while (done < length) {
        ssize_t n = ::read(handle->fd, data + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return resultFromErrno(errno);
            break;
        }
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    count = done;
    return kFileOk;
}

int writeFile(const char* path, const void* bytes, int length, int& count) {
    count = -1;
    if (path == nullptr) {
        dbg::printStorage("writeFile NULL param passed in");
        return kFileOtherError;
    }
    if (bytes == nullptr) {
        dbg::printStorage("writeFile NULL data pointer");
        return kFileOtherError;
    }
    int result = kFileOk;
    FileHandle* handle = openFile(path, kModeWrite, result);
    if (handle == nullptr) {
        dbg::printStorage("writeFile openFile failed");
        return result;
    }
    result = ENGINE_FAULT_AT(Opened);
    if (result == kFileOk) result = writeData(handle, bytes, length, count);
    int closed = closeChecked(handle);
    if (closed == kFileOk) closed = ENGINE_FAULT_AT(Close);
    return result != kFileOk ? result : closed;
}

int writeFileAtomic(const char* path, const void* bytes, int length, int& count) {
    return writeFileAtomic(path, bytes, length, count, 0600);
}

namespace {
int replaceAtomically(const char* path, const void* bytes, int length, int& count, unsigned permissions);
}  // namespace

int writeFileAtomic(const char* path, const void* bytes, int length, int& count, unsigned permissions) {
    const int result = replaceAtomically(path, bytes, length, count, permissions);
    // A store whose saves failed says how often once one succeeds.
    if (result == kFileOk && path != nullptr) reportSaved(path);
    return result;
}

namespace {
int replaceAtomically(const char* path, const void* bytes, int length, int& count, unsigned permissions) {
#if ENGINE_TESTING
    if (!s_atomicSaves) return writeFile(path, bytes, length, count);
#endif
    count = -1;
    if (path == nullptr) {
        dbg::printStorage("writeFile NULL param passed in");
        return kFileOtherError;
    }
    if (bytes == nullptr) {
        dbg::printStorage("writeFile NULL data pointer");
        return kFileOtherError;
    }
    const std::string target = absolutePath(path);
    // A slow or stalled disk holds the write and the syncs: a stopped run names the save it waits for.
    const Waiting waiting(Waiting::kept("a save to '" + target + "'", "a save to a store's file"));
    ConfinedParent parent;
    std::string why;
    if (target.empty() || !openStoreParent(parent, target, false, why)) {
        dbg::printStorage("writeFile refusing '%s': %s", path, why.c_str());
        return target.empty() ? kFileNotFound : resultFromErrno(parent.error());
    }
    const int directory = parent.directory();
    // Only the player's own regular file is replaced: anything else at the name is
    // kept aside first, as a damaged file is (the stores keep what they found at
    // their load themselves; this is for what came since, and for the other files).
    if (struct stat st{}; ::fstatat(directory, parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const std::string problem = storeEntryProblem(st, target); !problem.empty()) {
            std::string keptAs, dropped;
            const int kept = keepAsideForSave(target, keptAs, dropped, {}, &why);
            if (!dropped.empty())
                dbg::printStorage("writeFile: every kept copy of '%s' is taken; the oldest, '%s', is dropped", path,
                                  dropped.c_str());
            if (kept != kFileOk) {
                dbg::printStorage("writeFile: '%s' %s and cannot be kept aside (%s); not written", path,
                                  problem.c_str(), why.c_str());
                return kept;
            }
            if (!keptAs.empty())
                dbg::printStorage("writeFile: '%s' %s; it is kept as '%s'", path, problem.c_str(), keptAs.c_str());
        }
    }
    // Same directory as the target, so the rename cannot cross file systems.
    // The one temporary name of earlier versions, left by a killed save.
    ::unlinkat(directory, (parent.name() + ".tmp").c_str(), 0);
    std::string temp;
    const int fd = openUniqueTemporary(directory, parent.name(), permissions, temp);
    if (fd < 0) {
        dbg::printStorage("writeFile openFile failed");
        return resultFromErrno(errno);
    }
    auto* handle = new FileHandle{fd};
    int result = kFileOk;
    result = ENGINE_FAULT_AT(Opened);
    if (result == kFileOk) result = writeData(handle, bytes, length, count);
    // The data on disk before the name points at it: a crash then leaves the old file.
    if (result == kFileOk) result = syncFile(handle);
    int closed = closeChecked(handle);
    if (closed == kFileOk) closed = ENGINE_FAULT_AT(Close);
    // A close that fails can mean the bytes never reached the disk (a delayed write
    // error): the file is not put in place.
    if (result == kFileOk) result = closed;
    if (result == kFileOk) result = ENGINE_FAULT_AT(BeforeRename);
    if (result == kFileOk && ::renameat(directory, temp.c_str(), directory, parent.name().c_str()) != 0)
        result = resultFromErrno(errno);
    if (result != kFileOk) {
        ::unlinkat(directory, temp.c_str(), 0);
        return result;
    }
    if (int hooked = ENGINE_FAULT_AT(Renamed)) return hooked;
    // Makes the rename itself durable; the data is already in place for readers.
    return ::fsync(directory) == 0 ? kFileOk : resultFromErrno(errno);
}
}  // namespace

namespace {
bool isBelow(const std::string& path, const std::string& directory) {
    return !directory.empty() && path.size() > directory.size() + 1 &&
           path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/';
}
}  // namespace

std::string storeRoot(const std::string& given) {
    const std::string path = absolutePath(given);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return resolvePath(slash == 0 ? "/" : path.substr(0, slash));
}

namespace {
std::string normalAbsolute(const std::string& given) {
    const std::string path = absolutePath(given);
    return path.empty() ? path : std::filesystem::path(path).lexically_normal().string();
}

// A path under the home is reached only by the walk from the home
// (ConfinedParent::openBeneath): the folder held since the start, or the home as
// given when none is held; never through a name it resolved to, which a link put on
// its way leads elsewhere, and with no bound on that name's length. A home not made
// yet and not held (a tool or a test on a fresh one; the application makes and holds
// its home at start) is made whole there with `create`.
bool belowHome(const std::string& path) {
    const std::string& home = platform::homeDirectory();
    return home != "/" && isBelow(path, home);
}
}  // namespace

bool openStoreParent(ConfinedParent& parent, const std::string& given, bool create, std::string& why, unsigned mode) {
    const std::string path = normalAbsolute(given);
    if (belowHome(path)) return parent.openBeneath(platform::homeDirectory(), path, create, mode, why);
    return parent.open(storeRoot(path), path, create, why);
}

int openStoreDirectory(const std::string& given, bool create, std::string& why, unsigned mode) {
    std::string path = normalAbsolute(given);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (belowHome(path)) {
        ConfinedParent directory;
        if (!directory.openDirectoryBeneath(platform::homeDirectory(), path, create, mode, why)) {
            errno = directory.error();
            return -1;
        }
        return directory.release();
    }
    // Outside the home (a test's own directory, a path given whole): as the stores always made theirs.
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) why = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return fd;
}

namespace {
// A file under the home that others may read (an earlier version wrote the stores'
// files under the umask, 0644) is the player's alone once it is opened, not only
// once a save replaces it: the player's own regular file of one link only, as a
// mode changed on a file of several names would change the other names' too.
void keepToThePlayer(int fd, const struct stat& st, const std::string& path) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0 || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
        !belowHome(normalAbsolute(path)))
        return;
    if (::fchmod(fd, st.st_mode & 07700) != 0)
        dbg::printStorage("'%s' is readable by others and stays so (%s)", path.c_str(), std::strerror(errno));
}
}  // namespace

int openInPlaceFile(const std::string& path, int flags, unsigned mode, std::string& why) {
    ConfinedParent parent;
    std::string text;
    if (!openStoreParent(parent, path, false, text)) {
        // A link is named by the walk's own line; anything else is said of the file.
        why = parent.error() == EACCES && text.find(" is a link to ") != std::string::npos ? text
                                                                                           : "'" + path + "' " + text;
        errno = parent.error();
        return -1;
    }
    const int fd = openInPlaceFileAt(parent.directory(), parent.name(), path, flags, mode, &why);
    if (struct stat st{}; fd >= 0 && ::fstat(fd, &st) == 0) keepToThePlayer(fd, st, path);
    return fd;
}

int probeWrite(int directory) {
    int fd;
    do {
        fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Only a file system without unnamed files gets past without the probe.
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? 0 : errno;
    }
    ssize_t n;
    do {
        n = ::write(fd, "x", 1);
    } while (n < 0 && errno == EINTR);
    int error = n == 1 ? 0 : n < 0 ? errno : EIO;
    ::close(fd);
    if (error == 0 && ENGINE_FAULT_AT(Probe) != kFileOk) error = errno;
    return error;
}

int renameStoreFile(const std::string& from, const std::string& to, std::string* why) {
    ConfinedParent a, b;
    std::string text;
    if (!openStoreParent(a, from, false, text) || !openStoreParent(b, to, false, text)) {
        if (why) *why = text;
        return resultFromErrno(a.directory() < 0 ? a.error() : b.error());
    }
    if (::renameat(a.directory(), a.name().c_str(), b.directory(), b.name().c_str()) == 0) return kFileOk;
    if (why) *why = std::strerror(errno);
    return resultFromErrno(errno);
}

int removeStoreFile(const std::string& path, std::string* why) {
    ConfinedParent parent;
    std::string text;
    if (!openStoreParent(parent, path, false, text)) {
        if (why) *why = text;
        return resultFromErrno(parent.error());
    }
    if (::unlinkat(parent.directory(), parent.name().c_str(), 0) == 0) return kFileOk;
    if (why) *why = std::strerror(errno);
    return resultFromErrno(errno);
}

int makeStoreDirectories(const std::string& directory, std::string& why, unsigned mode) {
    const int fd = openStoreDirectory(directory, true, why, mode);
    if (fd < 0) return resultFromErrno(errno);
    ::close(fd);
    return kFileOk;
}

namespace {
// The walk's words about `path`: they name the link they met, which is `path` itself
// when the link is at its name; the path goes first only when they name another.
std::string aboutFile(const std::string& path, const std::string& why) {
    return why.rfind("'" + path + "'", 0) == 0 ? why : path + ": " + why;
}
}  // namespace

std::string linkOutOfStoreRoot(const std::string& given) {
    const std::string path = absolutePath(given);
    ConfinedParent parent;
    std::string why;
    if (path.empty() || openStoreParent(parent, path, false, why) || parent.error() != EACCES) return std::string();
    return aboutFile(path, why);
}

StoreFile readStoreFile(const std::string& given) { return readStoreFile(given, kMaxStoreFileBytes); }

StoreFile readStoreFile(const std::string& given, size_t limit) {
    StoreFile file;
    // A store opened on no file yet.
    if (given.empty()) return file;
    const std::string path = absolutePath(given);
    ConfinedParent parent;
    std::string why;
    if (!openStoreParent(parent, path, false, why)) {
        // No directory yet (or a file in its place, which the save meets) is a new
        // store; anything else is not the store's to read.
        if (parent.error() == ENOENT || parent.error() == ENOTDIR) return file;
        file.state = StoreFile::Refused;
        file.why = aboutFile(path, why);
        file.error = parent.error();
        return file;
    }
    // What is at the name is looked at before it is opened (opening a device can act
    // on it), and the open file again, for what replaced it meanwhile.
    auto odd = [&](const std::string& problem, const struct stat& st) {
        file.state = StoreFile::Odd;
        file.why = "'" + path + "' " + problem;
        file.error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EPERM : EINVAL;
        return file;
    };
    struct stat st {};
    if (::fstatat(parent.directory(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return file;
    } else if (std::string problem = storeEntryProblem(st, path); !problem.empty()) {
        return odd(problem, st);
    }
    const int fd = openRegularFileAt(parent.directory(), parent.name(), O_RDONLY, &why);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return file;
        if ((error == EISDIR || error == EINVAL) &&
            ::fstatat(parent.directory(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (std::string problem = storeEntryProblem(st, path); !problem.empty()) return odd(problem, st);
        }
        // A link put at the name since the walk is left alone; a file that cannot be
        // opened is the store's file all the same, kept before it is replaced.
        file.state = error == ELOOP ? StoreFile::Refused : StoreFile::Unreadable;
        file.why = path + ": " + why;
        file.error = error;
        return file;
    }
    if (::fstat(fd, &st) == 0) {
        if (std::string problem = storeEntryProblem(st, path); !problem.empty()) {
            ::close(fd);
            return odd(problem, st);
        }
        keepToThePlayer(fd, st, path);
    }
    if (st.st_size == 0) {
        ::close(fd);
        file.state = StoreFile::Empty;
        return file;
    }
    if (int injected = ENGINE_FAULT_AT(Read)) {
        file.error = errno;
        ::close(fd);
        file.state = StoreFile::Unreadable;
        file.why = path + ": cannot be read (" + resultText(injected) + ")";
        return file;
    }
    if (!readWholeFile(fd, path, limit, file.bytes, file.why)) {
        file.state = StoreFile::Unreadable;
        file.error = file.bytes.empty() && file.why.find("over the limit") != std::string::npos ? EFBIG : EIO;
        return file;
    }
    // It may have been emptied since the stat.
    file.state = file.bytes.empty() ? StoreFile::Empty : StoreFile::Read;
    return file;
}

std::string storeEntryProblem(const struct stat& st, const std::string& path) {
    if (!S_ISREG(st.st_mode)) return inPlaceProblem(st);
    // Under the home, the player's own files only; the bundle and the files a caller
    // names outside it are whoever installed them.
    if (st.st_uid != ::geteuid() && belowHome(normalAbsolute(path)))
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return std::string();
}

std::optional<std::string> readSmallStoreFile(const std::string& path, size_t limit) {
    StoreFile file = readStoreFile(path, limit);
    if (file.state == StoreFile::Empty) return std::string();
    if (file.state != StoreFile::Read) return std::nullopt;
    return std::string(file.bytes.begin(), file.bytes.end());
}

int readFile(const char* path, std::vector<uint8_t>& out) {
    out.clear();
    if (path == nullptr) {
        dbg::printStorage("readFile NULL param passed in");
        return kFileOtherError;
    }
    StoreFile file = readStoreFile(path);
    switch (file.state) {
        case StoreFile::Missing:
        case StoreFile::Empty: return kFileNotFound;
        case StoreFile::Read: out = std::move(file.bytes); return kFileOk;
        case StoreFile::Unreadable:
        case StoreFile::Odd:
        case StoreFile::Refused: dbg::printStorage("readFile %s", file.why.c_str()); return resultFromErrno(file.error);
    }
    return kFileOtherError;
}

namespace {
// The n-th kept name of a store: "<stem>", "<stem>.2", ...
std::string keptName(const std::string& path, const std::string& base, int n) {
    const std::string stem = (base.empty() ? path : base) + ".corrupt";
    return n == 1 ? stem : stem + "." + std::to_string(n);
}
}  // namespace

int keepAside(const std::string& path, std::string& keptAs, const std::string& base, std::string* why) {
    keptAs.clear();
    std::string text;
    auto fail = [&](int result, const std::string& reason) {
        dbg::printStorage("keepAside: %s", reason.c_str());
        if (why) *why = reason;
        return result;
    };
    ConfinedParent from;
    if (!openStoreParent(from, absolutePath(path), false, text)) {
        if (from.error() == ENOENT) return kFileOk;
        return fail(resultFromErrno(from.error()), path + ": " + text);
    }
    // The kept names' directory by the walk; each name is then tried as it stands,
    // so that whatever took it (a link among them) is never followed.
    const std::string first = absolutePath(keptName(path, base, 1));
    const int names = openStoreDirectory(getDirectoryName(first), false, text);
    // A failure says why in every case, in the result's own words where nothing else does.
    auto failQuietly = [&](int result) {
        if (why) *why = resultText(result);
        return result;
    };
    if (names < 0) {
        const int error = errno;
        if (error == ENOENT) return failQuietly(kFileNotFound);
        return fail(resultFromErrno(error), first + ": " + text);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{names};
    // What is not the store's file (a FIFO, a directory, another user's file) is moved
    // out of the way; the store's own damaged file is linked, so that it stays in place
    // until its replacement is written.
    struct stat found {};
    const bool move = ::fstatat(from.directory(), from.name().c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                      !storeEntryProblem(found, path).empty();
    int copies = 0;
    for (int n = 1; n <= kMaxKeptNames; ++n) {
        const std::string name = keptName(path, base, n);
        const std::string leaf = name.substr(name.rfind('/') + 1);
        bool kept = !move && ::linkat(from.directory(), from.name().c_str(), names, leaf.c_str(), 0) == 0;
        // No hard links here (another file system, one without them): moved, never
        // over a kept file.
        if (!kept && (move || (errno != ENOENT && errno != EEXIST)))
            kept = ::renameat2(from.directory(), from.name().c_str(), names, leaf.c_str(), RENAME_NOREPLACE) == 0;
        if (kept) {
            keptAs = name;
            return kFileOk;
        }
        if (errno == ENOENT) {
            // The name's directory is gone, or the file is: only the second is nothing to keep.
            struct stat st;
            if (::fstatat(from.directory(), from.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                return kFileOk;
            return failQuietly(kFileNotFound);
        }
        if (errno != EEXIST) {
            const int error = errno;
            return fail(resultFromErrno(error),
                        "'" + path + "' cannot be kept as '" + name + "' (" + std::strerror(error) + ")");
        }
        // Taken: by an earlier copy, or by something no copy is (skipped, with a line).
        struct stat st;
        if (::fstatat(names, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && storeEntryProblem(st, name).empty()) {
            if (++copies == kMaxKeptAside)
                return fail(kFileExists,
                            "all " + std::to_string(kMaxKeptAside) + " kept copies of '" + path + "' are taken");
            continue;
        }
        const std::string problem =
            S_ISLNK(st.st_mode) ? std::string("is a link, never followed") : storeEntryProblem(st, name);
        dbg::printStorage("keepAside: '%s' %s; the next name is used", name.c_str(), problem.c_str());
    }
    return fail(kFileExists, "every name it may be kept under, '" + keptName(path, base, 1) + "' to '" +
                                 keptName(path, base, kMaxKeptNames) + "', is taken, " +
                                 (copies == 0 ? std::string("none") : "only " + std::to_string(copies) + " of them") +
                                 " by a kept copy (the others by links, directories, FIFOs or another user's files)");
}

bool dropOldestKeptCopy(const std::string& path, std::string& dropped, const std::string& base) {
    dropped.clear();
    struct timespec oldest {};
    for (int n = 1; n <= kMaxKeptNames; ++n) {
        const std::string name = keptName(path, base, n);
        ConfinedParent at;
        std::string why;
        struct stat st;
        // Only a copy this helper made: the player's own regular file, never what else took the name.
        if (!openStoreParent(at, absolutePath(name), false, why) ||
            ::fstatat(at.directory(), at.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            !storeEntryProblem(st, name).empty())
            continue;
        if (dropped.empty() || st.st_mtim.tv_sec < oldest.tv_sec ||
            (st.st_mtim.tv_sec == oldest.tv_sec && st.st_mtim.tv_nsec < oldest.tv_nsec)) {
            dropped = name;
            oldest = st.st_mtim;
        }
    }
    if (dropped.empty()) return false;
    ConfinedParent at;
    std::string why;
    if (openStoreParent(at, absolutePath(dropped), false, why) && ::unlinkat(at.directory(), at.name().c_str(), 0) == 0)
        return true;
    dropped.clear();
    return false;
}

int keepAsideForSave(const std::string& path, std::string& keptAs, std::string& dropped, const std::string& base,
                     std::string* why) {
    dropped.clear();
    int kept = keepAside(path, keptAs, base, why);
    if (kept == kFileExists && dropOldestKeptCopy(path, dropped, base)) kept = keepAside(path, keptAs, base, why);
    return kept;
}

namespace {
// Whether `name` is "<file>.tmp.XXXXXX" as openUniqueTemporary makes it.
bool isUniqueTemporary(const std::string& name, const std::string& file) {
    const std::string prefix = file + ".tmp.";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}
}  // namespace

int removeStaleTemporaries(const std::string& given) {
    const std::string path = absolutePath(given);
    ConfinedParent parent;
    std::string why;
    if (path.empty() || !openStoreParent(parent, path, false, why)) return 0;
    // A second descriptor: the listing consumes (and closes) its own.
    const int listed = ::openat(parent.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (directory == nullptr) {
        if (listed >= 0) ::close(listed);
        return 0;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != parent.name() + ".tmp" && !isUniqueTemporary(name, parent.name())) continue;
        // Only files a save left: never a directory or a link put at such a name.
        struct stat st;
        if (::fstatat(parent.directory(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            stale.push_back(name);
    }
    ::closedir(directory);
    int removed = 0;
    for (const std::string& name : stale) {
        if (::unlinkat(parent.directory(), name.c_str(), 0) != 0) continue;
        dbg::printStorage("removed '%s', the temporary of a save that never finished", name.c_str());
        ++removed;
    }
    return removed;
}

#if ENGINE_TESTING
namespace testing {
void setSaveHook(SaveHook hook) { s_saveHook = hook; }
int injectedError(SavePoint point) { return s_saveHook ? s_saveHook(point) : 0; }
void setAtomicSaves(bool atomic) { s_atomicSaves = atomic; }

const SaveRefusal kSaveRefusals[3] = {
    {ENOSPC, "no space left on the device"}, {EACCES, "permission denied"}, {EIO, "input/output error"}};

namespace {
int s_refusedAtOpen = 0;
int refuseAtOpen(SavePoint point) { return point == SavePoint::Opened ? s_refusedAtOpen : 0; }
}  // namespace

RefusedSaves::RefusedSaves(int error) {
    s_refusedAtOpen = error;
    setSaveHook(&refuseAtOpen);
}

RefusedSaves::~RefusedSaves() {
    setSaveHook(nullptr);
    s_refusedAtOpen = 0;
}
}  // namespace testing
#endif

}  // namespace engine::storage
