#pragma once
// The file side of FileStorageBackend: the store file's path and the message it
// holds, read by `load` and written by `flush`.

#include <string>

#include "proto/storage.pb.h"

namespace engine::storage {

class FileBackendData {
public:
    FileBackendData(const std::string& path, bool absolute);
    virtual ~FileBackendData() = default;
    FileBackendData(const FileBackendData&) = delete;
    FileBackendData& operator=(const FileBackendData&) = delete;

    // Reads the file into the message. Of a file that does not parse, every pair that
    // is encoded whole is kept, and the file is kept aside (keepAside: "<path>.corrupt",
    // then numbered) by the next flush; so is a file that exists but cannot be read or
    // is over the limit (the store starts empty).
    virtual void load();
    // Writes the message to the file, atomically; false when it did not get there.
    virtual bool flush();

    const std::string& path() const { return m_path; }
    serialization::protobuf::Storage& storage() { return m_storage; }

private:
    std::string m_path;
    serialization::protobuf::Storage m_storage;
    // The file on disk is damaged, unreadable or oversized: keep it aside before replacing it.
    bool m_keepAside = false;
};

}  // namespace engine::storage
