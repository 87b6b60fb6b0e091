#pragma once
// The application's stores over property-list files. A store lives in memory as a
// dictionary whose entries are top-level keys and group dictionaries, and `save`
// writes it whole, atomically, only when it changed. The verified store wraps the
// data with its save time and an MD5 checksum that mixes in a window of a fixed
// table chosen by that time, so a file edited outside the program opens empty.
//
// Files come from the user's disk: a file that cannot be read as a property list, or
// that fails verification, is logged with its path and the store starts empty; the
// old file is kept beside the new one ("<path>.corrupt", then numbered; see
// engine::storage::keepAside) when the store is next saved, so nothing the user had
// is lost without a trace. A file reached through a link that leads out of the
// Documents directory is neither read nor written.

#include <memory>
#include <string>

#include "engine/foundation/verification.h"
#include "engine/plist/plist.h"
#include "engine/storage/storage_backend.h"

namespace storage {

// The application side names the engine's store interface the same way.
using StorageBackend = engine::storage::StorageBackend;

class PlistFileBackend : public StorageBackend {
public:
    // `path` as is when `absolute`, else a name under the Documents directory.
    PlistFileBackend(const std::string& path, bool absolute);
    ~PlistFileBackend() override;
    PlistFileBackend(const PlistFileBackend&) = delete;
    PlistFileBackend& operator=(const PlistFileBackend&) = delete;

    // setData with an empty vector stores nothing and leaves the store clean. The
    // getters convert numbers of any kind (reals truncate toward zero); anything else
    // is `def`. listKeys gives every key of the store, groups walked in place:
    // top-level keys carry `group` ("" for null) as their label, keys of a group carry
    // the group's name. A failed write in save logs one line, "Failed to save!" with
    // the file and why, and keeps the store dirty; the store keeps its contents
    // whatever the writing does (also when it throws).
    ENGINE_STORAGE_BACKEND_OVERRIDES;

    const std::string& path() const { return m_path; }
    // The file was there but could not be read or verified (it is kept aside by the
    // next save).
    bool isDamaged() const { return m_keepAside; }

protected:
    // Drops what the store holds, unsaved changes included, and opens the file at
    // the absolute `path` instead, as a new store would.
    virtual void reopen(const std::string& path);
    // What the file holds, into `out`; `save` writes it with `writeFile`, which says
    // in `why` what kept it from being written.
    virtual void encode(std::string& out);
    bool writeFile(const std::string& bytes, std::string& why);

    // A file that existed but could not be used: kept aside before the next save.
    bool m_keepAside = false;
    // The file was read and parsed into `m_root`.
    bool m_fileRead = false;
    bool m_dirty = false;
    std::string m_path;
    engine::plist::Value m_root;
    // Kept between saves, so a save does not grow a new buffer each time.
    std::string m_fileBuffer;

private:
    void load();
    // The dictionary `group` names (created empty when missing), or null when the
    // name holds another kind of value.
    engine::plist::Value::Dictionary* resolve(const char* group);
    const engine::plist::Value* find(const char* key, const char* group);
    void set(const char* key, const char* group, engine::plist::Value value);
};

class PlistHashedVerificationBackend : public PlistFileBackend {
public:
    PlistHashedVerificationBackend(const std::string& path, int mode, bool absolute);
    ~PlistHashedVerificationBackend() override;

protected:
    void reopen(const std::string& path) override;
    void encode(std::string& out) override;

private:
    void verify();
    VerificationTable m_table;
};

#if ENGINE_TESTING
namespace testing {
// The clock of the verified store's save time (seconds since 1970); null restores
// the system clock.
using SaveClock = int64_t (*)();
void setSaveClock(SaveClock clock);
// Called by the verified store's save right before it writes the file's bytes (a hook
// that throws stands for running out of memory).
void setBeforeWrite(void (*hook)());
}  // namespace testing
#endif

}  // namespace storage
