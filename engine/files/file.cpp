/*
 * Implements the writeable and read-only file objects on top of stdio streams. Each object opens
 * its stream when content is first needed and keeps it for later calls. The writeable class also
 * remembers the stream's mode and reopens the file whenever an operation needs another one, which
 * makes closing and flushing part of each switch. The read-only class can swap its stream for
 * bytes held in memory, and then answers from those alone. The helpers at the top do the opening,
 * measuring and positioned reading for both.
 */
#include "engine/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "engine/files/confinement.h"
#include "engine/files/named_file.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/log.h"

ENGINE_CLASS_IMPL(engine::File, engine::class_base)
ENGINE_CLASS_IMPL(engine::LocalFile, engine::File)
ENGINE_CLASS_IMPL(engine::WriteableFile, engine::LocalFile)
ENGINE_CLASS_IMPL(engine::WriteableFileImpl, engine::WriteableFile)
ENGINE_CLASS_IMPL(engine::AssetFile, engine::LocalFile)

namespace engine {

namespace {

// fopen for regular files only (see openRegularFile); with `confinedTo`, opened by
// a walk from that directory that follows no link, the modes that write making the
// missing directories of the path. The modes that create write the file where it
// lies: only a regular file of one link owned by the player (openInPlaceFileAt).
FILE* openRegular(const std::string& path, const char* mode, const std::string& confinedTo = {}) {
    int flags = 0;
    if (std::strcmp(mode, "r") == 0) {
        flags = O_RDONLY;
    } else if (std::strcmp(mode, "r+") == 0) {
        // Without O_CREAT a missing file makes the open fail. The reading methods of
        // WriteableFileImpl rely on this to report an unwritten file as empty without creating it.
        flags = O_RDWR;
    } else if (std::strcmp(mode, "w") == 0) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else if (std::strcmp(mode, "w+") == 0) {
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else if (std::strcmp(mode, "a+") == 0) {
        flags = O_RDWR | O_CREAT | O_APPEND;
    } else {
        // An unlisted mode, "a" or "rb" for example, is turned down before anything is opened.
        return nullptr;
    }
    int fd = -1;
    if (confinedTo.empty() && (flags & O_CREAT) != 0) {
        // The modes that create write where the file lies.
        const int at = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string why;
        if (at >= 0) {
            fd = openInPlaceFileAt(at, std::filesystem::path(path).filename().string(), path, flags, 0666, &why);
            ::close(at);
        } else {
            why = "'" + path + "' cannot be reached (" + std::strerror(errno) + ")";
        }
        if (fd < 0) dbg::print("WriteableFileImpl - refusing %s", why.c_str());
    } else if (confinedTo.empty()) {
        fd = openRegularFile(path, flags);
    } else {
        ConfinedParent parent;
        std::string why;
        if (!parent.open(confinedTo, path, (flags & O_CREAT) != 0, why)) {
            // Reading a file that was never written finds no directory: not worth a line.
            if ((flags & O_CREAT) != 0 || why.find("No such file") == std::string::npos)
                dbg::print("WriteableFileImpl - refusing '%s': %s", path.c_str(), why.c_str());
            return nullptr;
        }
        // The modes that create write where the file lies.
        fd = (flags & O_CREAT) != 0 ? openInPlaceFileAt(parent.directory(), parent.name(), path, flags, 0666, &why)
                                    : openRegularFileAt(parent.directory(), parent.name(), flags);
        if (fd < 0 && (flags & O_CREAT) != 0) dbg::print("WriteableFileImpl - refusing %s", why.c_str());
    }
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose releases both. On failure the
    // descriptor still belongs to this function and has to be closed here.
    FILE* stream = ::fdopen(fd, mode);
    if (!stream) ::close(fd);
    return stream;
}

// Size of an open stream, its position kept; false when it cannot seek or the size
// does not fit the 32-bit size of the interface.
bool streamSize(FILE* stream, uint32_t& size) {
    // The size is found by seeking to the end, so the old position is put back for whoever reads
    // or writes next. Where long has 64 bits, a 5 GiB file ends at 5368709120, above UINT32_MAX,
    // and is reported as a failure instead of a wrapped size.
    long position = std::ftell(stream);
    if (position < 0 || std::fseek(stream, 0, SEEK_END) != 0) return false;
    long end = std::ftell(stream);
    std::fseek(stream, position, SEEK_SET);
    if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX) return false;
    size = static_cast<uint32_t>(end);
    return true;
}

size_t streamRead(FILE* stream, size_t offset, void* buffer, size_t length) {
    // An offset above LONG_MAX would not survive the cast to long that fseek needs.
    if (length == 0 || buffer == nullptr || offset > static_cast<size_t>(LONG_MAX)) return 0;
    // Reads that follow on from each other need no seek: after 100 bytes from offset 0 the stream
    // already stands at 100, so a read from there goes straight to fread.
    if (std::ftell(stream) != static_cast<long>(offset) &&
        std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
        return 0;
    }
    return std::fread(buffer, 1, length, stream);
}

}  // namespace

// ---------------------------------------------------------------------------------
// WriteableFileImpl

WriteableFileImpl::WriteableFileImpl(const URI& uri, const std::string& path) : m_uri(uri), m_path(path) {}

WriteableFileImpl::WriteableFileImpl(const URI& uri, const std::string& path, const std::string& confinedTo)
    : m_uri(uri), m_path(path), m_confinedTo(confinedTo) {}

WriteableFileImpl::~WriteableFileImpl() { closeStream(); }

void WriteableFileImpl::closeStream() {
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    m_mode.clear();
}

bool WriteableFileImpl::setMode(const char* mode) {
    // Repeated calls in one mode share the stream and its position. After a failed open both
    // m_stream and m_mode are empty, so the next call tries again.
    if (m_stream && m_mode == mode) return true;
    // Reopening flushes what the old mode buffered.
    closeStream();
    m_stream = openRegular(m_path, mode, m_confinedTo);
    if (!m_stream) return false;
    m_mode = mode;
    return true;
}

template <class Out>
void WriteableFileImpl::readAll(Out& out) {
    out.clear();
    if (!setMode("r+")) return;
    uint32_t size = getSize();
    if (size == 0) return;
    out.resize(size);
    // The size was taken just before, so a different count means a read error or a file that
    // changed meanwhile. The caller then gets nothing rather than a partial or zero-padded buffer.
    size_t count = read(0, out.data(), size);
    if (count != size) {
        dbg::print("WriteableFileImpl::getData - error reading file, only read %d out of %d bytes",
                   static_cast<int>(count), static_cast<int>(size));
        out.clear();
    }
}

void WriteableFileImpl::getData(std::vector<uint8_t>& out) { readAll(out); }
void WriteableFileImpl::getData(std::string& out) { readAll(out); }

size_t WriteableFileImpl::read(size_t offset, void* buffer, size_t length) {
    if (!setMode("r+")) return 0;
    return streamRead(m_stream, offset, buffer, length);
}

uint32_t WriteableFileImpl::getSize() {
    // Any open stream will do here, so asking for the size between appends does not force a
    // reopen. The seek to the end writes out buffered data first, which means bytes not yet
    // flushed are counted too.
    if (!m_stream && !setMode("r+")) return 0;
    uint32_t size = 0;
    if (!streamSize(m_stream, size)) {
        closeStream();
        return 0;
    }
    return size;
}

void WriteableFileImpl::replaceWith(const void* data, size_t length) {
    // This has to come before the open, because "w+" truncates: an empty argument would otherwise
    // wipe the file. Emptying it is the job of clear().
    if (length == 0) return;
    // Always a fresh "w+" open: staying in "w+" from an earlier setData would write
    // after the old content instead of replacing it.
    closeStream();
    if (!setMode("w+")) {
        dbg::print("WriteableFileImpl::setData - unable to set w+ mode");
        return;
    }
    // The bytes may sit in the stdio buffer until flush(), a change of mode or the destructor, and
    // the stream stays open in "w+" for a following getSize().
    size_t written = std::fwrite(data, 1, length, m_stream);
    if (written != length) {
        dbg::print("WriteableFileImpl::setData - error writing file, only wrote %d out of %d bytes",
                   static_cast<int>(written), static_cast<int>(length));
    }
}

void WriteableFileImpl::setData(const std::vector<uint8_t>& data) { replaceWith(data.data(), data.size()); }
void WriteableFileImpl::setData(const std::string& data) { replaceWith(data.data(), data.size()); }

void WriteableFileImpl::clear() {
    closeStream();
    // Opening with "w" already does the truncating, so nothing is written. The stream is closed at
    // once, since "w" can't serve a read and appending needs "a+".
    if (setMode("w")) closeStream();
}

void WriteableFileImpl::appendData(const void* data, size_t length) {
    if (length == 0 || data == nullptr) return;
    // Successive appends share one "a+" stream, and O_APPEND puts the data at the end of the file.
    // Coming from setData, the change of mode closes the "w+" stream and so writes it out first:
    // setData("abc") followed by appendData("de") leaves "abcde".
    if (!setMode("a+")) {
        dbg::print("WriteableFileImpl::appendData - unable to set a+ mode");
        return;
    }
    size_t written = std::fwrite(data, 1, length, m_stream);
    if (written != length) {
        dbg::print("WriteableFileImpl::appendData - error appending to file, only wrote %d out of %d bytes",
                   static_cast<int>(written), static_cast<int>(length));
    }
}

void WriteableFileImpl::appendData(const std::vector<uint8_t>& data) { appendData(data.data(), data.size()); }
void WriteableFileImpl::appendData(const std::string& data) { appendData(data.data(), data.size()); }

void WriteableFileImpl::flush() {
    // With no open stream there is nothing to flush, as closing one has already written its
    // buffer.
    if (m_stream) std::fflush(m_stream);
}

// ---------------------------------------------------------------------------------
// AssetFile

AssetFile::AssetFile(const URI& uri, const std::string& path) : m_uri(uri), m_path(path) {}

AssetFile::AssetFile(const std::string& scheme, const std::string& assetPath, const std::string& path)
    : m_uri(scheme, assetPath), m_path(path) {}

AssetFile::AssetFile(const URI& uri, const std::string& path, ConfinedTo confinedTo)
    : m_uri(uri), m_path(path), m_confinedTo(confinedTo.directory) {}

AssetFile::~AssetFile() {
    if (m_stream) std::fclose(m_stream);
}

bool AssetFile::open() {
    if (m_stream) return true;
    // A refusal is final for this object and logged once. A plain failure to open is not
    // remembered, so a later call tries again.
    if (m_refused) return false;
    // Checked when the bytes are wanted, not when the file object is made: lookups
    // stay free of file-system calls.
    if (!m_confinedTo.empty() && !isInsideDirectory(m_confinedTo, m_path)) {
        dbg::print("AssetFile - refusing '%s': its file '%s' leads out of '%s'", m_uri.toString().c_str(),
                   m_path.c_str(), m_confinedTo.c_str());
        m_refused = true;
        return false;
    }
    m_stream = openRegular(m_path, "r");
    return m_stream != nullptr;
}

void AssetFile::keepContent(std::vector<uint8_t> bytes) {
    // The bytes are in place before the stream goes, and from then on the reading methods return
    // before they reach open().
    m_content = std::move(bytes);
    m_contentKept = true;
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
}

template <class Out>
void AssetFile::readAll(Out& out) {
    if (m_contentKept) {
        out.assign(m_content.begin(), m_content.end());
        return;
    }
    out.clear();
    if (!open()) return;
    uint32_t size = getSize();
    if (size == 0) return;
    out.resize(size);
    if (read(0, out.data(), size) != size) out.clear();
}

void AssetFile::getData(std::vector<uint8_t>& out) { readAll(out); }
void AssetFile::getData(std::string& out) { readAll(out); }

size_t AssetFile::read(size_t offset, void* buffer, size_t length) {
    if (m_contentKept) {
        // Testing the offset first keeps the subtraction below from wrapping around. With 10 bytes
        // held, a read of 5 from offset 8 copies min(5, 2) = 2, and one from offset 10 returns 0.
        if (offset >= m_content.size()) return 0;
        const size_t count = std::min(length, m_content.size() - offset);
        std::memcpy(buffer, m_content.data() + offset, count);
        return count;
    }
    if (!open()) return 0;
    return streamRead(m_stream, offset, buffer, length);
}

uint32_t AssetFile::getSize() {
    if (m_contentKept) return static_cast<uint32_t>(m_content.size());
    if (!open()) return 0;
    uint32_t size = 0;
    // A size that can't be determined counts as 0, which readAll in turn treats as an empty file.
    return streamSize(m_stream, size) ? size : 0;
}

}  // namespace engine
