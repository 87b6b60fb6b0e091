// Asset lookups against a std::unordered_map on the joined key, mounting 100k assets,
// a verified script fetch (digest included) against a plain fread, and path
// confinement by depth against realpath.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/quick_pass.h"
#include "bench/scratch_dir.h"
#include "engine/files/confinement.h"
#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/digests.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/log.h"
#include "platform/os/directories.h"
#include "proto/dedaro.pb.h"

namespace fs = std::filesystem;
namespace pb = engine::serialization::protobuf::dedaro;

namespace {

// A few thousand in the test command's quick pass: the figures are for 100k.
const int kAssets = bench::quickPass() ? 2000 : 100000;

struct Setup {
    std::string root;
    std::string bigDb;     // 100k untyped assets, one type and one language
    std::string scriptDb;  // one 100 KB script
    std::string script;    // its local path
    std::vector<std::string> paths;
    // Prepared so the loops time the lookups, not the making of URIs.
    std::vector<engine::URI> hits, misses;

    Setup() {
        dbg::setEchoToStderr(false);
        char pattern[] = "/tmp/bench_files_XXXXXX";
        root = ::mkdtemp(pattern);
        pb::DedaroDb db;
        db.add_types("retina");
        db.add_languages("en");
        auto* scheme = db.add_schemes();
        scheme->set_name("texture");
        for (int i = 0; i < kAssets; ++i) {
            std::string path = "levels/world" + std::to_string(i % 97) + "/tile_" + std::to_string(i) + ".png";
            auto* a = scheme->add_assets();
            a->set_path(path);
            a->set_file(path);
            paths.push_back(path);
        }
        for (int i = 0; i < 4096; ++i) {
            const std::string& p = paths[(static_cast<size_t>(i) * 7919u) % paths.size()];
            hits.emplace_back("texture", p);
            misses.emplace_back("texture", p + "x");
        }
        bigDb = root + "/big.dedarodb";
        write(bigDb + "/manifest.db", db.SerializeAsString());

        pb::DedaroDb sdb;
        sdb.add_types("retina");
        sdb.add_languages("en");
        auto* lua = sdb.add_schemes();
        lua->set_name("lua");
        auto* a = lua->add_assets();
        a->set_path("big.luc");
        a->set_file("big.luc");
        scriptDb = root + "/scripts.dedarodb";
        write(scriptDb + "/manifest.db", sdb.SerializeAsString());
        std::string bytes(100 * 1024, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        script = scriptDb + "/big.luc";
        write(script, bytes);
        write(root + "/manifest.json", R"({"schemes": [{"scheme": "lua", "mode": "r", "verify": true}]})");

        platform::setBundleDirectory(root);
        platform::setHomeDirectory(root + "/home");
        engine::Dedaro& d = engine::Dedaro::get();
        d.initialize(engine::Dedaro::English, engine::Dedaro::English, engine::Dedaro::UnitedStates,
                     std::make_shared<engine::TypeResolver>(std::vector<std::string>{"retina"}));
        d.mount(engine::DirectoryDedaroDb::create(bigDb));
        d.mount(engine::DirectoryDedaroDb::create(scriptDb));
        engine::Files::instance().loadManifest("manifest.json");
        auto digests = std::make_unique<engine::DigestMap>();
        (*digests)[engine::URI("lua://big.luc")] = engine::md5(bytes.data(), bytes.size());
        engine::Files::instance().setDigests(std::move(digests));
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void write(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// A registry holding only the 100k-asset database, as the baseline holds one map.
engine::Dedaro& lookupRegistry() {
    static engine::Dedaro* registry = [] {
        auto* r = new engine::Dedaro;
        r->initialize(engine::Dedaro::English, engine::Dedaro::English, engine::Dedaro::UnitedStates,
                      std::make_shared<engine::TypeResolver>(std::vector<std::string>{"retina"}));
        r->mount(engine::DirectoryDedaroDb::create(setup().bigDb));
        return r;
    }();
    return *registry;
}

// The baseline: one hash map from the joined (scheme, type, language, path) text.
struct JoinedMap {
    std::unordered_map<std::string, const pb::DedaroAsset*> map;
    pb::DedaroDb db;
    std::string directory;
    JoinedMap() {
        const Setup& s = setup();
        directory = s.bigDb;
        std::ifstream in(s.bigDb + "/manifest.db", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        db.ParseFromString(bytes);
        for (const auto& a : db.schemes(0).assets()) map.emplace(join("texture", "retina", "en", a.path()), &a);
    }
    static std::string join(const std::string& s, const char* t, const char* l, const std::string& p) {
        std::string key;
        key.reserve(s.size() + p.size() + 16);
        key.append(s).push_back('\0');
        key.append(t).push_back('\0');
        key.append(l).push_back('\0');
        key.append(p);
        return key;
    }
    std::shared_ptr<engine::File> getFile(const engine::URI& uri) const {
        auto it = map.find(join(uri.scheme, "retina", "en", uri.path));
        if (it == map.end()) return nullptr;
        return std::make_shared<engine::AssetFile>(uri, directory + "/" + it->second->file());
    }
};

// One lookup per iteration, cycling through `uris`.
template <class Registry>
void runLookups(benchmark::State& state, Registry& registry, const std::vector<engine::URI>& uris) {
    size_t i = 0;
    for (auto _ : state) {
        auto file = registry.getFile(uris[i++ % uris.size()]);
        benchmark::DoNotOptimize(file);
    }
}

JoinedMap& joinedMap() {
    static JoinedMap s_joined;
    return s_joined;
}

void BM_DedaroLookupHit(benchmark::State& state) { runLookups(state, lookupRegistry(), setup().hits); }
BENCHMARK(BM_DedaroLookupHit);

void BM_UnorderedMapLookupHit(benchmark::State& state) { runLookups(state, joinedMap(), setup().hits); }
BENCHMARK(BM_UnorderedMapLookupHit);

void BM_DedaroLookupMiss(benchmark::State& state) { runLookups(state, lookupRegistry(), setup().misses); }
BENCHMARK(BM_DedaroLookupMiss);

void BM_UnorderedMapLookupMiss(benchmark::State& state) { runLookups(state, joinedMap(), setup().misses); }
BENCHMARK(BM_UnorderedMapLookupMiss);

// create + mount of a 100k-asset database; the heap it keeps is reported per asset.
void BM_Mount100k(benchmark::State& state) {
    const std::string dir = setup().bigDb;
    double bytes = 0, tableBytes = 0;
    for (auto _ : state) {
        engine::Dedaro registry;
        registry.initialize(engine::Dedaro::English, engine::Dedaro::English, engine::Dedaro::UnitedStates,
                            std::make_shared<engine::TypeResolver>(std::vector<std::string>{"retina"}));
        size_t before = mallinfo2().uordblks;
        auto db = engine::DirectoryDedaroDb::create(dir);
        size_t parsed = mallinfo2().uordblks;
        registry.mount(db);
        size_t after = mallinfo2().uordblks;
        bytes = static_cast<double>(after - before);
        tableBytes = static_cast<double>(after - parsed);
        benchmark::DoNotOptimize(db);
    }
    state.counters["heap_bytes_per_asset"] = bytes / kAssets;
    state.counters["key_table_bytes_per_asset"] = tableBytes / kAssets;
}
BENCHMARK(BM_Mount100k)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapBuild100k(benchmark::State& state) {
    setup();
    double bytes = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        auto joined = std::make_unique<JoinedMap>();
        size_t after = mallinfo2().uordblks;
        bytes = static_cast<double>(after - before);
        benchmark::DoNotOptimize(joined);
    }
    state.counters["heap_bytes_per_asset"] = bytes / kAssets;
}
BENCHMARK(BM_UnorderedMapBuild100k)->Unit(benchmark::kMillisecond);

// getFile on a verified scheme (reads and digests the whole script), then the
// caller's read of it.
void BM_VerifiedScriptFetch100KB(benchmark::State& state) {
    setup();
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        auto file = engine::Files::instance().getFile(engine::URI("lua://big.luc"));
        if (!file) state.SkipWithError("verified fetch failed");
        file->getData(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_VerifiedScriptFetch100KB);

void BM_PlainFread100KB(benchmark::State& state) {
    const std::string path = setup().script;
    std::vector<uint8_t> bytes(100 * 1024);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_PlainFread100KB);

void BM_PlainFreadAndMd5100KB(benchmark::State& state) {
    const std::string path = setup().script;
    std::vector<uint8_t> bytes(100 * 1024);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        auto d = engine::md5(bytes.data(), n);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_PlainFreadAndMd5100KB);

// Path confinement (a file's path resolved and checked against its scheme's
// directory) over a real tree of "a" directories, against the C library's realpath
// on the same paths. The tree is made level by level from open directories, as its
// deepest paths are longer than a path the system takes whole; so is the path of
// 10,000 components, which is walked to its end and then refused.
struct DeepTree {
    static constexpr int kDepth = 10000;
    ScratchDir dir{"/tmp", "bench_path_depth"};
    std::string root = engine::resolvePath(dir.path());
    DeepTree() {
        int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < kDepth && at >= 0; ++i) {
            ::mkdirat(at, "a", 0700);
            const int next = ::openat(at, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(at);
            at = next;
        }
        if (at >= 0) ::close(at);
    }
    // Cut into chains of 1,000 levels, moved to the top, so that the scratch
    // directory's removal never meets a path longer than the system takes.
    ~DeepTree() {
        const int top = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string chain = "a";
        for (int cut = 1; top >= 0; ++cut) {
            int at = ::openat(top, chain.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 1; i < 1000 && at >= 0; ++i) {
                const int next = ::openat(at, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(at);
                at = next;
            }
            const std::string name = "chain" + std::to_string(cut);
            const bool moved = at >= 0 && ::renameat(at, "a", top, name.c_str()) == 0;
            if (at >= 0) ::close(at);
            if (!moved) break;
            chain = name;
        }
        if (top >= 0) ::close(top);
    }
    std::string path(int components) const {
        std::string p = root;
        for (int i = 0; i < components; ++i) p += "/a";
        return p + "/file";
    }
};

const DeepTree& deepTree() {
    static DeepTree tree;
    return tree;
}

void BM_PathConfinement(benchmark::State& state) {
    const int components = static_cast<int>(state.range(0));
    const std::string path = deepTree().path(components);
    const std::string& root = deepTree().root;
    for (auto _ : state) benchmark::DoNotOptimize(engine::isInsideDirectory(root, path));
    state.counters["components"] = components;
    state.counters["per_component"] =
        benchmark::Counter(components, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PathConfinement)->Apply(bench::sizes<10, 100, 1000, 10000>);

void BM_Realpath(benchmark::State& state) {
    const int components = static_cast<int>(state.range(0));
    const std::string path = deepTree().path(components);
    char out[PATH_MAX];
    for (auto _ : state) benchmark::DoNotOptimize(::realpath(path.c_str(), out));
    state.counters["per_component"] =
        benchmark::Counter(components, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// A path of 10,000 components is longer than realpath takes.
BENCHMARK(BM_Realpath)->Apply(bench::sizes<10, 100, 1000>);

}  // namespace

BENCHMARK_MAIN();
