#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/named_file.h"

namespace app {

// Where a run's last frame goes, found before the run by checkPngPath. A FIFO or a
// device is opened then and kept open to the end, so that its reader sees the one
// picture and nothing waits at the end; a file (or a name not taken) is written at
// the end into the folder found then, held open, whatever its path names by then.
// Closed with it.
class PngTarget {
public:
    PngTarget() = default;
    ~PngTarget();
    PngTarget(const PngTarget&) = delete;
    PngTarget& operator=(const PngTarget&) = delete;

    const std::string& path() const { return m_path; }

private:
    friend bool checkPngPath(const std::string&, PngTarget&, std::string&);
    friend bool writePng(PngTarget&, int, int, const std::vector<uint8_t>&, std::string&);
    std::string m_path;
    engine::WritePlace m_place;
    int m_fd = -1;
};

// Whether writePng could write `path` at the end of the run, asked before it: a
// file there must open for writing, a name not taken needs a folder that takes a
// new file, and a FIFO must have a reader (it and a device are opened now, without
// waiting); a link is followed only as engine::findWritePlace allows, and another
// user's file in a shared folder is refused. Nothing is left behind. False with `error` as "<path>: cannot be
// written (<why>)", in the words every file flag's check uses.
bool checkPngPath(const std::string& path, PngTarget& target, std::string& error);

// Writes RGBA rows from the top as a PNG file, whole or not at all where it can: a
// file is replaced by a new one written beside it (with its mode, and its group
// where the user may give it), or, where its folder takes no new file or has no
// room for a second copy, written where it lies. A link found at the name then is
// replaced, never followed. False with `error` naming the file and why.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string& error);
// The same to a target checkPngPath found, into its kept descriptor if it has one.
bool writePng(PngTarget& target, int width, int height, const std::vector<uint8_t>& rgba, std::string& error);

// Removes the file a picture is being written into beside its target, if one is:
// for a process that ends at once (a second interrupt) from any thread.
void removeUnfinishedPicture();

// Reads a PNG file as RGBA rows from the top; pictures wider or taller than
// `maxSide` are refused unread. False with `error` naming the file.
bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba, std::string& error,
             int maxSide = 4096);

}  // namespace app
