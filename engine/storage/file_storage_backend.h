#pragma once
// The engine's key/value store over one file holding a serialized Storage message.
// The whole store lives in memory: read once on construction, written back whole
// (atomically) by `save` when something changed. Each key keeps one value per kind:
// setting an int32 leaves a bool under the same key alone, and each getter reads
// only its own kind.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/storage/storage_backend.h"

namespace engine::serialization::protobuf {
class Storage_Group;
class Storage_KeyValuePair;
}  // namespace engine::serialization::protobuf

namespace engine::storage {

class FileBackendData;

class FileStorageBackend : public StorageBackend {
public:
    // `path` is taken as is when `absolute`, else under the Documents directory.
    // A missing or unreadable file gives an empty store.
    FileStorageBackend(const std::string& path, bool absolute);
    // Does not save.
    ~FileStorageBackend() override;
    FileStorageBackend(const FileStorageBackend&) = delete;
    FileStorageBackend& operator=(const FileStorageBackend&) = delete;

    void setBool(bool value, const char* key, const char* group) override;
    void setInt32(int32_t value, const char* key, const char* group) override;
    void setUInt32(uint32_t value, const char* key, const char* group) override;
    void setInt64(int64_t value, const char* key, const char* group) override;
    void setUInt64(uint64_t value, const char* key, const char* group) override;
    void setDouble(double value, const char* key, const char* group) override;
    void setString(const char* value, const char* key, const char* group) override;
    void setData(const std::vector<uint8_t>& value, const char* key, const char* group) override;

    bool getBool(bool def, const char* key, const char* group) override;
    int32_t getInt32(int32_t def, const char* key, const char* group) override;
    uint32_t getUInt32(uint32_t def, const char* key, const char* group) override;
    int64_t getInt64(int64_t def, const char* key, const char* group) override;
    uint64_t getUInt64(uint64_t def, const char* key, const char* group) override;
    double getDouble(double def, const char* key, const char* group) override;
    std::string getString(const char* def, const char* key, const char* group) override;
    void getData(std::vector<uint8_t>& out, const char* key, const char* group) override;

    // Swaps the key's pair with the group's last one, then drops it; marks the store
    // changed even when there was nothing to remove.
    void removeKey(const char* key, const char* group) override;
    bool hasGroup(const char* group) override;
    bool hasKey(const char* key, const char* group) override;
    // The group's keys in order, each labelled with `group` ("" for null).
    KeyList listKeys(const char* group) override;
    // A failed write keeps the store changed, so the next save retries.
    void save() override;

private:
    // One key of a group: its hash and the place of its first pair (-1: free).
    struct KeySlot {
        uint32_t hash = 0;
        int32_t index = -1;
    };
    // The keys of one group, in an open-addressed table (linear probing, a
    // power-of-two size, at most half full) of slots that hold no text: the key is
    // compared in its pair, so inserting and growing touch only the slots.
    struct GroupIndex {
        serialization::protobuf::Storage_Group* group = nullptr;
        std::vector<KeySlot> slots;
        uint32_t used = 0;
        // A file held some key twice: removals re-index the group.
        bool duplicates = false;

        // The slot holding `key`, or the free slot where it would go; needs slots.
        size_t find(std::string_view key, uint32_t hash) const;
        void insert(uint32_t hash, int32_t index);
        void erase(size_t slot);
    };

    void buildIndex();
    void indexGroup(GroupIndex& index, serialization::protobuf::Storage_Group* group);
    GroupIndex* findGroup(const char* group, bool create);
    serialization::protobuf::Storage_KeyValuePair* findKey(const char* key, const char* group, bool create);

    bool m_dirty = false;
    std::unique_ptr<FileBackendData> m_data;
    // Beside the message, so that a get or set costs one hash lookup per name
    // instead of a walk over the groups and the group's keys. Group names are views
    // of the texts inside the message, which stay put while the group lives.
    GroupIndex m_unnamed;
    std::unordered_map<std::string_view, GroupIndex> m_groups;
};

}  // namespace engine::storage
