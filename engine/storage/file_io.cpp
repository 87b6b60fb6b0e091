#include "engine/storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "engine/foundation/log.h"
#include "platform/directories.h"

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
[[maybe_unused]] const bool s_resetHookAdded = (engine::testing::addResetHook("storage file hooks", [] {
    s_saveHook = nullptr;
    s_atomicSaves = true;
}), true);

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
    while (::fsync(handle->fd) != 0) {
        if (errno != EINTR) return resultFromErrno(errno);
    }
    return kFileOk;
}

// Closes and reports whether the close itself failed (delayed write errors).
int closeChecked(FileHandle* handle) {
    int result = ::close(handle->fd) == 0 ? kFileOk : resultFromErrno(errno);
    delete handle;
    return result;
}

int syncDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return resultFromErrno(errno);
    int result = ::fsync(fd) == 0 ? kFileOk : resultFromErrno(errno);
    ::close(fd);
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

std::string getDocumentsDirectory() {
    return platform::documentsDirectory();
}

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
    do {
        fd = ::open(path, openFlags(mode) | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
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
    if (::mkdir(path, 0755) != 0) return resultFromErrno(errno);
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
    return result != kFileOk ? result : closed;
}

int writeFileAtomic(const char* path, const void* bytes, int length, int& count) {
    return writeFileAtomic(path, bytes, length, count, 0666);
}

int writeFileAtomic(const char* path, const void* bytes, int length, int& count, unsigned permissions) {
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
    // Same directory as the target, so the rename cannot cross file systems.
    std::string temp = std::string(path) + ".tmp";
    // A stale temporary (a killed save's, or a link planted there) is removed and
    // the new one created exclusively, so the write can never go through a link.
    ::unlink(temp.c_str());
    int fd;
    do {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(permissions & 0777));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        dbg::printStorage("writeFile openFile failed");
        return resultFromErrno(errno);
    }
    auto* handle = new FileHandle{fd};
    int result = kFileOk;
    result = ENGINE_FAULT_AT(Opened);
    if (result == kFileOk) result = writeData(handle, bytes, length, count);
    if (result == kFileOk) result = syncFile(handle);
    int closed = closeChecked(handle);
    if (result == kFileOk) result = closed;
    if (result == kFileOk) result = ENGINE_FAULT_AT(BeforeRename);
    if (result == kFileOk && ::rename(temp.c_str(), path) != 0) result = resultFromErrno(errno);
    if (result != kFileOk) {
        ::unlink(temp.c_str());
        return result;
    }
    if (int hooked = ENGINE_FAULT_AT(Renamed)) return hooked;
    // Makes the rename itself durable; the data is already in place for readers.
    std::string target = path;
    size_t slash = target.rfind('/');
    return syncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
}

int keepAside(const std::string& path, std::string& keptAs) {
    const std::string aside = path + ".corrupt";
    ::unlink(aside.c_str());
    if (::link(path.c_str(), aside.c_str()) != 0 && std::rename(path.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return kFileOk;
        return resultFromErrno(error);
    }
    keptAs = aside;
    return kFileOk;
}

int readFile(const char* path, std::vector<uint8_t>& out) {
    if (path == nullptr) {
        dbg::printStorage("readFile NULL param passed in");
        return kFileOtherError;
    }
    int size = 0;
    getSize(path, size);
    if (size < 1) {
        dbg::printStorage("readFile %s getSize %d", path, size);
        return kFileNotFound;
    }
    if (int injected = ENGINE_FAULT_AT(Read)) return injected;
    int result = kFileOk;
    FileHandle* handle = openFile(path, kModeRead, result);
    if (handle == nullptr) return result;
    out.assign(static_cast<size_t>(size), 0);
    int count = 0;
    result = readData(handle, out.data(), size, count);
    closeFile(handle);
    // The file may have shrunk since the stat.
    if (result == kFileOk && count >= 0) out.resize(static_cast<size_t>(count));
    return result;
}

#if ENGINE_TESTING
namespace testing {
void setSaveHook(SaveHook hook) {
    s_saveHook = hook;
}
void setAtomicSaves(bool atomic) {
    s_atomicSaves = atomic;
}
}  // namespace testing
#endif

}  // namespace engine::storage
