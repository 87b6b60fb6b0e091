// The property-list reader and the stores that load saved files through it. Every
// input is tried four ways: what the one-pass reader takes, the XML reader must read
// to the same value; a list that parses must write (the bytes the earlier writer
// made; hashed while written for a verified file) and parse back to the same value
// and the same text; the plain store opened on it as a file must save a file that
// loads back to the same keys and values; the verified store must open it without
// harm (almost always empty) and save what is then set.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/plist/checksum.h"
#include "engine/plist/plist.h"
#include "engine/plist/plist_private.h"
#include "engine/plist/tests/reference_writer.h"
#include "fuzz/scratch_dir.h"
#include "game/plist_backends.h"

namespace {

const std::string& scratchDir() { return fuzzScratchDir("fuzz_plist"); }

void bothReaders(const uint8_t* data, size_t size) {
    engine::plist::Value fast, slow;
    std::string error;
    if (!engine::plist::parseFast(data, size, fast)) return;
    if (!engine::plist::parseDocument(data, size, slow, error) || !(fast == slow)) std::abort();
}

void roundTrip(const uint8_t* data, size_t size) {
    engine::plist::Value value;
    std::string error;
    if (!engine::plist::parse(data, size, value, error)) {
        if (error.empty()) std::abort();
        return;
    }
    const std::string once = engine::plist::write(value);
    if (once != engine::plist::reference::write(value)) std::abort();
    engine::plist::Value again;
    if (!engine::plist::parse(once.data(), once.size(), again, error)) std::abort();
    if (!(again == value)) std::abort();
    if (engine::plist::write(again) != once) std::abort();
    // The verified file, hashed while written, is the wrapper around the checksum.
    if (value.is(engine::plist::Kind::Dictionary)) {
        VerificationTable table{};
        verificationTableForMode(&table, 1);
        const int32_t ts = static_cast<int32_t>(size * 2654435761u);
        engine::plist::Value::Dictionary wrapper;
        wrapper.emplace("checksum",
                        engine::plist::Value::data(engine::plist::checksum(value.asDictionary(), ts, table)));
        wrapper.emplace("data", value);
        wrapper.emplace("ts", engine::plist::Value::integer(ts));
        std::string verified;
        engine::plist::writeVerified(value.asDictionary(), ts, table, verified);
        if (verified != engine::plist::reference::write(engine::plist::Value::dictionary(std::move(wrapper))))
            std::abort();
    }
}

std::string dump(storage::StorageBackend& store) {
    std::string out;
    for (const auto& [key, group] : store.listKeys(nullptr)) {
        const char* k = key.c_str();
        const char* g = group.c_str();
        std::vector<uint8_t> bytes;
        store.getData(bytes, k, g);
        out += group + "/" + key + "=" + store.getString("", k, g) + std::to_string(store.getInt64(0, k, g)) +
               std::to_string(store.getUInt64(0, k, g)) + std::to_string(store.getInt32(0, k, g)) +
               std::to_string(store.getUInt32(0, k, g)) + std::to_string(store.getBool(false, k, g)) +
               std::to_string(store.getDouble(0, k, g)) + std::string(bytes.begin(), bytes.end()) + ";";
    }
    return out;
}

const char* const kProbe = "\x01probe";

void plainStore(const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/plain.plist";
    writeFuzzInput(path, data, size);
    std::string before;
    {
        storage::PlistFileBackend store(path, true);
        if (store.hasGroup(kProbe)) return;
        before = dump(store);
        store.setBool(true, kProbe, kProbe);
        store.save();
        if (store.isDirty()) return;  // e.g. a store too large to write
    }
    storage::PlistFileBackend reloaded(path, true);
    if (!reloaded.getBool(false, kProbe, kProbe)) std::abort();
    reloaded.removeKey(kProbe, kProbe);
    if (dump(reloaded) != before) std::abort();
}

void verifiedStore(const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/verified.plist";
    writeFuzzInput(path, data, size);
    {
        storage::PlistHashedVerificationBackend store(path, 1, true);
        dump(store);
        store.setInt32(7, kProbe, nullptr);
        store.save();
    }
    if (storage::PlistHashedVerificationBackend(path, 1, true).getInt32(0, kProbe, nullptr) != 7) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietSystemLog();
    if (size > (1u << 20)) return 0;
    bothReaders(data, size);
    roundTrip(data, size);
    plainStore(data, size);
    verifiedStore(data, size);
    return 0;
}
