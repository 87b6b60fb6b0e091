// The verified property-list store against the engine's file storage backend, both
// holding the same 1,000 values in 4 groups: `save` after one change, and load
// (construct, and for the verified store check the checksum). Same file system for
// both: the disk (/var/tmp), where the synced rename dominates, and tmpfs
// (/dev/shm), where encoding and hashing show.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/scratch_dir.h"
#include "engine/storage/file_storage_backend.h"
#include "game/plist_backends.h"

namespace {

// Indexed by the benchmark argument: 0 runs on /var/tmp, 1 on /dev/shm.
const char* const kRoots[] = {"/var/tmp", "/dev/shm"};
const char* const kGroups[] = {"scores", "shields", "purchases", "data"};

// 250 values per group, a quarter each of booleans, integers, reals and strings.
void fill(engine::storage::StorageBackend& store) {
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "key_" + std::to_string(i);
        // The group cycles with i and the type with i / 4, so every group gets all four types. For
        // i = 5 that is group 1, "shields", and case 1, the integer 5045.
        const char* group = kGroups[i % 4];
        switch (i / 4 % 4) {
            case 0: store.setBool(i % 3 == 0, key.c_str(), group); break;
            case 1: store.setInt32(i * 1009, key.c_str(), group); break;
            case 2: store.setDouble(i * 0.37, key.c_str(), group); break;
            default: store.setString(("value number " + std::to_string(i)).c_str(), key.c_str(), group); break;
        }
    }
}

// Declared without a body: only the two specializations below can be used, and another store type
// would fail to link.
template <typename Store>
std::unique_ptr<Store> open(const std::string& path);
template <>
std::unique_ptr<engine::storage::FileStorageBackend> open(const std::string& path) {
    return std::make_unique<engine::storage::FileStorageBackend>(path, true);
}
template <>
std::unique_ptr<storage::PlistHashedVerificationBackend> open(const std::string& path) {
    return std::make_unique<storage::PlistHashedVerificationBackend>(path, 1, true);
}

template <typename Store>
void BM_Save(benchmark::State& state) {
    ScratchDir dir(kRoots[state.range(0)], "bench_user_data");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    auto store = open<Store>(dir.path() + "/store");
    fill(*store);
    // The counter gives the key a new value on every pass, so each save follows a real change.
    // fill() already put key_5 in "shields" as an integer, so the store stays at 1,000 values.
    int n = 0;
    for (auto _ : state) {
        store->setInt32(++n, "key_5", "shields");
        store->save();
    }
    // The size is read after the loop, when at least one save has written the file.
    state.SetLabel(std::string(kRoots[state.range(0)]) + ", " +
                   std::to_string(std::filesystem::file_size(dir.path() + "/store")) + " bytes");
}

template <typename Store>
void BM_Load(benchmark::State& state) {
    ScratchDir dir(kRoots[state.range(0)], "bench_user_data");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/store";
    {
        // The inner scope destroys the writing store before the timed loop opens the same path, so
        // each load starts from the saved file.
        auto store = open<Store>(path);
        fill(*store);
        store->save();
    }
    for (auto _ : state) {
        // The store is local to the pass, so its destruction is timed along with its construction.
        auto store = open<Store>(path);
        // key_999 is the last value fill() writes, and 999 % 4 = 3 puts it in "data". A store that
        // came up empty fails here instead of being reported as a fast load.
        if (!store->hasKey("key_999", "data")) {
            state.SkipWithError("the store did not load");
            break;
        }
    }
    state.SetLabel(kRoots[state.range(0)]);
}

void BM_SaveFileBackend(benchmark::State& state) { BM_Save<engine::storage::FileStorageBackend>(state); }
void BM_SaveVerifiedPlist(benchmark::State& state) { BM_Save<storage::PlistHashedVerificationBackend>(state); }
void BM_LoadFileBackend(benchmark::State& state) { BM_Load<engine::storage::FileStorageBackend>(state); }
void BM_LoadVerifiedPlist(benchmark::State& state) { BM_Load<storage::PlistHashedVerificationBackend>(state); }

}  // namespace

// Real time decides the figures because a thread blocked on the disk uses almost no CPU time,
// which would hide the cost of a synced save.
BENCHMARK(BM_SaveFileBackend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveVerifiedPlist)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoadFileBackend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoadVerifiedPlist)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
