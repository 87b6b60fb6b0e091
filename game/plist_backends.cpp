/*
 * Loads a property-list file into an in-memory dictionary, answers typed reads and writes from it,
 * and writes it back whole on save. Keyed access goes through resolve, which picks the root or one
 * group's dictionary; changes set m_dirty, and a successful write or a reopen clears it. The load
 * leaves its outcome in m_fileRead and m_keepAside, which steer the verified store's verify and
 * the next writeFile. The verified store runs verify right after each load, replacing the file's
 * wrapper in m_root by its inner data, so the shared accessors see one layout in both stores.
 */
#include "game/plist_backends.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "engine/plist/checksum.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

using engine::plist::Kind;
using engine::plist::Value;

namespace storage {

namespace {

void logLine(const std::string& line) { platform::systemLog(line.c_str()); }

// A null and an empty group both mean the root dictionary.
bool isTopLevel(const char* group) { return group == nullptr || group[0] == '\0'; }

// Reals convert toward zero and saturate; NaN reads as 0.
int64_t realToInt64(double v) {
    if (std::isnan(v)) return 0;
    // The bounds are tested before the cast because converting an out-of-range double is
    // undefined. They are -2^63 and 2^63, both exact as doubles, while the largest int64_t is not.
    // So 1e19 gives 9223372036854775807 and -2.7 gives -2.
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

// Every number as a signed 64-bit value; integers of other widths wrap as the
// platform's conversions do.
int64_t toInt64(const Value& v) {
    switch (v.kind()) {
        case Kind::Boolean: return v.asBool() ? 1 : 0;
        case Kind::Integer: return v.asInteger();
        case Kind::HugeUnsigned: return static_cast<int64_t>(v.asHugeUnsigned());
        // What is left is taken for a real, so callers check isNumber first.
        default: return realToInt64(v.asReal());
    }
}

// Reals from 2^63 up are converted here, since toInt64 would cap them at 2^63 - 1: 1e19 stays
// 10000000000000000000. The rest goes through the signed conversion and wraps, so -1 becomes
// 18446744073709551615.
uint64_t toUInt64(const Value& v) {
    if (v.is(Kind::HugeUnsigned)) return v.asHugeUnsigned();
    if (v.is(Kind::Real) && v.asReal() >= 9223372036854775808.0)
        return v.asReal() >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max()
                                                    : static_cast<uint64_t>(v.asReal());
    return static_cast<uint64_t>(toInt64(v));
}

double toDouble(const Value& v) {
    switch (v.kind()) {
        case Kind::Boolean: return v.asBool() ? 1.0 : 0.0;
        // A double holds 53 significant bits, so larger integers may round: 9007199254740993 reads
        // as 9007199254740992.
        case Kind::Integer: return static_cast<double>(v.asInteger());
        case Kind::HugeUnsigned: return static_cast<double>(v.asHugeUnsigned());
        default: return v.asReal();
    }
}

bool toBool(const Value& v) {
    switch (v.kind()) {
        case Kind::Boolean: return v.asBool();
        case Kind::Integer: return v.asInteger() != 0;
        case Kind::HugeUnsigned: return true;
        default: return v.asReal() != 0.0;
    }
}

int64_t systemClock() { return static_cast<int64_t>(std::time(nullptr)); }

#if ENGINE_TESTING
testing::SaveClock s_saveClock = nullptr;
void (*s_beforeWrite)() = nullptr;
#endif

int64_t saveTime() {
#if ENGINE_TESTING
    if (s_saveClock != nullptr) return s_saveClock();
#endif
    return systemClock();
}

// The save time as the file keeps it: 32 bits, wrapping after January 2038.
int32_t to32(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds))); }

}  // namespace

#if ENGINE_TESTING
void testing::setSaveClock(SaveClock clock) { s_saveClock = clock; }
void testing::setBeforeWrite(void (*hook)()) { s_beforeWrite = hook; }
#endif

// --- the plain store -----------------------------------------------------------------

PlistFileBackend::PlistFileBackend(const std::string& path, bool absolute)
    : m_path(absolute ? path : platform::documentsDirectory() + "/" + path) {
    load();
}

PlistFileBackend::~PlistFileBackend() = default;

void PlistFileBackend::reopen(const std::string& path) {
    m_path = path;
    m_root = Value();
    // The load only ever raises these flags, so they are lowered first. A m_keepAside left from
    // the previous path would make the next save move a sound file away.
    m_keepAside = m_fileRead = m_dirty = false;
    load();
}

void PlistFileBackend::load() {
    using engine::storage::StoreFile;
    // Opened by the one process that holds the home: what a killed save left goes.
    engine::storage::removeStaleTemporaries(m_path);
    StoreFile file = engine::storage::readStoreFile(m_path);
    // For a file that is there but unusable: m_fileRead stays false, and m_keepAside makes
    // writeFile move the old file away before it writes a new one.
    auto refuse = [&](const std::string& why) {
        logLine("PlistFileBackend: cannot read '" + m_path + "' -- " + why + "; the store starts empty");
        m_keepAside = true;
    };
    switch (file.state) {
        case StoreFile::Missing: return;
        case StoreFile::Refused:
            logLine("PlistFileBackend: " + file.why + "; the store starts empty and is not saved there");
            return;
        case StoreFile::Odd:
            logLine("PlistFileBackend: " + file.why +
                    "; the store starts empty, and it is kept aside at the next save");
            m_keepAside = true;
            return;
        case StoreFile::Empty: return refuse("the file is empty");
        case StoreFile::Unreadable: return refuse(file.why);
        case StoreFile::Read: break;
    }
    // Parsed into a local value, so a failed parse or a wrong top level leaves the empty m_root
    // untouched.
    Value root;
    std::string error;
    if (!engine::plist::parse(file.bytes.data(), file.bytes.size(), root, error)) return refuse(error);
    // The accessors call m_root.asDictionary() without a check of their own; this test is what
    // lets them.
    if (!root.is(Kind::Dictionary)) return refuse("the top level is not a dictionary");
    m_root = std::move(root);
    m_fileRead = true;
}

// Reads come through here too. A read may thus add an empty group, but it leaves m_dirty alone and
// so causes no write by itself.
Value::Dictionary* PlistFileBackend::resolve(const char* group) {
    Value::Dictionary& root = m_root.asDictionary();
    if (isTopLevel(group)) return &root;
    auto it = root.find(std::string_view(group));
    if (it == root.end()) it = root.emplace(group, Value::dictionary()).first;
    // A plain value is not replaced by a group of the same name: with a top-level "score" of 5, a
    // write to group "score" is dropped and the 5 stays.
    if (!it->second.is(Kind::Dictionary)) {
        logLine(std::string("Invalid group: '") + group + "'. Value will not be saved.");
        return nullptr;
    }
    return &it->second.asDictionary();
}

// The result points into the store, so it is to be used before the next change to it. Null stands
// for a null key, a missing key and an unusable group alike, and the getters answer them all with
// their default.
const Value* PlistFileBackend::find(const char* key, const char* group) {
    if (key == nullptr) return nullptr;
    const Value::Dictionary* dictionary = resolve(group);
    if (dictionary == nullptr) return nullptr;
    auto it = dictionary->find(std::string_view(key));
    return it == dictionary->end() ? nullptr : &it->second;
}

void PlistFileBackend::set(const char* key, const char* group, Value value) {
    if (key == nullptr) {
        logLine("PlistFileBackend: a value without a key is not stored ('" + m_path + "')");
        return;
    }
    Value::Dictionary* dictionary = resolve(group);
    // Values are not compared: setting 5 over 5 still makes the next save write the file.
    m_dirty = true;
    if (dictionary != nullptr) dictionary->insert_or_assign(key, std::move(value));
}

void PlistFileBackend::setBool(bool value, const char* key, const char* group) {
    set(key, group, Value::boolean(value));
}
void PlistFileBackend::setInt32(int32_t value, const char* key, const char* group) {
    set(key, group, Value::integer(value));
}
// The stored integer is 64 bits wide and signed, so 4294967295 keeps its value instead of turning
// negative.
void PlistFileBackend::setUInt32(uint32_t value, const char* key, const char* group) {
    set(key, group, Value::integer(value));
}
void PlistFileBackend::setInt64(int64_t value, const char* key, const char* group) {
    set(key, group, Value::integer(value));
}
void PlistFileBackend::setUInt64(uint64_t value, const char* key, const char* group) {
    set(key, group, Value::unsignedInteger(value));
}
void PlistFileBackend::setDouble(double value, const char* key, const char* group) {
    set(key, group, Value::real(value));
}
void PlistFileBackend::setString(const char* value, const char* key, const char* group) {
    // Kept as valid UTF-8 so the file, the checksum and a reload agree.
    set(key, group, Value::string(engine::plist::validUtf8(value != nullptr ? value : "")));
}
void PlistFileBackend::setData(const std::vector<uint8_t>& value, const char* key, const char* group) {
    // An earlier value under the key stays as it was; removeKey is the way to clear it.
    if (value.empty()) return;
    set(key, group, Value::data(value));
}

bool PlistFileBackend::getBool(bool def, const char* key, const char* group) {
    const Value* v = find(key, group);
    return v != nullptr && v->isNumber() ? toBool(*v) : def;
}
// Reals saturate here while integers keep their low 32 bits: a stored real 3e9 reads as
// 2147483647, a stored integer 3000000000 as -1294967296. A NaN gives 0, not the default.
int32_t PlistFileBackend::getInt32(int32_t def, const char* key, const char* group) {
    const Value* v = find(key, group);
    if (v == nullptr || !v->isNumber()) return def;
    if (v->is(Kind::Real)) {
        const double r = v->asReal();
        if (std::isnan(r)) return 0;
        if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
        if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(r);
    }
    return static_cast<int32_t>(toInt64(*v));
}
// Unlike getInt32, this wraps reals as well: 5e9 becomes 5000000000 in toUInt64, and its low 32
// bits are 705032704.
uint32_t PlistFileBackend::getUInt32(uint32_t def, const char* key, const char* group) {
    const Value* v = find(key, group);
    return v != nullptr && v->isNumber() ? static_cast<uint32_t>(toUInt64(*v)) : def;
}
int64_t PlistFileBackend::getInt64(int64_t def, const char* key, const char* group) {
    const Value* v = find(key, group);
    return v != nullptr && v->isNumber() ? toInt64(*v) : def;
}
uint64_t PlistFileBackend::getUInt64(uint64_t def, const char* key, const char* group) {
    const Value* v = find(key, group);
    return v != nullptr && v->isNumber() ? toUInt64(*v) : def;
}
double PlistFileBackend::getDouble(double def, const char* key, const char* group) {
    const Value* v = find(key, group);
    return v != nullptr && v->isNumber() ? toDouble(*v) : def;
}
// Numbers are not turned into text: a stored 5 gives the default, and a null default gives an
// empty string.
std::string PlistFileBackend::getString(const char* def, const char* key, const char* group) {
    const Value* v = find(key, group);
    if (v != nullptr && v->is(Kind::String)) return v->asString();
    return def != nullptr ? def : "";
}
void PlistFileBackend::getData(std::vector<uint8_t>& out, const char* key, const char* group) {
    const Value* v = find(key, group);
    if (v != nullptr && v->is(Kind::Data)) {
        out = v->asData();
    } else {
        // Cleared so that a reused vector does not pass off its old contents as the stored data.
        out.clear();
    }
}

// A group that loses its last key stays as an empty dictionary, so hasGroup still finds it. The
// store turns dirty even when the key was not there.
void PlistFileBackend::removeKey(const char* key, const char* group) {
    if (key == nullptr) return;
    Value::Dictionary* dictionary = resolve(group);
    if (dictionary != nullptr) {
        auto it = dictionary->find(std::string_view(key));
        if (it != dictionary->end()) dictionary->erase(it);
    }
    m_dirty = true;
}

bool PlistFileBackend::hasGroup(const char* group) {
    if (isTopLevel(group)) return true;
    // Looks in the root directly, because resolve would create the very group being asked about.
    const Value::Dictionary& root = m_root.asDictionary();
    return root.find(std::string_view(group)) != root.end();
}

bool PlistFileBackend::hasKey(const char* key, const char* group) { return find(key, group) != nullptr; }

namespace {
// Each key is labelled with the dictionary that directly holds it. From {"a": 1, "g": {"b": 2}}
// and the label "" come ("a", "") and ("b", "g"); an empty group adds nothing.
void listInto(const Value::Dictionary& dictionary, const std::string& label, StorageBackend::KeyList& out) {
    for (const auto& [key, value] : dictionary) {
        if (value.is(Kind::Dictionary)) {
            listInto(value.asDictionary(), key, out);
        } else {
            out.emplace_back(key, label);
        }
    }
}
}  // namespace

StorageBackend::KeyList PlistFileBackend::listKeys(const char* group) {
    KeyList keys;
    listInto(m_root.asDictionary(), group != nullptr ? group : "", keys);
    return keys;
}

void PlistFileBackend::encode(std::string& out) { engine::plist::write(m_root, out); }

// The order matters: size first, so an oversized store leaves the old file where it is; then the
// old file is put aside; the write comes last.
bool PlistFileBackend::writeFile(const std::string& bytes, std::string& why) {
    if (bytes.size() > engine::storage::kMaxStoreFileBytes) {
        // A file the load would refuse would lose the whole store on the next start.
        why = "'" + m_path + "' would be " + std::to_string(bytes.size()) + " bytes, over the limit of " +
              std::to_string(engine::storage::kMaxStoreFileBytes) + "; not written";
        return false;
    }
    if (m_keepAside) {
        std::string aside, dropped, keptWhy;
        const int kept = engine::storage::keepAsideForSave(m_path, aside, dropped, {}, &keptWhy);
        if (!dropped.empty())
            logLine("PlistFileBackend: every kept copy of '" + m_path + "' is taken; the oldest, '" + dropped +
                    "', is dropped");
        if (kept != engine::storage::kFileOk) {
            // Never overwrite the only copy of what may still be recovered.
            why = "unable to keep '" + m_path + "' aside: " + keptWhy;
            return false;
        }
        if (!aside.empty()) logLine("PlistFileBackend: the unreadable store is kept as '" + aside + "'");
        // Cleared before the write is tried: should that fail, the old file is already aside, and
        // the next save goes straight to writing.
        m_keepAside = false;
    }
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(m_path.c_str(), bytes.data(), static_cast<int>(bytes.size()), count);
    if (result == engine::storage::kFileOk) return true;
    why = "'" + m_path + "' could not be written: " + engine::storage::resultText(result);
    return false;
}

void PlistFileBackend::save() {
    if (!m_dirty) return;
    bool written = false;
    std::string why;
    try {
        // The virtual encode is where the verified store puts its wrapper around the data. An
        // exception from either call leaves `written` false, so it ends in the same report as a
        // failed write.
        encode(m_fileBuffer);
        written = writeFile(m_fileBuffer, why);
    } catch (const std::exception& e) {
        // Out of memory while encoding: the store keeps its contents and stays dirty.
        why = std::string("encoding '") + m_path + "' failed: " + e.what();
    }
    if (written) {
        m_dirty = false;
    } else {
        // One line a failed save, what kept it from being written included.
        engine::storage::reportFailedSave(m_path, "Failed to save! (" + why + ")");
    }
}

bool PlistFileBackend::isDirty() const { return m_dirty; }

// --- the verified store --------------------------------------------------------------

PlistHashedVerificationBackend::PlistHashedVerificationBackend(const std::string& path, int mode, bool absolute)
    : PlistFileBackend(path, absolute) {
    // The base constructor has loaded the raw file by now. The table has to be filled before
    // verify, which computes the checksum with it.
    verificationTableForMode(&m_table, mode);
    verify();
}

PlistHashedVerificationBackend::~PlistHashedVerificationBackend() = default;

void PlistHashedVerificationBackend::reopen(const std::string& path) {
    // After the base reopen m_root holds the raw file again, wrapper included, so verify has to
    // follow before any key is read.
    PlistFileBackend::reopen(path);
    verify();
}

void PlistHashedVerificationBackend::verify() {
    // The file's content is moved out first, so each early return below leaves an empty store
    // rather than unverified data.
    Value file = std::move(m_root);
    m_root = Value::dictionary();
    Value::Dictionary& top = file.asDictionary();
    // No file is a new store; an unreadable one was logged by the load.
    if (!m_fileRead) return;
    auto refuse = [&](const char* why) {
        logLine("PlistHashedVerificationBackend: '" + m_path + "' fails verification -- " + why +
                "; the store starts empty");
        // The load parsed this file without complaint and left the flag down; without raising it
        // here the next save would overwrite the file.
        m_keepAside = true;
    };
    // The iterators are used down to the end of the method, so `top` must not be changed in
    // between. Each test below also guards an access further down.
    auto data = top.find("data");
    auto ts = top.find("ts");
    auto sum = top.find("checksum");
    if (data == top.end() || !data->second.is(Kind::Dictionary))
        return refuse("\"data\" is missing or not a dictionary");
    if (ts == top.end() || !ts->second.isNumber()) return refuse("\"ts\" is missing or not a number");
    if (sum == top.end() || !sum->second.is(Kind::Data)) return refuse("\"checksum\" is missing or not data");
    if (m_table.table == nullptr) return refuse("the verification mode has no table");
    // A "ts" past 32 bits (only an edited file has one) is taken modulo 2^32.
    const int32_t seconds = ts->second.is(Kind::HugeUnsigned) ? to32(static_cast<int64_t>(ts->second.asHugeUnsigned()))
                                                              : to32(toInt64(ts->second));
    // The checksum is computed anew from the data and the file's own time, so a change to either
    // one makes the comparison fail.
    if (sum->second.asData() != engine::plist::checksum(data->second.asDictionary(), seconds, m_table))
        return refuse("the checksum does not match");
    // Only the inner dictionary becomes the store: "ts" and "checksum" never show up as keys, and
    // encode makes them anew.
    m_root = std::move(data->second);
}

void PlistHashedVerificationBackend::encode(std::string& out) {
    // Read once, so the time written and the time hashed are the same. Past the 32-bit range it
    // wraps, 2147483648 becoming -2147483648, and verify narrows with the same to32.
    const int32_t ts = to32(saveTime());
#if ENGINE_TESTING
    if (s_beforeWrite != nullptr) s_beforeWrite();
#endif
    // The data is hashed as it is written: one walk over the store, no wrapper built.
    engine::plist::writeVerified(m_root.asDictionary(), ts, m_table, out);
}

}  // namespace storage
