// Prints what a home's purchases came to: the ledger's count of one product and the
// local store's purchases of it, finished or not, as one line
// "counted=N purchased=M finished=K". Used by the kill loop (store_kill_loop.sh).
// store_tally HOME PRODUCT
// The files are read as the game reads them: by the walk from the home that follows
// no link, the player's own regular files only and within the stores' size limit,
// and the ledger only when it passes its check. A file the game would not read (a
// link, a FIFO, a device, a directory, another user's file, a damaged one) gets a
// line naming it and exit status 3, with no counts: "none" is never said of a file
// that was not read.
#include <cstdio>
#include <string>

#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/secure/secure_property_list.h"
#include "platform/os/directories.h"

using engine::plist::Kind;
using engine::plist::Value;

namespace {

constexpr int kRefused = 3;

const char* const kUsage =
    "usage: store_tally HOME PRODUCT\n"
    "Prints \"counted=N purchased=M finished=K\" for PRODUCT in the game's home HOME.\n"
    "Exit status: 0 when it printed the counts; 2 for a wrong command line; 3 when a\n"
    "store file is there but not read as the game reads it (a line names it; no counts).\n";

// One line naming `path` and what is wrong with it.
void refuse(const std::string& path, const std::string& why) {
    const bool named = why.rfind(path, 0) == 0 || why.rfind("'" + path + "'", 0) == 0;
    std::fprintf(stderr, "store_tally: %s%s; not counted\n", named ? "" : (path + ": ").c_str(), why.c_str());
}

// The transactions file as the local store reads it; false (with a line) when it is
// there and not read.
bool readTransactions(const std::string& path, Value& root) {
    const engine::storage::StoreFile file = engine::storage::readStoreFile(path);
    // None yet: nothing bought (the store reads an empty file so too).
    if (file.state == engine::storage::StoreFile::Missing || file.state == engine::storage::StoreFile::Empty)
        return true;
    if (file.state != engine::storage::StoreFile::Read) {
        refuse(path, file.why);
        return false;
    }
    std::string error;
    if (!engine::plist::parse(file.bytes.data(), file.bytes.size(), root, error) || !root.is(Kind::Dictionary)) {
        refuse(path, error.empty() ? "not a dictionary" : error);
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
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The home the walk starts from.
    platform::setHomeDirectory(argv[1]);
    const std::string home = platform::homeDirectory();
    const std::string product = argv[2];
    long long counted = 0, purchased = 0, finished = 0;
    bool refused = false;

    const std::string ledgerPath = home + "/Documents/___a13/__a13.plist";
    fw::SecurePropertyList::Found ledger = fw::SecurePropertyList::find(ledgerPath);
    if (ledger.kind == fw::SecurePropertyList::Found::Read) {
        const auto all = ledger.contents.find("__b06");
        const Value* entry = all != ledger.contents.end() ? member(all->second, product.c_str()) : nullptr;
        const Value* count = entry ? member(*entry, "__c99") : nullptr;
        if (count && count->is(Kind::Integer)) counted = count->asInteger();
    } else if (ledger.kind != fw::SecurePropertyList::Found::Missing) {
        refuse(ledgerPath, ledger.why);
        refused = true;
    }

    Value store;
    const std::string transactionsPath = home + "/Library/LocalStore/transactions.plist";
    if (readTransactions(transactionsPath, store)) {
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
    } else {
        refused = true;
    }
    if (refused) return kRefused;
    std::printf("counted=%lld purchased=%lld finished=%lld\n", counted, purchased, finished);
    return 0;
}
