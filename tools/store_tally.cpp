// Prints what a home's purchases came to: the ledger's count of one product and the
// local store's purchases of it, finished or not, as one line
// "counted=N purchased=M finished=K". Used by the kill loop (store_kill_loop.sh).
// store_tally HOME PRODUCT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/plist/plist.h"

using engine::plist::Kind;
using engine::plist::Value;

namespace {

bool readPlist(const std::string& path, Value& root) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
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
    const std::string home = argv[1];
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
