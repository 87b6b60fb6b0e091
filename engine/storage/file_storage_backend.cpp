/*
 * Keeps a store of key-value pairs, in groups, as one protobuf message in memory and writes it
 * back to its file as a whole. Construction loads the file, rebuilding what it can from damaged
 * bytes, and then builds hash indexes that hold pointers to the groups and positions of their
 * pairs. Setters and getters reach a pair through findKey, setters creating it when missing, so
 * code that adds, moves or removes pairs must keep the index in step. Changes set m_dirty, and
 * save clears it only once flush has written the file. When the loaded file was damaged or
 * unreadable, flush first has it kept aside.
 */
#include "engine/storage/file_storage_backend.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "engine/files/messages.h"
#include "engine/foundation/log.h"
#include "engine/storage/file_backend_data.h"
#include "engine/storage/file_io.h"

namespace engine::storage {

namespace pb = serialization::protobuf;

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// Reads the next field of a length-delimited kind into `out`; false when the input
// is malformed or ends inside the field (`out` then holds whatever bytes there were).
bool readDelimited(CodedInputStream& in, int size, std::string& out) {
    // `size` is the length of the whole input, not of the field; what is left is worked out from
    // the stream's position after the length has been read.
    uint32_t length = 0;
    if (!in.ReadVarint32(&length)) return false;
    int remaining = size - in.CurrentPosition();
    // Compared unsigned, before the cast to int, so a damaged length above INT_MAX is caught here
    // instead of turning negative. In a 10-byte input whose length byte at position 1 says 20, 8
    // bytes remain: those 8 go to `out` and the answer is false.
    if (length > static_cast<uint32_t>(remaining)) {
        in.ReadString(&out, remaining);
        return false;
    }
    return in.ReadString(&out, static_cast<int>(length));
}

// A tag is the field number shifted left by 3 with the wire type (2 here) in the low bits: field 1
// gives 10, field 2 gives 18. A known field number with another wire type does not match, so the
// callers skip it as an unknown field.
bool isDelimited(uint32_t tag, int field) {
    return tag == static_cast<uint32_t>(field << 3 | WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
}

// The pairs of a group's bytes (which may end early) that are encoded whole.
void salvageGroup(const std::string& bytes, pb::Storage_Group& group) {
    // Stops at the first field that is cut or cannot be skipped, because the start of the next one
    // is then unknown; pairs already added stay in `group`.
    const int size = static_cast<int>(bytes.size());
    CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), size);
    // ReadTag answers 0 at the end of the input and for an invalid tag, so both end the loop.
    while (uint32_t tag = in.ReadTag()) {
        std::string field;
        if (isDelimited(tag, 1)) {
            if (!readDelimited(in, size, field)) return;
            group.set_name(field);
        } else if (isDelimited(tag, 2)) {
            if (!readDelimited(in, size, field)) return;
            pb::Storage_KeyValuePair pair;
            // The partial parse accepts a pair that lacks required fields. A pair whose bytes do
            // not decode is passed over alone: its length was sound, so the stream already stands
            // at the next field.
            if (!pair.ParsePartialFromString(field)) continue;
            // A pair without its key or value is kept as a pair whose value is empty:
            // it answers hasKey, every getter gives its default, and it saves whole.
            if (!pair.has_key()) pair.set_key(std::string());
            pair.mutable_value();
            group.add_pairs()->Swap(&pair);
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            return;
        }
    }
}

// Rebuilds from a store file that failed to parse every pair that is encoded whole,
// so that a cut or damaged file never answers a value that was not written.
void salvageStorage(const std::vector<uint8_t>& bytes, pb::Storage& storage) {
    // The failed parse may have left some pairs in the message; without clearing they would be
    // there twice.
    storage.Clear();
    const int size = static_cast<int>(bytes.size());
    CodedInputStream in(bytes.data(), size);
    while (uint32_t tag = in.ReadTag()) {
        std::string field;
        if (isDelimited(tag, 1) || isDelimited(tag, 2)) {
            // A group cut short still leaves its available bytes in `field`, so its whole pairs
            // are salvaged first and the loop ends only afterwards.
            bool whole = readDelimited(in, size, field);
            pb::Storage_Group group;
            salvageGroup(field, group);
            pb::Storage_Group* into = isDelimited(tag, 1) ? storage.mutable_unnamed_group() : storage.add_groups();
            // The unnamed group may occur more than once in the bytes; its pairs are gathered into
            // the single one, while field 2 adds a named group at each occurrence.
            if (isDelimited(tag, 1)) {
                for (auto& pair : *group.mutable_pairs()) into->add_pairs()->Swap(&pair);
            } else {
                into->Swap(&group);
            }
            if (!whole) return;
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            return;
        }
    }
}

}  // namespace

// --- FileBackendData ---------------------------------------------------------

FileBackendData::FileBackendData(const std::string& path, bool absolute)
    : m_path(absolute ? path : appendPathComponent(getDocumentsDirectory(), path)) {
    // A directory that cannot be made is only logged: construction goes on, and the store can
    // still be used in memory.
    if (!fileExists(m_path.c_str())) {
        std::string directory = getDirectoryName(m_path);
        if (!directory.empty() && makeDirIfMissing(directory.c_str()) != kFileOk) {
            dbg::printStorage("FileStorageBackend: WARNING -- Unable to create parent directory for %s",
                              m_path.c_str());
        }
    }
}

// Returns nothing, since a failed load still leaves a usable store, empty or salvaged. The outcome
// that matters later is m_keepAside, which makes the next flush preserve the file before replacing
// it; a missing, empty or refused file does not set it.
void FileBackendData::load() {
    // Opened by the one process that holds the home: a temporary beside the file is
    // what a killed save left.
    removeStaleTemporaries(m_path);
    StoreFile file = readStoreFile(m_path);
    switch (file.state) {
        case StoreFile::Missing:
        case StoreFile::Empty: return;
        case StoreFile::Refused:
            dbg::printStorage("FileStorageBackend: Load failed -- %s; the store starts empty.", file.why.c_str());
            return;
        case StoreFile::Unreadable:
            // The file exists but could not be read (EACCES, EIO, over the limit): it may
            // hold everything the user saved, so it is kept aside before anything replaces it.
            dbg::printStorage("FileStorageBackend: Load failed -- unable to read %s.", file.why.c_str());
            m_keepAside = true;
            return;
        case StoreFile::Odd:
            // Not the store's to read, nor to lose: kept aside as a damaged file is.
            dbg::printStorage(
                "FileStorageBackend: Load failed -- %s; the store starts empty, and it is kept aside "
                "at the next save.",
                file.why.c_str());
            m_keepAside = true;
            return;
        case StoreFile::Read: break;
    }
    // The cast to int cannot overflow, as readStoreFile bounds the file to kMaxStoreFileBytes.
    if (!parseMessage(m_storage, file.bytes.data(), static_cast<int>(file.bytes.size()))) {
        dbg::printStorage("FileStorageBackend: Load failed -- unable to read existing file.");
        salvageStorage(file.bytes, m_storage);
        // Set even when salvage recovered pairs, because the damaged file may hold more than could
        // be rebuilt.
        m_keepAside = true;
    }
}

// True only when the new file is in place. The checks that need no disk come first, so a store
// that cannot be serialized or is too large fails before the existing file is touched.
bool FileBackendData::flush() {
    std::string bytes;
    if (!serializeMessage(m_storage, bytes)) {
        dbg::printStorage("FileStorageBackend: Flush failed -- unable to serialize protobuf.");
        return false;
    }
    // The limit itself is allowed: 16777216 bytes are written, one more is refused.
    if (bytes.size() > kMaxStoreFileBytes) {
        // A file the load would refuse would lose the whole store on the next start.
        dbg::printStorage("FileStorageBackend: Flush failed -- %s would be %zu bytes, over the limit of %zu.",
                          m_path.c_str(), bytes.size(), kMaxStoreFileBytes);
        return false;
    }
    if (m_keepAside) {
        std::string aside, dropped, why;
        const int kept = keepAsideForSave(m_path, aside, dropped, {}, &why);
        if (!dropped.empty())
            dbg::printStorage("FileStorageBackend: every kept copy of %s is taken; the oldest, %s, is dropped",
                              m_path.c_str(), dropped.c_str());
        // `kept` is a result code, so a non-zero value means the file was not kept.
        if (kept) {
            // Never overwrite the only copy of what may still be recovered.
            dbg::printStorage("FileStorageBackend: Flush failed -- unable to keep %s aside (%s).", m_path.c_str(),
                              why.c_str());
            return false;
        }
        if (!aside.empty()) dbg::printStorage("FileStorageBackend: damaged store kept as %s", aside.c_str());
        // Cleared once the damage is kept, not after the write: if the write below fails, the next
        // flush could otherwise keep the same file again under another name.
        m_keepAside = false;
    }
    int count = 0;
    if (const int result = writeFileAtomic(m_path.c_str(), bytes.data(), static_cast<int>(bytes.size()), count);
        result != kFileOk) {
        dbg::printStorage("FileStorageBackend: Flush failed -- unable to write to disk. %s: %s", m_path.c_str(),
                          resultText(result));
        return false;
    }
    return true;
}

// --- lookups -----------------------------------------------------------------

namespace {

// Null and the empty text both mean the unnamed group.
bool isUnnamed(const char* group) { return group == nullptr || group[0] == '\0'; }

}  // namespace

namespace {

// Cut to 32 bits for the slots. Two keys may share a hash, so find also compares the key texts.
uint32_t keyHash(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>()(key)); }

}  // namespace

// Answers the slot of the key or, when it is absent, the free slot that ended the probe; callers
// tell them apart by the sign of its index. `slots` must not be empty, its size must be a power of
// two for the mask, and a free slot must exist or the loop would not end; insert sees to the last
// two. With 16 slots the mask is 15: hash 31 starts at slot 15 and goes on at slot 0.
size_t FileStorageBackend::GroupIndex::find(std::string_view key, uint32_t hash) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const KeySlot& slot = slots[i];
        if (slot.index < 0) return i;
        if (slot.hash == hash && group->pairs(slot.index).key() == key) return i;
    }
}

// Does not look for the key first: the caller must know it is absent, or the key would get two
// slots.
void FileStorageBackend::GroupIndex::insert(uint32_t hash, int32_t index) {
    // Keeps the table at most half full. The first insert makes 16 slots, which take 8 keys; for
    // the ninth, 9 * 2 = 18 exceeds 16 and the table doubles to 32.
    if ((used + 1) * 2 > slots.size()) {
        std::vector<KeySlot> old(slots.size() < 8 ? 16 : slots.size() * 2);
        old.swap(slots);
        const size_t mask = slots.size() - 1;
        // Every used slot is placed afresh, since its home changes with the mask. The stored hash
        // suffices, so no key is read again.
        for (const KeySlot& slot : old) {
            if (slot.index < 0) continue;
            size_t i = slot.hash & mask;
            while (slots[i].index >= 0) i = (i + 1) & mask;
            slots[i] = slot;
        }
    }
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    while (slots[i].index >= 0) i = (i + 1) & mask;
    slots[i] = KeySlot{hash, index};
    ++used;
}

// Backward-shift deletion: later slots of the probe run move up, so that no lookup
// meets a free slot before its key.
void FileStorageBackend::GroupIndex::erase(size_t slot) {
    // Example: slots 3 to 6 hold keys with homes 3, 3, 5 and 4, and slot 3 is erased. The key in 4
    // moves to 3, the key in 5 stays at its home, the key in 6 moves to 4, and slot 6 is freed.
    // Slot numbers got from find before this call may no longer be right after it.
    const size_t mask = slots.size() - 1;
    size_t hole = slot;
    for (size_t j = (hole + 1) & mask; slots[j].index >= 0; j = (j + 1) & mask) {
        // The second form of the test covers a run that wraps. With 16 slots, the hole at 15 and j
        // at 1, a key with home 0 stays, while one with home 15 moves back into the hole.
        const size_t home = slots[j].hash & mask;
        // A key stays when its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots[hole] = slots[j];
        hole = j;
    }
    slots[hole] = KeySlot();
    --used;
}

// Rebuilds the index from nothing, so it also serves after pairs have changed places.
void FileStorageBackend::indexGroup(GroupIndex& index, pb::Storage_Group* group) {
    index.group = group;
    index.slots.clear();
    index.used = 0;
    index.duplicates = false;
    for (int i = 0; i < group->pairs_size(); ++i) {
        const std::string& key = group->pairs(i).key();
        const uint32_t hash = keyHash(key);
        // The first pair of a key is the one every operation acts on.
        if (!index.slots.empty() && index.slots[index.find(key, hash)].index >= 0) {
            // Later pairs of the same key get no slot; the flag tells removeKey to rebuild the
            // index after it has moved pairs.
            index.duplicates = true;
        } else {
            index.insert(hash, i);
        }
    }
}

void FileStorageBackend::buildIndex() {
    pb::Storage& storage = m_data->storage();
    m_unnamed = GroupIndex();
    m_groups.clear();
    // Asked first because mutable_unnamed_group would create the group, and hasGroup would then
    // report one that the file does not have.
    if (storage.has_unnamed_group()) indexGroup(m_unnamed, storage.mutable_unnamed_group());
    for (auto& g : *storage.mutable_groups()) {
        // A nameless element of the named groups is never found by name.
        if (g.name().empty()) continue;
        // The first group of a name wins. A later one of the same name stays in the message and is
        // saved again, but lookups do not reach it.
        auto [it, added] = m_groups.try_emplace(g.name());
        if (added) indexGroup(it->second, &g);
    }
}

// Null means the group does not exist and `create` was false. A group created here has no slots
// yet, so callers must check `slots` before calling find.
FileStorageBackend::GroupIndex* FileStorageBackend::findGroup(const char* group, bool create) {
    if (isUnnamed(group)) {
        if (m_unnamed.group == nullptr && create) m_unnamed.group = m_data->storage().mutable_unnamed_group();
        return m_unnamed.group ? &m_unnamed : nullptr;
    }
    auto it = m_groups.find(group);
    if (it != m_groups.end()) return &it->second;
    if (!create) return nullptr;
    pb::Storage_Group* added = m_data->storage().add_groups();
    added->set_name(group);
    GroupIndex& index = m_groups[added->name()];
    // The pointer stays good as more groups are added: a repeated message field holds its elements
    // by pointer and does not move them when it grows.
    index.group = added;
    return &index;
}

pb::Storage_KeyValuePair* FileStorageBackend::findKey(const char* key, const char* group, bool create) {
    // Checked before the group lookup, so a null key never creates a group.
    if (key == nullptr) {
        dbg::printStorage("FileStorageBackend: NULL key");
        return nullptr;
    }
    GroupIndex* index = findGroup(group, create);
    if (index == nullptr) return nullptr;
    const std::string_view text(key);
    const uint32_t hash = keyHash(text);
    if (!index->slots.empty()) {
        const KeySlot& slot = index->slots[index->find(text, hash)];
        if (slot.index >= 0) return index->group->mutable_pairs(slot.index);
    }
    if (!create) return nullptr;
    pb::Storage_KeyValuePair* added = index->group->add_pairs();
    added->set_key(key);
    // The new pair is the last one, hence the size less one. The free slot found above is not
    // reused, because insert may enlarge the table first.
    index->insert(hash, index->group->pairs_size() - 1);
    return added;
}

// --- FileStorageBackend ------------------------------------------------------

FileStorageBackend::FileStorageBackend(const std::string& path, bool absolute)
    : m_data(std::make_unique<FileBackendData>(path, absolute)) {
    // Loading must come before indexing: parsing and salvage replace the message contents that the
    // index points into.
    m_data->load();
    buildIndex();
}

namespace {

// The value record to write a kind into, or null for a null key.
pb::Storage_Variant* valueOf(pb::Storage_KeyValuePair* pair) { return pair ? pair->mutable_value() : nullptr; }

// The value record to read, or null when the key has none (reads as all defaults).
const pb::Storage_Variant* valueIn(const pb::Storage_KeyValuePair* pair) {
    return pair && pair->has_value() ? &pair->value() : nullptr;
}

}  // namespace

// Does not call save(); the owner must do so for changes made since the last save.
FileStorageBackend::~FileStorageBackend() = default;

// Expects `key`, `group` and `value` as the parameter names of the method using it. A null key
// writes nothing and leaves m_dirty as it was; setting a value equal to the old one still marks
// the store dirty.
#define ENGINE_STORAGE_SET(field)                                      \
    if (pb::Storage_Variant* v = valueOf(findKey(key, group, true))) { \
        v->set_##field(value);                                         \
        m_dirty = true;                                                \
    }

void FileStorageBackend::setBool(bool value, const char* key, const char* group) { ENGINE_STORAGE_SET(bool_value) }
void FileStorageBackend::setInt32(int32_t value, const char* key, const char* group) { ENGINE_STORAGE_SET(int32_value) }
void FileStorageBackend::setUInt32(uint32_t value, const char* key, const char* group) {
    ENGINE_STORAGE_SET(uint32_value)
}
void FileStorageBackend::setInt64(int64_t value, const char* key, const char* group) { ENGINE_STORAGE_SET(int64_value) }
void FileStorageBackend::setUInt64(uint64_t value, const char* key, const char* group) {
    ENGINE_STORAGE_SET(uint64_value)
}
void FileStorageBackend::setDouble(double value, const char* key, const char* group) {
    ENGINE_STORAGE_SET(double_value)
}
#undef ENGINE_STORAGE_SET

void FileStorageBackend::setString(const char* value, const char* key, const char* group) {
    if (pb::Storage_Variant* v = valueOf(findKey(key, group, true))) {
        // A null text is stored as an empty one, so getString then answers "" and not its default.
        v->set_string_value(value ? value : "");
        m_dirty = true;
    }
}

void FileStorageBackend::setData(const std::vector<uint8_t>& value, const char* key, const char* group) {
    if (pb::Storage_Variant* v = valueOf(findKey(key, group, true))) {
        v->set_bytes_value(std::string(value.begin(), value.end()));
        m_dirty = true;
    }
}

// Forms the whole body of a getter. There is no conversion between kinds: a key set only by
// setInt32 to 5 gives `def` when read by getInt64.
#define ENGINE_STORAGE_GET(field)                                       \
    const pb::Storage_Variant* v = valueIn(findKey(key, group, false)); \
    return v && v->has_##field() ? v->field() : def;

bool FileStorageBackend::getBool(bool def, const char* key, const char* group){
    ENGINE_STORAGE_GET(bool_value)} int32_t FileStorageBackend::getInt32(int32_t def, const char* key,
                                                                         const char* group){
    ENGINE_STORAGE_GET(int32_value)} uint32_t FileStorageBackend::getUInt32(uint32_t def, const char* key,
                                                                            const char* group){
    ENGINE_STORAGE_GET(uint32_value)} int64_t FileStorageBackend::getInt64(int64_t def, const char* key,
                                                                           const char* group){
    ENGINE_STORAGE_GET(int64_value)} uint64_t FileStorageBackend::getUInt64(uint64_t def, const char* key,
                                                                            const char* group) {
    ENGINE_STORAGE_GET(uint64_value)
}
double FileStorageBackend::getDouble(double def, const char* key, const char* group){ENGINE_STORAGE_GET(double_value)}
#undef ENGINE_STORAGE_GET

std::string FileStorageBackend::getString(const char* def, const char* key, const char* group) {
    const pb::Storage_Variant* v = valueIn(findKey(key, group, false));
    if (v && v->has_string_value()) return v->string_value();
    // A null default is allowed and gives an empty string.
    return def ? std::string(def) : std::string();
}

void FileStorageBackend::getData(std::vector<uint8_t>& out, const char* key, const char* group) {
    // Cleared first, so a key that is missing or holds another kind gives an empty vector, the
    // same as stored empty data.
    out.clear();
    const pb::Storage_Variant* v = valueIn(findKey(key, group, false));
    if (v && v->has_bytes_value()) out.assign(v->bytes_value().begin(), v->bytes_value().end());
}

// Removes by swapping with the last pair, which avoids shifting the positions of all later pairs
// in the index. With a, b, c at 0, 1, 2, removing a points the slot of c at 0, swaps the two pairs
// and drops the last, leaving c, b; the order of listKeys changes accordingly. The group itself
// stays when its last key goes, so hasGroup still finds it.
void FileStorageBackend::removeKey(const char* key, const char* group) {
    m_dirty = true;
    GroupIndex* index = findGroup(group, false);
    if (index == nullptr || key == nullptr || index->slots.empty()) return;
    const size_t found = index->find(key, keyHash(key));
    const int32_t i = index->slots[found].index;
    if (i < 0) return;
    auto* pairs = index->group->mutable_pairs();
    const int32_t last = pairs->size() - 1;
    // Done before the last key is looked up, since erasing may shift that key to another slot.
    index->erase(found);
    if (i != last) {
        // The last key moves into the removed key's place (found while it is still
        // where its slot says).
        const std::string& moved = pairs->Get(last).key();
        KeySlot& slot = index->slots[index->find(moved, keyHash(moved))];
        // When a key occurs twice, its slot may name an earlier pair or, if it is the key just
        // erased, be free; only a slot that names the last pair is redirected.
        if (slot.index == last) slot.index = i;
        pairs->SwapElements(i, last);
    }
    pairs->RemoveLast();
    if (index->duplicates) indexGroup(*index, index->group);
}

bool FileStorageBackend::hasGroup(const char* group) { return findGroup(group, false) != nullptr; }

bool FileStorageBackend::hasKey(const char* key, const char* group) { return findKey(key, group, false) != nullptr; }

// Lists the pairs in message order, so a key that occurs twice in a damaged or foreign file
// appears twice. A null group is labelled with an empty text, and a missing group gives an empty
// list.
StorageBackend::KeyList FileStorageBackend::listKeys(const char* group) {
    KeyList keys;
    const GroupIndex* index = findGroup(group, false);
    if (index == nullptr) return keys;
    const pb::Storage_Group* g = index->group;
    std::string label = group ? group : "";
    keys.reserve(static_cast<size_t>(g->pairs_size()));
    for (const auto& pair : g->pairs()) keys.emplace_back(pair.key(), label);
    return keys;
}

// After a failed flush m_dirty stays set, so the next call tries again. Loading does not set it,
// even when pairs were salvaged; the setters and removeKey do.
void FileStorageBackend::save() {
    if (!m_dirty) return;
    if (m_data->flush()) m_dirty = false;
}

bool FileStorageBackend::isDirty() const { return m_dirty; }

}  // namespace engine::storage
