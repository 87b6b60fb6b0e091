// Prints what a home's purchases came to: the ledger's count of one product and the
// local store's purchases of it, finished or not, as one line
// "counted=N purchased=M finished=K". Used by the kill loop (store_kill_loop.sh).
// store_tally HOME PRODUCT
// The files are read as the stores read them: by the walk from the home that follows
// no link, regular files only and within the stores' size limit, so that a link, a
// FIFO or a device where a store file should be gets a line instead of a hang.
#include <cstdio>
#include <string>

#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "platform/os/directories.h"

using engine::plist::Kind;
using engine::plist::Value;

namespace {

bool readPlist(const std::string& path, Value& root) {
    engine::storage::StoreFile file = engine::storage::readStoreFile(path);
    if (file.state == engine::storage::StoreFile::Missing) return false;
    if (file.state == engine::storage::StoreFile::Refused || file.state == engine::storage::StoreFile::Unreadable) {
        std::fprintf(stderr, "store_tally: %s\n", file.why.c_str());
        return false;
    }
    const std::string text(file.bytes.begin(), file.bytes.end());
    std::string error;
    if (!engine::plist::parse(text.data(), text.size(), root, error) || !root.is(Kind::Dictionary)) {
        std::fprintf(stderr, "store_tally: %s: %s\n", path.c_str(), error.empty() ? "not a dictionary" : error.c_str());
        return false;
    }
    return true;
}

const Value* member(const Value& dictionary, const char* key) {
    if (!dictionary.is(Kind::Dictionary)) return nullptr;
    auto found = dictionary.asDictionary().find(key);
    return found == dictionary.asDictionary().end() ? nullptr : &found->second;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: store_tally HOME PRODUCT\n");
        return 2;
    }
    // The home the walk starts from.
    platform::setHomeDirectory(argv[1]);
    const std::string home = platform::homeDirectory();
    const std::string product = argv[2];
    long long counted = 0, purchased = 0, finished = 0;
    Value ledger;
    if (readPlist(home + "/Documents/___a13/__a13.plist", ledger)) {
        const Value* data = member(ledger, "data");
        const Value* all = data ? member(*data, "__b06") : nullptr;
        const Value* entry = all ? member(*all, product.c_str()) : nullptr;
        const Value* count = entry ? member(*entry, "__c99") : nullptr;
        if (count && count->is(Kind::Integer)) counted = count->asInteger();
    }
    Value store;
    if (readPlist(home + "/Library/LocalStore/transactions.plist", store)) {
        const Value* list = member(store, "transactions");
        if (list && list->is(Kind::Array)) {
            for (const Value& record : list->asArray()) {
                const Value* id = member(record, "product");
                const Value* done = member(record, "finished");
                if (!id || !id->is(Kind::String) || id->asString() != product) continue;
                ++purchased;
                if (done && done->is(Kind::Boolean) && done->asBool()) ++finished;
            }
        }
    }
    std::printf("counted=%lld purchased=%lld finished=%lld\n", counted, purchased, finished);
    return 0;
}
