// Save latency of a 50-key store: the atomic replace (temporary file, fsync, rename,
// directory fsync) against rewriting the file in place (truncate, write, close), on
// the disk and on tmpfs. Both encode the store on every save, as the backend does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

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
        if (i % 3 == 0) pair->mutable_value()->set_bool_value(i % 2 == 0);
        else if (i % 3 == 1) pair->mutable_value()->set_int32_value(i * 1000);
        else pair->mutable_value()->set_string_value("value number " + std::to_string(i));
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

void BM_SaveInPlace(benchmark::State& state) {
    BM_Save<engine::storage::writeFile>(state);
}
void BM_SaveAtomic(benchmark::State& state) {
    BM_Save<engine::storage::writeFileAtomic>(state);
}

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

}  // namespace

BENCHMARK(BM_SaveInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveAtomic)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BackendSave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
