// The store simulator's transactions file loaded from any bytes, under a receipt
// key of the target's own: the load never fails, every record it keeps verifies,
// only kept records are delivered, a refused file is kept aside byte for byte by
// the next write, and what that write leaves loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/keychain.h"
#include "framework/store/local_store.h"
#include "fuzz/scratch_dir.h"
#include "platform/os/directories.h"

namespace {

using fw::store::LocalStore;

// The key the corpus's signed seeds were made with: the bytes 0 to 31.
fw::Keychain::Bytes receiptKey() {
    fw::Keychain::Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    return key;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Deliveries : fw::store::StoreObserver {
    void updatedTransactions(const std::vector<fw::store::Transaction>& transactions) override {
        for (const auto& t : transactions) ids.insert(t.identifier);
    }
    std::set<std::string> ids;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietSystemLog();
    if (size > LocalStore::kMaxFileBytes) return 0;
    static const std::string home = [] {
        const std::string dir = fuzzScratchDir("fuzz_local_store");
        platform::setHomeDirectory(dir);
        std::ofstream(dir + "/catalogue.json")
            << R"({"products": [{"identifier": "com.example.arcadewalls.shields_small", "price": "0.99",
                  "currency": "USD", "locale": "en_US"},
                 {"identifier": "com.example.arcadewalls.ad_buyout", "price": "1.99", "currency": "USD",
                  "locale": "en_US", "consumable": false}]})";
        if (!fw::Keychain::setPasswordData(receiptKey(), LocalStore::kReceiptKeyItem, "", true)) std::abort();
        return dir;
    }();
    static fw::TestShellClock clock(1000000000.0);
    static fw::RunLoop loop(clock);

    const std::string directory = home + "/Library/LocalStore";
    std::filesystem::create_directories(directory);
    std::error_code ignored;
    std::filesystem::remove(directory + "/finished.plist", ignored);
    const std::string path = directory + "/transactions.plist";
    writeFuzzInput(path, data, size);

    LocalStore::Options options;
    options.cataloguePath = home + "/catalogue.json";
    options.directory = directory;
    Deliveries deliveries;
    {
        LocalStore store(loop, clock, nullptr, options);
        for (const LocalStore::Record& r : store.records())
            if (LocalStore::receiptFor(r, receiptKey()) != r.receipt) std::abort();
        store.setObserver(&deliveries);
        loop.runDueTimers();
        std::set<std::string> kept;
        for (const LocalStore::Record& r : store.records()) kept.insert(r.identifier);
        for (const std::string& id : deliveries.ids)
            if (!kept.count(id)) std::abort();
        // A write: the first unfinished record finished, else a restore that writes nothing.
        for (const LocalStore::Record& r : store.records())
            if (!r.finished) {
                store.finishTransaction(r.identifier);
                break;
            }
        store.restoreCompletedTransactions();
        loop.runDueTimers();
        store.setObserver(nullptr);
    }
    if (std::filesystem::exists(path + ".corrupt") &&
        readAll(path + ".corrupt") != std::string(reinterpret_cast<const char*>(data), size))
        std::abort();
    // What is on disk now loads, and everything it holds verifies.
    LocalStore again(loop, clock, nullptr, options);
    for (const LocalStore::Record& r : again.records())
        if (LocalStore::receiptFor(r, receiptKey()) != r.receipt) std::abort();
    return 0;
}
