#pragma once
// The small file layer of the stores: the file storage backend and the
// property-list stores of the application. Paths are zero-terminated texts;
// results are the codes below (0 success), every failure also logged. What both
// kinds of store do with their file is here once: reading it within one size limit,
// keeping a damaged one aside before it is replaced, and never reading or writing
// through a link that leads out of the directory the store belongs to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/confinement.h"
// openInPlaceFileAt and inPlaceProblem, for what the stores change in place.
#include "engine/files/whole_file.h"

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
    kModeRead = 0,        // "r"
    kModeReadWrite = 1,   // "r+"
    kModeWrite = 2,       // "w": create or truncate
    kModeWriteRead = 3,   // "w+"
    kModeAppend = 4,      // "a"
    kModeAppendRead = 5,  // "a+"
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
// Replaces `path` atomically: writes a new "<path>.tmp.XXXXXX" of its own in the
// same directory (made afresh, never through a file or link already there), syncs it,
// renames it over `path` and syncs the directory. A reader sees the old file or the
// new one whole; a failure leaves the old file in place. The directory is reached by
// openStoreParent's walk: a path under the home that a link is on, or a path
// elsewhere that a link leads out of storeRoot(path), is refused (kFileAccessDenied),
// however late the link was planted.
// Only the player's own regular file is replaced: anything else at the name (a FIFO,
// a directory, another user's file) is kept aside first, as a damaged file is, and
// the write fails when it cannot be. The new file is readable by its owner only
// (0600): every store keeps the player's own state, and a folder made by an earlier
// version, or by hand, may let others list it.
int writeFileAtomic(const char* path, const void* bytes, int length, int& count);
// The same, the new file created with `permissions` (before the umask) instead of 0600.
int writeFileAtomic(const char* path, const void* bytes, int length, int& count, unsigned permissions);

// A store holds a few kilobytes; 16 MB is far above any real one and bounds what a
// load takes into memory. Saving keeps to it too, so that a saved store loads again.
constexpr size_t kMaxStoreFileBytes = size_t(16) << 20;
// Damaged copies kept beside a store file: "<file>.corrupt", then "<file>.corrupt.2"
// and so on. Each is one damaged load, so the count is not reached by chance; it
// bounds the disk that a store which keeps failing can take.
constexpr int kMaxKeptAside = 8;
// The names a kept copy may take: a name already taken by what is not a kept copy (a
// link, a directory, a FIFO, another user's file) is skipped and the next one tried,
// up to this many, so that a few odd entries do not stop a store's saves while a
// folder full of them cannot make a save slow.
constexpr int kMaxKeptNames = 32;

// The directory a store file outside the home may not leave through a link: the
// file's own directory, resolved.
std::string storeRoot(const std::string& path);
// The one way to a file under the home: the parent directory of `path`, opened for
// the *at calls, by a walk from the home that follows no link at any component
// below it (a link anywhere under the home is refused, EACCES, `why` naming it and
// where it leads). The home a game holds (holdHomeDirectory) is the folder held since
// the start, wherever it lies now: never made again, and a home removed during the
// run fails the walk (ENOENT) with its own line said once. A home not held (a tool,
// a test) is reached as engine::openNamedFolder reaches a folder a person names, its
// links followed only as the kernel's guard for shared folders allows and another
// user's folder in a shared folder refused, afresh at each call from the home as
// given, whatever it resolves to. With `create`, missing directories are made with
// `mode` (before the umask). A path outside the home is held to storeRoot(path) as
// before. Every file the application makes, opens, renames or deletes under the home
// goes through this.
bool openStoreParent(ConfinedParent& parent, const std::string& path, bool create, std::string& why,
                     unsigned mode = 0777);
// The same for a directory itself: its descriptor (the caller closes it), or -1
// with errno set and `why` saying what is wrong.
int openStoreDirectory(const std::string& path, bool create, std::string& why, unsigned mode = 0777);
// Makes `directory` and the missing ones above it by that walk; kFileOk when it is
// there, else the failure with `why` saying what is wrong.
int makeStoreDirectories(const std::string& directory, std::string& why, unsigned mode = 0777);

// A file under the home changed where it lies rather than replaced by a rename (the
// home's lock file, the analytics events, the catalogue's times, a crash report):
// reached by that walk and opened by openInPlaceFileAt, so only a regular file of one
// link owned by the player is written. Else -1 with errno set and `why` naming the
// file and what is wrong (a link on the way or at its name in the walk's own words).
// Every file written in place under the home goes through this.
int openInPlaceFile(const std::string& path, int flags, unsigned mode, std::string& why);

// Writes one byte to a new file without a name in the open `directory` (nothing is
// left behind), so that a read-only mount is found whatever the mode bits say (root
// writes through them): 0 when it took, or when the file system has no unnamed
// files; else the errno of the failure (EROFS, EACCES, ENOSPC, ...).
int probeWrite(int directory);

// rename(2) and unlink(2) of files reached by that walk: result codes.
int renameStoreFile(const std::string& from, const std::string& to, std::string* why = nullptr);
int removeStoreFile(const std::string& path, std::string* why = nullptr);

// What keeps `path` from being a store's file or directory: a link on its way that
// openStoreParent refuses, the text naming the link and where it leads; empty
// when there is none. For the stores that check before making directories.
std::string linkOutOfStoreRoot(const std::string& path);

// What keeps the entry `st` at `path`, a store's own name, from being read or
// replaced as the store's file: empty for a regular file (a link at the name is the
// walk's to refuse); else what it is, as "is a FIFO, not a regular file", "is a
// directory" or, for a file under the home that is not the player's, "belongs to
// another user (uid N)". A file of several links is a store's file: a save replaces
// its name and leaves the other names as they were.
std::string storeEntryProblem(const struct stat& st, const std::string& path);

// A store file as a load finds it.
struct StoreFile {
    enum State {
        Missing,     // no file (or no directory): a new store
        Empty,       // a file of no bytes
        Read,        // `bytes` hold the file
        Unreadable,  // the store's file, but unreadable or over the limit: to be kept aside
        Odd,         // what storeEntryProblem names is at the name: never opened, kept aside as a damaged file is
        Refused,     // reached through a link (on its way or at its name) or otherwise not openable: left alone
    };
    State state = Missing;
    std::vector<uint8_t> bytes;
    // For Unreadable, Odd and Refused: the file and what is wrong, and the errno value.
    std::string why;
    int error = 0;
};
StoreFile readStoreFile(const std::string& path);
// The same within `limit` bytes rather than kMaxStoreFileBytes.
StoreFile readStoreFile(const std::string& path, size_t limit);
// A small file under the home (or beside it) whole, as readStoreFile reaches and
// bounds it: its bytes (empty for an empty file), or none when it is missing,
// unreadable, over `limit` or refused.
std::optional<std::string> readSmallStoreFile(const std::string& path, size_t limit);
// readStoreFile as a result code: kFileNotFound for a missing or empty file, with
// `out` holding the bytes on kFileOk.
int readFile(const char* path, std::vector<uint8_t>& out);

// Keeps the damaged file `path` (or whatever else is at the store's name, a FIFO or a
// directory among them), before a new file replaces it, under the first free name of
// `base` (default: `path`) + ".corrupt", ".corrupt.2", ... ".corrupt.<kMaxKeptNames>":
// as a hard link, so the file stays in place until its replacement is written, or
// where links are refused moved there. A kept copy is never replaced, and a name
// taken by anything else (a link, a directory, a FIFO, another user's file) is neither
// followed nor replaced: the next name is used, and it does not count as a copy.
// kFileOk when kept (`keptAs` gets the name) or when there was nothing to keep
// (`keptAs` empty); otherwise the failure, with `why` saying it in words (kFileExists
// when kMaxKeptAside copies are kept or no name is left), and the file left where it
// is, so that the caller does not overwrite the only copy of what may still be
// recovered. The one helper of every store that keeps damaged files: the options
// store, the property-list stores, the defaults and the services'.
int keepAside(const std::string& path, std::string& keptAs, const std::string& base = {}, std::string* why = nullptr);
// For a store that must go on saving once keepAside answers kFileExists: removes the
// oldest of the kept copies (the earliest modified regular file of the player's own at
// the kept names) so that keepAside finds a name again. `dropped` gets its name;
// false when none could be removed.
bool dropOldestKeptCopy(const std::string& path, std::string& dropped, const std::string& base = {});

// keepAside for a store that must go on saving: when no name is free, the oldest kept
// copy is dropped (`dropped` gets its name, for the caller's log line) and the newest
// damage is kept. The one routine of every store that keeps damaged files before it
// writes; `why` says what stopped it when it answers a failure.
int keepAsideForSave(const std::string& path, std::string& keptAs, std::string& dropped, const std::string& base = {},
                     std::string* why = nullptr);

// Removes what saves of `path` killed before their rename left beside it (the
// regular files "<path>.tmp.XXXXXX", and "<path>.tmp" of earlier versions); each
// is a whole copy of the store. For a store being opened, under its lock (or the
// home's): a save in progress elsewhere would lose its temporary. Answers how many.
int removeStaleTemporaries(const std::string& path);

#if ENGINE_TESTING
namespace testing {
// Points of a save (and of readStoreFile) where tests pause, kill or fail it.
enum class SavePoint {
    Opened,        // the file being written is open (and, in place, truncated)
    MidWrite,      // half of the bytes are written
    Sync,          // the new file is written; answering fails its sync
    Close,         // the file written is closed; answering fails the close
    BeforeRename,  // the new file is written and synced, not yet in place
    Renamed,       // the new file is in place, the directory not yet synced
    Read,          // readStoreFile has opened an existing, non-empty file
    Probe,         // probeWrite has written its byte; answering fails it there
    FolderLock,    // a StoreLock is about to lock a store's folder in place of its lock file
};
// Called at each point; answering an errno value fails the save there with it.
using SaveHook = int (*)(SavePoint point);
void setSaveHook(SaveHook hook);
// The errno value the hook answers at `point`, or 0 (for the points outside this file).
int injectedError(SavePoint point);
// With false, writeFileAtomic rewrites in place as writeFile does (to show what
// the atomic path protects against).
void setAtomicSaves(bool atomic);

// Errors a save may meet, each with the words a store's message gives for it.
struct SaveRefusal {
    int error;
    const char* words;
};
extern const SaveRefusal kSaveRefusals[3];
// While it lives, every save fails at its opening with `error`.
class RefusedSaves {
public:
    explicit RefusedSaves(int error);
    ~RefusedSaves();
    RefusedSaves(const RefusedSaves&) = delete;
    RefusedSaves& operator=(const RefusedSaves&) = delete;
};
}  // namespace testing
#endif

}  // namespace engine::storage
