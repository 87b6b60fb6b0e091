#pragma once
// The small file layer of the file storage backend. Paths are zero-terminated
// texts; results are the codes below (0 success), every failure also logged.

#include <cstdint>
#include <string>
#include <vector>

namespace engine::storage {

enum FileResult : int {
    kFileOk = 0,
    kFileAccessDenied = 1,  // EACCES
    kFileNotFound = 2,      // ENOENT; also readFile of an empty file
    kFileExists = 3,        // EEXIST
    kFileNotDirectory = 4,  // ENOTDIR
    kFileIsDirectory = 5,   // EISDIR
    kFileIoError = 6,       // EIO
    kFileNoSpace = 7,       // ENOSPC
    kFileOtherError = 8,    // any other errno, a null argument, a bad open flag
};

// Open modes of openFile, as the stdio mode texts.
enum FileMode : int {
    kModeRead = 0,         // "r"
    kModeReadWrite = 1,    // "r+"
    kModeWrite = 2,        // "w": create or truncate
    kModeWriteRead = 3,    // "w+"
    kModeAppend = 4,       // "a"
    kModeAppendRead = 5,   // "a+"
};

// An open file; owned by whoever opened it until closeFile.
struct FileHandle;

// The result code of an errno value.
int resultFromErrno(int error);
// What a result code means, for log lines ("permission denied", ...).
const char* resultText(int result);

// Stats `path`; `size` gets the file size (files over 2 GB report INT32_MAX).
int getSize(const char* path, int& size);
bool fileExists(const char* path);
std::string appendPathComponent(const std::string& directory, const std::string& name);
// The text before the last "/", or the whole path without one.
std::string getDirectoryName(const std::string& path);
std::string getDocumentsDirectory();

FileHandle* openFile(const char* path, int mode, int& result);
void closeFile(FileHandle* handle);
int makeDir(const char* path);
// makeDir, with an existing directory counting as success.
int makeDirIfMissing(const char* path);

// Writes all `length` bytes; `count` gets how many were written (-1 before any).
// Fewer than `length` is a failure. Writing zero bytes succeeds.
int writeData(FileHandle* handle, const void* bytes, int length, int& count);
// Reads up to `length` bytes; `count` 0 with result 0 at the end of the file.
int readData(FileHandle* handle, void* buffer, int length, int& count);
// Rewrites `path` in place: create or truncate, write, close.
int writeFile(const char* path, const void* bytes, int length, int& count);
// Replaces `path` atomically: writes a new "<path>.tmp" in the same directory
// (made afresh, never through a file or link already there), syncs it,
// renames it over `path` and syncs the directory. A reader sees the old file or the
// new one whole; a failure leaves the old file in place.
int writeFileAtomic(const char* path, const void* bytes, int length, int& count);
// The same, the new file created with `permissions` (before the umask) instead of
// 0666: 0600 for a file only its owner may read.
int writeFileAtomic(const char* path, const void* bytes, int length, int& count, unsigned permissions);
// Keeps a damaged file as "<path>.corrupt" before a new file replaces it; one
// generation: an older kept copy is replaced. A hard link leaves the file in place
// until the new one takes its name; where links are refused the file is renamed.
// kFileOk when kept (`keptAs` gets the name) or when there was nothing to keep;
// otherwise the failure, with the file left where it is, so that the caller does
// not overwrite the only copy of what may still be recovered.
int keepAside(const std::string& path, std::string& keptAs);
// Reads the whole file into `out`.
int readFile(const char* path, std::vector<uint8_t>& out);

#if ENGINE_TESTING
namespace testing {
// Points of a save (and of readFile) where tests pause, kill or fail it.
enum class SavePoint {
    Opened,        // the file being written is open (and, in place, truncated)
    MidWrite,      // half of the bytes are written
    BeforeRename,  // the new file is written and synced, not yet in place
    Renamed,       // the new file is in place, the directory not yet synced
    Read,          // readFile is about to open an existing, non-empty file
};
// Called at each point; answering an errno value fails the save there with it.
using SaveHook = int (*)(SavePoint point);
void setSaveHook(SaveHook hook);
// With false, writeFileAtomic rewrites in place as writeFile does (to show what
// the atomic path protects against).
void setAtomicSaves(bool atomic);
}  // namespace testing
#endif

}  // namespace engine::storage
