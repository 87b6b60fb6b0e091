#pragma once
// Whole-file reads from a local path, for every reader that takes a file by path
// (script files, input replays, the bundle's settings, stores). Only regular files
// are read: a directory is refused, and a FIFO (which would block), a device such
// as /dev/zero (which never ends) or a socket is refused without blocking. Every
// read is bounded by a limit that the caller picks for its kind of file, checked
// against the size before reading and again while reading, since a file may grow
// meanwhile or report no size at all (as /proc's files do). Files written in place
// rather than replaced are opened here too (openInPlaceFileAt), held to one rule.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// The bundle's own settings files ("manifest.json", "thirdparty.json") hold a few
// kilobytes; each is read whole (and its digest taken) within this.
constexpr size_t kMaxBundleFileBytes = size_t(4) << 20;

// open(2) of `path` with `flags` (O_CLOEXEC, O_NOCTTY and, for the open only,
// O_NONBLOCK are added) when it names a regular file; else -1 with `why` saying
// what it is ("is a directory", "is not a regular file", "cannot be read (...)").
int openRegularFile(const std::string& path, int flags, std::string* why = nullptr);

// Reads the regular file at `path` whole into `out` (emptied first). On failure
// answers false with `out` empty and `error` as "<path>: <what is wrong>".
bool readWholeFile(const std::string& path, size_t limit, std::string& out, std::string& error);
bool readWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error);
// The same for a descriptor opened by openRegularFile or openRegularFileAt (closed
// here), `path` naming it in the error.
bool readWholeFile(int fd, const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error);

// openRegularFile for `name` in the open directory `directory`, never following a
// link (O_NOFOLLOW).
int openRegularFileAt(int directory, const std::string& name, int flags, std::string* why = nullptr);

// A file changed where it lies (appended to, rewritten, its times or mode set) rather
// than replaced by a rename reaches past itself unless it is a regular file of one
// link owned by this process's user: a second link shares its bytes with a name
// elsewhere, another user's file is not the player's to change, and a FIFO or a
// device is no file at all. Empty when `st` is such a file; else what it is, as
// "is a FIFO, not a regular file" or "has 2 links (its bytes are shared with a name
// elsewhere)".
std::string inPlaceProblem(const struct stat& st);

// open(2) of `name` in the open `directory` for a change in place: the existing file
// is looked at before it is opened and the open one again, and only one that
// inPlaceProblem finds nothing against is kept (O_NOFOLLOW, O_CLOEXEC, O_NOCTTY added,
// O_NONBLOCK for the open only, and O_TRUNC applied only once the file passed). Else
// -1 with errno set (ELOOP for a link, EISDIR, EINVAL for what is not a regular file,
// EMLINK, EPERM for another user's) and `why` naming `path` and what is wrong.
int openInPlaceFileAt(int directory, const std::string& name, const std::string& path, int flags, unsigned mode,
                      std::string* why = nullptr);

}  // namespace engine
