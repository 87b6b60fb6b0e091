// Save latency of a 50-key store: the atomic replace (temporary file, fsync, rename,
// directory fsync) against rewriting the file in place (truncate, write, close), on
// the disk and on tmpfs. Both encode the store on every save, as the backend does.
// Then filling and reading a large store through the backend against building and
// reading the same Storage message directly, which is what a caller without the
// backend would do; and the backend's cost per key as a group grows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/scratch_dir.h"
#include "engine/files/messages.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_storage_backend.h"
#include "proto/storage.pb.h"

namespace pb = engine::serialization::protobuf;

namespace {

const char* const kRoots[] = {"/var/tmp", "/dev/shm"};

// 50 keys over two groups, the shape of an options or progress store.
pb::Storage makeStore() {
    pb::Storage store;
    pb::Storage_Group* groups[] = {store.add_groups(), store.add_groups()};
    groups[0]->set_name("options");
    groups[1]->set_name("progress");
    for (int i = 0; i < 50; ++i) {
        auto* pair = groups[i % 2]->add_pairs();
        pair->set_key("key_" + std::to_string(i));
        if (i % 3 == 0)
            pair->mutable_value()->set_bool_value(i % 2 == 0);
        else if (i % 3 == 1)
            pair->mutable_value()->set_int32_value(i * 1000);
        else
            pair->mutable_value()->set_string_value("value number " + std::to_string(i));
    }
    return store;
}

template <int (*Write)(const char*, const void*, int, int&)>
void BM_Save(benchmark::State& state) {
    ScratchDir dir(kRoots[state.range(0)], "bench_storage");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/options";
    pb::Storage store = makeStore();
    std::string bytes;
    int n = 0;
    for (auto _ : state) {
        store.mutable_groups(1)->mutable_pairs(1)->mutable_value()->set_int32_value(++n);
        engine::serializeMessage(store, bytes);
        int count = 0;
        if (Write(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), count) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetLabel(std::string(kRoots[state.range(0)]) + ", " + std::to_string(bytes.size()) + " bytes");
}

void BM_SaveInPlace(benchmark::State& state) { BM_Save<engine::storage::writeFile>(state); }
void BM_SaveAtomic(benchmark::State& state) { BM_Save<engine::storage::writeFileAtomic>(state); }

// The backend's own save path (set one value, save), for the overhead over the above.
void BM_BackendSave(benchmark::State& state) {
    ScratchDir dir(kRoots[state.range(0)], "bench_storage");
    engine::storage::FileStorageBackend backend(dir.path() + "/options", true);
    for (int i = 0; i < 50; ++i) {
        backend.setInt32(i, ("key_" + std::to_string(i)).c_str(), i % 2 ? "progress" : "options");
    }
    int n = 0;
    for (auto _ : state) {
        backend.setInt32(++n, "key_1", "progress");
        backend.save();
    }
    state.SetLabel(kRoots[state.range(0)]);
}

// The keys of a store of `groups` groups with `perGroup` keys each.
struct KeySet {
    std::vector<std::string> groups;
    std::vector<std::string> keys;

    KeySet(int groupCount, int perGroup) {
        for (int g = 0; g < groupCount; ++g) groups.push_back("group_" + std::to_string(g));
        for (int i = 0; i < perGroup; ++i) keys.push_back("setting_key_" + std::to_string(i));
    }
    int size() const { return static_cast<int>(groups.size() * keys.size()); }
};

void fillBackend(engine::storage::FileStorageBackend& backend, const KeySet& set) {
    int n = 0;
    for (const std::string& group : set.groups) {
        for (const std::string& key : set.keys) backend.setInt32(++n, key.c_str(), group.c_str());
    }
}

void fillMessage(pb::Storage& store, const KeySet& set) {
    int n = 0;
    for (const std::string& group : set.groups) {
        pb::Storage_Group* g = store.add_groups();
        g->set_name(group);
        for (const std::string& key : set.keys) {
            pb::Storage_KeyValuePair* pair = g->add_pairs();
            pair->set_key(key);
            pair->mutable_value()->set_int32_value(++n);
        }
    }
}

// Arguments: groups, keys per group.
void BM_FillBackend(benchmark::State& state) {
    ScratchDir dir(kRoots[1], "bench_storage");
    const KeySet set(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        auto backend = std::make_unique<engine::storage::FileStorageBackend>(dir.path() + "/options", true);
        state.ResumeTiming();
        fillBackend(*backend, set);
        state.PauseTiming();
        backend.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * set.size());
}

void BM_FillMessage(benchmark::State& state) {
    const KeySet set(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<pb::Storage>();
        state.ResumeTiming();
        fillMessage(*store, set);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * set.size());
}

// Every key read once by name.
void BM_ReadAllBackend(benchmark::State& state) {
    ScratchDir dir(kRoots[1], "bench_storage");
    const KeySet set(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    engine::storage::FileStorageBackend backend(dir.path() + "/options", true);
    fillBackend(backend, set);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& group : set.groups) {
            for (const std::string& key : set.keys) sum += backend.getInt32(0, key.c_str(), group.c_str());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * set.size());
}

// Every pair of the message visited in order.
void BM_ReadAllMessage(benchmark::State& state) {
    const KeySet set(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    pb::Storage store;
    fillMessage(store, set);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const pb::Storage_Group& g : store.groups()) {
            for (const pb::Storage_KeyValuePair& pair : g.pairs()) {
                benchmark::DoNotOptimize(pair.key().data());
                sum += pair.value().int32_value();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * set.size());
}

// Every key read once by name from a hash map of the message's pairs: what a caller
// who needs the message's values by name would build beside it.
void BM_ReadAllMessageByName(benchmark::State& state) {
    const KeySet set(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    pb::Storage store;
    fillMessage(store, set);
    std::unordered_map<std::string, std::unordered_map<std::string, const pb::Storage_KeyValuePair*>> byName;
    for (const pb::Storage_Group& g : store.groups()) {
        for (const pb::Storage_KeyValuePair& pair : g.pairs()) byName[g.name()][pair.key()] = &pair;
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& group : set.groups) {
            const auto& keys = byName.find(group)->second;
            for (const std::string& key : set.keys) sum += keys.find(key)->second->value().int32_value();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * set.size());
}

void storeShapes(benchmark::internal::Benchmark* b) {
    b->Args({4, 2500})->Args({1, 10000})->Args({1, 2500})->Args({1, 5000});
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_FillBackend)->Apply(storeShapes);
BENCHMARK(BM_FillMessage)->Apply(storeShapes);
BENCHMARK(BM_ReadAllBackend)->Apply(storeShapes);
BENCHMARK(BM_ReadAllMessage)->Apply(storeShapes);
BENCHMARK(BM_ReadAllMessageByName)->Apply(storeShapes);
BENCHMARK(BM_SaveInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveAtomic)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BackendSave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    // The fills build and drop a store of about a megabyte per iteration. By default
    // glibc hands the freed heap back to the kernel and the next fill pays the page
    // faults again, on one side or the other by chance of the order they run in
    // (several times the fill itself); kept, both sides run on a warm heap.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
