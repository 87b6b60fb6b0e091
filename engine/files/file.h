#pragma once
// File objects: what the file layer and the asset databases hand out, always by
// shared pointer. A File knows its URI and delivers its content; a LocalFile also
// knows its local path; a WriteableFile can be replaced, emptied and appended to.
// Both concrete classes keep at most one stdio stream, opened on first use.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/uri.h"

namespace engine {

class File : public class_base {
    ENGINE_CLASS(File)

public:
    ~File() override = default;

    virtual const URI& getURI() const = 0;
    // The whole content; empty when nothing can be read.
    virtual void getData(std::vector<uint8_t>& out) = 0;
    virtual void getData(std::string& out) = 0;
    // Up to `length` bytes from byte `offset`; the count read.
    virtual size_t read(size_t offset, void* buffer, size_t length) = 0;
    // 0 when the file cannot be opened.
    virtual uint32_t getSize() = 0;
};

class LocalFile : public File {
    ENGINE_CLASS(LocalFile)

public:
    virtual std::string getPath() const = 0;
};

class WriteableFile : public LocalFile {
    ENGINE_CLASS(WriteableFile)

public:
    // Replace the content; an empty argument changes nothing.
    virtual void setData(const std::vector<uint8_t>& data) = 0;
    virtual void setData(const std::string& data) = 0;
    // Truncates to zero bytes, creating the file when missing.
    virtual void clear() = 0;
    virtual void appendData(const std::vector<uint8_t>& data) = 0;
    virtual void appendData(const std::string& data) = 0;
    virtual void appendData(const void* data, size_t length) = 0;
    virtual void flush() = 0;
};

// A file of a writeable scheme directory. Reading uses "r+", so a file that was
// never written reads as empty; it comes into existence, with the directories of
// its path, at its first write. Reading never makes a directory.
class WriteableFileImpl final : public WriteableFile {
    ENGINE_CLASS(WriteableFileImpl)

public:
    WriteableFileImpl(const URI& uri, const std::string& path);
    // A file of the (resolved) scheme directory `confinedTo`: every open follows no
    // link out of it, not even one planted after the file object was made.
    WriteableFileImpl(const URI& uri, const std::string& path, const std::string& confinedTo);
    ~WriteableFileImpl() override;
    WriteableFileImpl(const WriteableFileImpl&) = delete;
    WriteableFileImpl& operator=(const WriteableFileImpl&) = delete;

    const URI& getURI() const override { return m_uri; }
    void getData(std::vector<uint8_t>& out) override;
    void getData(std::string& out) override;
    size_t read(size_t offset, void* buffer, size_t length) override;
    uint32_t getSize() override;
    std::string getPath() const override { return m_path; }
    void setData(const std::vector<uint8_t>& data) override;
    void setData(const std::string& data) override;
    void clear() override;
    void appendData(const std::vector<uint8_t>& data) override;
    void appendData(const std::string& data) override;
    void appendData(const void* data, size_t length) override;
    void flush() override;

private:
    bool setMode(const char* mode);
    void closeStream();
    template <class Out>
    void readAll(Out& out);
    void replaceWith(const void* data, size_t length);

    URI m_uri;
    std::string m_path;
    std::string m_confinedTo;
    FILE* m_stream = nullptr;
    std::string m_mode;
};

// A read-only file of an asset database directory.
class AssetFile final : public LocalFile {
    ENGINE_CLASS(AssetFile)

public:
    AssetFile(const URI& uri, const std::string& path);
    AssetFile(const std::string& scheme, const std::string& assetPath, const std::string& path);
    // A file of the (resolved) directory `confinedTo`: when it is opened, a path that
    // leads out of that directory through a link serves no bytes.
    struct ConfinedTo {
        const std::string& directory;
    };
    AssetFile(const URI& uri, const std::string& path, ConfinedTo confinedTo);
    ~AssetFile() override;
    AssetFile(const AssetFile&) = delete;
    AssetFile& operator=(const AssetFile&) = delete;

    const URI& getURI() const override { return m_uri; }
    void getData(std::vector<uint8_t>& out) override;
    void getData(std::string& out) override;
    size_t read(size_t offset, void* buffer, size_t length) override;
    uint32_t getSize() override;
    std::string getPath() const override { return m_path; }

    // From now on the content is these bytes: a verified file serves exactly what was
    // checked (no second read, and no window in which the file on disk could change).
    void keepContent(std::vector<uint8_t> bytes);

private:
    bool open();
    template <class Out>
    void readAll(Out& out);

    URI m_uri;
    std::string m_path;
    std::string m_confinedTo;
    bool m_refused = false;
    FILE* m_stream = nullptr;
    std::vector<uint8_t> m_content;
    bool m_contentKept = false;
};

}  // namespace engine
