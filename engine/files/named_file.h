#pragma once
// Files a user names by path (the command line's flags), looked at before they are
// used, and opened so that nothing waits: what is wrong with one is said in the same
// words whichever flag names it. A file read whole must be a regular file (a FIFO
// would wait for a writer, a device may never end); a FIFO written to must have a
// reader already (one without is refused, not waited on), and a device is opened
// as it is, never as the controlling terminal.

#include <string>

namespace engine {

// What keeps `path` from being read whole, found without opening anything but a
// regular file: empty when nothing does; else "it is a folder", "it is a FIFO, not
// a regular file" (a device, a socket likewise), or the system's words ("No such
// file or directory", "Permission denied").
std::string readProblem(const std::string& path);

// open(2) of `path` to write, `flags` added to O_WRONLY (O_CREAT, O_TRUNC): it never
// waits, and the descriptor is blocking once open. -1 with errno set and `why` in
// writeFailure's words.
int openToWrite(const std::string& path, int flags, unsigned mode, std::string* why = nullptr);

// The words for an open of `path` to write that failed with `error`: "it names a
// folder, not a file", "it is a folder", "it is a FIFO that no process reads", "it
// is a socket, not a file", "no folder F", "F is not a folder", "F: <the system's
// words>" where a new file cannot be made in F, or the system's words.
std::string writeFailure(const std::string& path, int error);

// What keeps a file from being written at `path` later (a picture at the end of a
// run), asked before: empty when nothing does. A regular file there must open for
// writing (it is then replaced, or written where it lies when its folder takes no
// new file); a name not taken needs a folder that takes a new file, which a file
// made and removed at once shows as the write will find it. Nothing is left behind.
// Anything else there is for openToWrite.
std::string laterWriteProblem(const std::string& path);

// `path` with the links at its end followed, so that a file named by a link is
// written where the link leads; empty with `error` set past 40 links.
std::string followLinks(std::string path, int& error);

// What a file that is not regular is ("a directory", "a link", "a FIFO", "a socket",
// "a device"), `mode` as stat gives it, for the words that refuse it.
const char* fileKindOf(unsigned mode);

// The folder of `path` ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace engine
