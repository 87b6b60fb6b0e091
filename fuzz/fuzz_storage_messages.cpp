// The storage, mesh and effect messages, and the file storage backend's load of a
// damaged store. The first byte picks what the rest is read as. A message that parses
// must encode and parse again to the same bytes; a store loaded from any file must
// save to a file that loads back to the same keys and values.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/files/messages.h"
#include "engine/foundation/log.h"
#include "engine/storage/file_storage_backend.h"
#include "fuzz/scratch_dir.h"
#include "proto/engine.pb.h"
#include "proto/qfx.pb.h"
#include "proto/storage.pb.h"

namespace pb = engine::serialization::protobuf;

namespace {

// Compares the first encoding with the second, not with the input, since protobuf allows several
// encodings of one message. Input that does not parse is simply passed over.
void roundTrip(google::protobuf::MessageLite& message, const uint8_t* data, size_t size) {
    if (!engine::parseMessage(message, data, static_cast<int>(size))) return;
    std::string once, twice;
    engine::serializeMessage(message, once);
    // New() makes an empty message of the same concrete type, which lets one function serve every
    // message kind; the caller owns it.
    std::unique_ptr<google::protobuf::MessageLite> again(message.New());
    if (!engine::parseMessage(*again, once.data(), static_cast<int>(once.size()))) std::abort();
    engine::serializeMessage(*again, twice);
    if (once != twice) std::abort();
}

const std::string& scratchDir() { return fuzzScratchDir("fuzz_storage"); }

// The group names of a store file, read back from the file itself.
std::vector<std::string> groupNames(const std::string& path) {
    // The list starts with one name, so dump has a group to list even when the file cannot be
    // opened.
    std::vector<std::string> names = {""};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return names;
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    pb::Storage storage;
    // The result is not checked: a damaged file gives whatever groups the message then holds,
    // perhaps none. A repeated name is kept and dumped twice, in both dumps alike.
    engine::parseMessage(storage, bytes.data(), static_cast<int>(bytes.size()));
    for (const auto& g : storage.groups()) names.push_back(g.name());
    return names;
}

// Reads each key as every type with fixed defaults, so two stores with equal contents give equal
// text. Both must be dumped with the same group list, because the names go into the text.
std::string dump(engine::storage::FileStorageBackend& store, const std::vector<std::string>& groups) {
    std::string out;
    for (const std::string& group : groups) {
        out += "[" + group + "]";
        for (const auto& [key, label] : store.listKeys(group.c_str())) {
            const char* k = key.c_str();
            const char* g = group.c_str();
            std::vector<uint8_t> data;
            store.getData(data, k, g);
            out += key + "=" + store.getString("", k, g) + std::to_string(store.getInt64(0, k, g)) +
                   std::to_string(store.getUInt64(0, k, g)) + std::to_string(store.getInt32(0, k, g)) +
                   std::to_string(store.getUInt32(0, k, g)) + std::to_string(store.getBool(false, k, g)) +
                   std::to_string(store.getDouble(0, k, g)) + std::string(data.begin(), data.end()) + ";";
        }
    }
    return out;
}

// The hex escape stops at p, which is no hex digit, so this is byte 1 followed by "probe". It
// names both the group and the key.
const char* const kProbe = "\x01probe";

void loadStore(const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/store";
    // Clears what an earlier input may have left under the same path.
    std::filesystem::remove(path + ".corrupt");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Read before the store is opened, because save() below writes to this path.
    std::vector<std::string> groups = groupNames(path);
    std::string before;
    {
        // The block destroys the first store before the second opens the same file.
        engine::storage::FileStorageBackend store(path, true);
        // An input that already has this group is skipped: the probe would mix with its own keys
        // and the dumps could not be compared.
        if (store.hasGroup(kProbe)) return;
        // Taken before the probe is set, so it holds the input's contents alone.
        before = dump(store, groups);
        store.setBool(true, kProbe, kProbe);
        store.save();
    }
    groups.push_back(kProbe);
    engine::storage::FileStorageBackend reloaded(path, true);
    // Finding the probe shows that the save reached the file; it is then removed so that the dump
    // can match the earlier one.
    if (!reloaded.getBool(false, kProbe, kProbe)) std::abort();
    reloaded.removeKey(kProbe, kProbe);
    groups.pop_back();
    if (dump(reloaded, groups) != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initializer runs once, so the echo is turned off on the first input only.
    static const bool quiet = (dbg::setEchoToStderr(false), true);
    (void)quiet;
    // The first byte is needed as the selector, and the 1 MiB cap keeps the casts of size to int
    // in range.
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t kind = data[0];
    ++data;
    --size;
    // Remainders 0 to 7 pick a message and 8 falls to the store: byte 12 gives 3, a Variant, and
    // byte 17 gives 8.
    switch (kind % 9) {
        case 0: {
            pb::Storage m;
            roundTrip(m, data, size);
            break;
        }
        case 1: {
            pb::SecureStorage m;
            roundTrip(m, data, size);
            break;
        }
        case 2: {
            pb::IndexedMesh m;
            roundTrip(m, data, size);
            break;
        }
        case 3: {
            pb::Variant m;
            roundTrip(m, data, size);
            break;
        }
        case 4: {
            pb::Dictionary m;
            roundTrip(m, data, size);
            break;
        }
        case 5: {
            pb::qfx::EffectDocument m;
            roundTrip(m, data, size);
            break;
        }
        case 6: {
            pb::qfx::EffectProject m;
            roundTrip(m, data, size);
            break;
        }
        case 7: {
            pb::colorf m;
            roundTrip(m, data, size);
            break;
        }
        default: loadStore(data, size); break;
    }
    return 0;
}
