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

    // removeKey swaps the key's pair with the group's last one, then drops it, and
    // marks the store changed even when there was nothing to remove. listKeys gives
    // the group's keys in order, each labelled with `group` ("" for null). A failed
    // write in save keeps the store changed, so the next save retries.
    ENGINE_STORAGE_BACKEND_OVERRIDES;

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
