#pragma once
// The framework's tamper-evident dictionary file. The services keep small state in
// one each (the purchase ledger, the Game Center store, the social profile). The
// file is an XML property list of three entries: "data" (the contents), "ts" (the
// save time, whole seconds since 1970) and "checksum" (16 bytes: MD5 over the
// values of "data" and a window of the framework's own table chosen by "ts", not
// the user-data stores' table). A file edited outside the program opens empty.
//
// Limits of the format, kept: key names are not hashed and arrays and dates add
// nothing, so a key renamed without changing the sort order, or an edited array or
// date, still opens; windows repeat every kModulus seconds of "ts".
//
// Files come from the user's disk. A file that is not a property list, or does not
// verify, opens empty with one log line naming the path and the reason, and is kept
// as "<path>.corrupt" (or the next free kept name) when the next flush replaces it,
// and so is anything at its name that is not the player's own regular file (a FIFO,
// a directory, another user's file). A file that cannot be read at all (permission
// refused, an I/O error) or is reached through a link is not damage: it is logged and
// never overwritten by this object. Each owner uses its object from one thread at a
// time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/foundation/verification.h"
#include "engine/plist/plist.h"
#include "engine/storage/store_lock.h"

namespace fw {

class ShellClock;

class SecurePropertyList {
public:
    static constexpr uint32_t kTableSize = 16384;
    static constexpr uint32_t kWindowLength = 64;
    static constexpr uint32_t kModulus = 16320;

    // Reads and verifies `path`; never fails (the contents start empty when the
    // file is missing, unreadable or rejected). `clock` gives flush its save time;
    // null means the system's calendar clock. The clock must outlive the object.
    static SecurePropertyList open(std::string path, const ShellClock* clock = nullptr);

    SecurePropertyList(SecurePropertyList&&) = default;
    SecurePropertyList& operator=(SecurePropertyList&&) = default;

    // The contents, changed in place by the owner, who then calls flush.
    engine::plist::Value::Dictionary& properties() { return m_properties; }
    const engine::plist::Value::Dictionary& properties() const { return m_properties; }
    const std::string& path() const { return m_path; }
    // The file's modification time in seconds since 1970; none while there is no file.
    std::optional<double> lastModified() const;
    // False while the file could not be read (a link in its way, or the player's own
    // file that cannot be read): it is never written then. Anything else in its place
    // (a directory, a FIFO, another user's file) is kept aside by the next write.
    bool isReadable() const { return !m_unreadable; }
    // Why the file could not be read, or why the last write failed; empty when
    // neither happened.
    const std::string& problem() const { return m_problem; }

    // Writes the file now, changed or not, creating missing parent directories. A
    // failed write is logged with the path and the reason and answers false; the
    // contents stay in memory either way.
    bool flush();
    // A load-modify-save under the file's advisory lock: the file is read again when
    // another process saved it since this object last read or wrote it, `change`
    // edits the contents and answers whether there is anything to write, and the
    // file is written. When the write fails the contents go back to what they were
    // before `change`, so memory never holds what the disk refused; answers false
    // then. A file that another process replaced by one that does not verify is not
    // taken: the contents in memory stay, and the file is kept aside at the write.
    bool update(const std::function<bool(engine::plist::Value::Dictionary&)>& change);
    // The same for an owner that keeps its own copy of the contents: `change` is also
    // given the contents as they stood before another process's file was read in
    // their place (null when the file was not read again), so that the owner can
    // tell its own edits since its last read or write from the other process's.
    bool update(const std::function<bool(engine::plist::Value::Dictionary& latest,
                                         const engine::plist::Value::Dictionary* before)>& change);
    // Replaces the contents with a copy of `contents`; writes nothing.
    void replaceStore(const engine::plist::Value::Dictionary& contents);

    // The framework's table, window length and modulus.
    static const VerificationTable& verificationTable();

    // What opening `path` finds, without taking the file's lock or removing what a
    // killed save left, so that a tool can read a home in use as the services do: the
    // verified contents (Read); no file (Missing); a file left as it is (Unreadable: a
    // link in its way, or a file that cannot be read); or one the next flush keeps
    // aside (Rejected: damaged, failing its check, or not the player's own regular
    // file). `why` says what is wrong.
    struct Found {
        enum Kind { Missing, Read, Unreadable, Rejected };
        Kind kind = Missing;
        engine::plist::Value::Dictionary contents;
        std::string why;
    };
    static Found find(const std::string& path);

private:
    SecurePropertyList(std::string path, const ShellClock* clock) : m_path(std::move(path)), m_clock(clock) {}
    void load();
    // The reason `file` fails verification, or null when `data` may be used.
    static const char* verify(engine::plist::Value::Dictionary& file, std::string& detail);
    int32_t saveTime() const;
    // Reads the file again when it is not the one this object last read or wrote;
    // the contents it replaces go to `replaced` when given.
    bool reloadIfReplaced(engine::plist::Value::Dictionary* replaced = nullptr);

    std::string m_path;
    const ShellClock* m_clock;
    engine::plist::Value::Dictionary m_properties;
    // The file on disk was rejected: kept aside before the next write replaces it.
    bool m_keepAside = false;
    // The file could not be read: left as it is.
    bool m_unreadable = false;
    // The file as last read or written by this object.
    std::optional<engine::storage::FileVersion> m_seen;
    std::string m_problem;
};

}  // namespace fw
