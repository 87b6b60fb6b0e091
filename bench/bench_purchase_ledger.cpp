// Recording one purchase in the purchase add-on's ledger (the counts changed and
// the secure property list flushed: encoding, checksum, atomic write) against
// writing the same dictionary with the property-list writer, once with a plain
// write and rename and once through the stores' own atomic write (a new file made
// without following links in a directory reached without links, then renamed),
// 1,000 times each into tmpfs. fsync does nothing in this program, as on tmpfs:
// the figures are what the ledger adds over a plain save, and what of that is the
// safe write rather than the checksum. BM_PurchaseSaves is a whole purchase's saves
// through the local store: its record, the ledger's count, the finished list and the
// record marked finished, 300 purchases in a row.
//
// BM_LedgerSaveWithDeliveredSetAndLock and BM_LedgerSaveWithoutThem are one pair:
// a store transaction counted in the ledger as it is now (under the file's lock,
// the file checked for another process's save, the transaction's identifier kept in
// the delivered set in the same write) against the same counts written the older
// way (the dictionary edited in memory and flushed, no lock, no set), 1,000 each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/quick_pass.h"
#include "bench/scratch_dir.h"
#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/application_controller.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "platform/os/directories.h"

using engine::plist::Value;

extern "C" int fsync(int) { return 0; }

namespace {

constexpr const char* kProduct = "com.example.arcadewalls.shields_small";
constexpr int kRecords = 1000;
constexpr int kPurchases = 300;

// The shell objects a purchase add-on runs on, made alike for each benchmark.
struct ShellRuntime {
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults{""};
    fw::Runtime runtime{clock, loop, notifications, defaults};

    fw::store::StorePurchaseAddon purchaseAddon(const std::string& home, std::shared_ptr<fw::store::LocalStore> store) {
        return fw::store::StorePurchaseAddon(
            {kProduct},
            {runtime, std::move(store), nullptr, nullptr, "com.example.arcadewalls", home + "/__a13.plist", {}});
    }
};

void BM_LedgerRecordPurchase(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_purchase_ledger");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    platform::setHomeDirectory(dir.path());
    ShellRuntime shell;
    fw::store::StorePurchaseAddon addon = shell.purchaseAddon(dir.path(), nullptr);
    for (auto _ : state) addon.recordPurchaseForProductWithId(kProduct);
    if (addon.numberPurchasedForProductWithId(kProduct) != state.iterations()) state.SkipWithError("a record was lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LedgerRecordPurchase)->Iterations(bench::iterationsFor(kRecords))->Unit(benchmark::kMicrosecond);

void BM_LedgerSaveWithDeliveredSetAndLock(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_purchase_delivered");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    platform::setHomeDirectory(dir.path());
    ShellRuntime shell;
    fw::store::StorePurchaseAddon addon = shell.purchaseAddon(dir.path(), nullptr);
    uint64_t transaction = 0;
    char id[32];
    for (auto _ : state) {
        std::snprintf(id, sizeof id, "LS-%016llX", static_cast<unsigned long long>(++transaction));
        if (addon.recordPurchase(kProduct, id) != fw::store::StorePurchaseAddon::Recorded::Counted) {
            state.SkipWithError("a transaction was not counted");
            return;
        }
    }
    if (addon.numberPurchasedForProductWithId(kProduct) != state.iterations()) state.SkipWithError("a record was lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LedgerSaveWithDeliveredSetAndLock)
    ->Iterations(bench::iterationsFor(kRecords))
    ->Unit(benchmark::kMicrosecond);

void BM_LedgerSaveWithoutThem(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_purchase_older");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    using Addon = fw::store::StorePurchaseAddon;
    fw::TestShellClock clock;
    fw::SecurePropertyList ledger = fw::SecurePropertyList::open(dir.path() + "/__a13.plist", &clock);
    ledger.properties()[Addon::kUserIdKey] = Value::string("6F1C0E2A-9B7D-4C3E-8A21-5D4B3C2A1F00");
    ledger.properties()[Addon::kProductsKey] = Value::dictionary();
    Value::Dictionary& products = ledger.properties()[Addon::kProductsKey].asDictionary();
    int64_t count = 0;
    for (auto _ : state) {
        ++count;
        Value& entry = products[kProduct];
        if (!entry.is(engine::plist::Kind::Dictionary)) entry = Value::dictionary();
        entry.asDictionary()[Addon::kBoughtKey] = Value::integer(count);
        entry.asDictionary()[Addon::kUnreportedKey] = Value::integer(count);
        if (!ledger.flush()) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LedgerSaveWithoutThem)->Iterations(bench::iterationsFor(kRecords))->Unit(benchmark::kMicrosecond);

void BM_PurchaseSaves(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_purchase_saves");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    platform::setHomeDirectory(dir.path());
    const std::string catalogue = dir.path() + "/catalogue.json";
    if (std::FILE* file = std::fopen(catalogue.c_str(), "w")) {
        std::fprintf(file,
                     "{\"products\": [{\"identifier\": \"%s\", \"price\": \"0.99\", \"currency\": \"USD\", "
                     "\"locale\": \"en_US\", \"consumable\": true}]}",
                     kProduct);
        std::fclose(file);
    }
    ShellRuntime shell;
    fw::store::LocalStore::Options options;
    options.cataloguePath = catalogue;
    options.autoConfirm = fw::store::LocalStore::AutoConfirm::Buy;
    auto store = std::make_shared<fw::store::LocalStore>(shell.loop, shell.clock, nullptr, options);
    {
        fw::store::StorePurchaseAddon addon = shell.purchaseAddon(dir.path(), store);
        for (auto _ : state) {
            store->addPayment(kProduct);
            for (int step = 0; step < 4; ++step) {
                shell.clock.advance(0.25);
                shell.loop.runDueTimers();
            }
            // The game takes the unit, which finishes its transaction.
            addon.announceUnannouncedUnits(kProduct, nullptr);
        }
        if (addon.numberPurchasedForProductWithId(kProduct) != state.iterations())
            state.SkipWithError("a purchase was lost");
    }
    shell.loop.shutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PurchaseSaves)->Iterations(bench::iterationsFor(kPurchases))->Unit(benchmark::kMicrosecond);

void BM_PlainPlistWriteAndRename(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_purchase_plain");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/__a13.plist";
    const std::string temporary = path + ".tmp";
    Value::Dictionary ledger{{"__e22", Value::string("6F1C0E2A-9B7D-4C3E-8A21-5D4B3C2A1F00")},
                             {"__b06", Value::dictionary()}};
    int64_t count = 0;
    for (auto _ : state) {
        ++count;
        ledger["__b06"].asDictionary()[kProduct] =
            Value::dictionary({{"__c99", Value::integer(count)}, {"__d12", Value::integer(count)}});
        const std::string bytes = engine::plist::write(Value::dictionary(ledger));
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0 ||
            std::rename(temporary.c_str(), path.c_str()) != 0) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainPlistWriteAndRename)->Iterations(bench::iterationsFor(kRecords))->Unit(benchmark::kMicrosecond);

void BM_PlistWriteAtomic(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_purchase_atomic");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/__a13.plist";
    Value::Dictionary ledger{{"__e22", Value::string("6F1C0E2A-9B7D-4C3E-8A21-5D4B3C2A1F00")},
                             {"__b06", Value::dictionary()}};
    int64_t count = 0;
    for (auto _ : state) {
        ++count;
        ledger["__b06"].asDictionary()[kProduct] =
            Value::dictionary({{"__c99", Value::integer(count)}, {"__d12", Value::integer(count)}});
        const std::string bytes = engine::plist::write(Value::dictionary(ledger));
        int written = 0;
        if (engine::storage::writeFileAtomic(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), written) !=
            engine::storage::kFileOk) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlistWriteAtomic)->Iterations(bench::iterationsFor(kRecords))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
