#pragma once
// The grouped key/value store the engine and the application keep their settings
// and user data in. A store holds groups; a group holds keys; keys and group names
// are zero-terminated texts, compared byte by byte. A null or empty group names the
// store's unnamed (top-level) group. Backends differ in how they keep values (one
// slot per kind, or one value converted on read) and where they write them; every
// backend writes only on `save`, and only when something changed.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace engine::storage {

class StorageBackend {
public:
    // (key, group name) pairs, as `listKeys` answers them.
    using KeyList = std::vector<std::pair<std::string, std::string>>;

    virtual ~StorageBackend() = default;

    virtual void setBool(bool value, const char* key, const char* group) = 0;
    virtual void setInt32(int32_t value, const char* key, const char* group) = 0;
    virtual void setUInt32(uint32_t value, const char* key, const char* group) = 0;
    virtual void setInt64(int64_t value, const char* key, const char* group) = 0;
    virtual void setUInt64(uint64_t value, const char* key, const char* group) = 0;
    virtual void setDouble(double value, const char* key, const char* group) = 0;
    virtual void setString(const char* value, const char* key, const char* group) = 0;
    virtual void setData(const std::vector<uint8_t>& value, const char* key, const char* group) = 0;

    // Each answers the stored value, or `def` when there is none the backend can give.
    virtual bool getBool(bool def, const char* key, const char* group) = 0;
    virtual int32_t getInt32(int32_t def, const char* key, const char* group) = 0;
    virtual uint32_t getUInt32(uint32_t def, const char* key, const char* group) = 0;
    virtual int64_t getInt64(int64_t def, const char* key, const char* group) = 0;
    virtual uint64_t getUInt64(uint64_t def, const char* key, const char* group) = 0;
    virtual double getDouble(double def, const char* key, const char* group) = 0;
    virtual std::string getString(const char* def, const char* key, const char* group) = 0;
    // Replaces `out` with the stored bytes; empty when there are none.
    virtual void getData(std::vector<uint8_t>& out, const char* key, const char* group) = 0;

    virtual void removeKey(const char* key, const char* group) = 0;
    virtual bool hasGroup(const char* group) = 0;
    virtual bool hasKey(const char* key, const char* group) = 0;
    // The keys with their group labels; a fresh list on every call (which keys a
    // backend lists for a given group is the backend's to say).
    virtual KeyList listKeys(const char* group) = 0;

    // Writes the store when it changed since the last successful save.
    virtual void save() = 0;
    // Changes wait for a save that succeeds: a failed save keeps them, and the
    // next save writes them.
    virtual bool isDirty() const = 0;
};

}  // namespace engine::storage

// The overrides of every method above, for a backend's class body: one list, so that
// a method the interface gains reaches every backend's declaration. Ends without the
// last semicolon, which the use supplies.
#define ENGINE_STORAGE_BACKEND_OVERRIDES                                                          \
    void setBool(bool value, const char* key, const char* group) override;                        \
    void setInt32(int32_t value, const char* key, const char* group) override;                    \
    void setUInt32(uint32_t value, const char* key, const char* group) override;                  \
    void setInt64(int64_t value, const char* key, const char* group) override;                    \
    void setUInt64(uint64_t value, const char* key, const char* group) override;                  \
    void setDouble(double value, const char* key, const char* group) override;                    \
    void setString(const char* value, const char* key, const char* group) override;               \
    void setData(const std::vector<uint8_t>& value, const char* key, const char* group) override; \
    bool getBool(bool def, const char* key, const char* group) override;                          \
    int32_t getInt32(int32_t def, const char* key, const char* group) override;                   \
    uint32_t getUInt32(uint32_t def, const char* key, const char* group) override;                \
    int64_t getInt64(int64_t def, const char* key, const char* group) override;                   \
    uint64_t getUInt64(uint64_t def, const char* key, const char* group) override;                \
    double getDouble(double def, const char* key, const char* group) override;                    \
    std::string getString(const char* def, const char* key, const char* group) override;          \
    void getData(std::vector<uint8_t>& out, const char* key, const char* group) override;         \
    void removeKey(const char* key, const char* group) override;                                  \
    bool hasGroup(const char* group) override;                                                    \
    bool hasKey(const char* key, const char* group) override;                                     \
    KeyList listKeys(const char* group) override;                                                 \
    void save() override;                                                                         \
    bool isDirty() const override
