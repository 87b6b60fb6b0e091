// Game events from a script through the whole road: the context made, its
// parameters assigned, the dispatch, the game bridge controller's handler and the
// scripted add-ons it calls. Against the same Lua loop calling a bound C function
// that takes the same table and returns, in the same run: "start_game" (one
// string parameter; the handler shows and pauses a placement and logs analytics)
// and "get_product_prices" with ten names (each looked up in the settings, priced
// by the store and stored back as an lstring), each loop making its table anew.
// Also: the script heap after 100,000 events that hold and call script functions
// and a full collection, against the heap after a warm-up of the same events (no
// held reference may stay behind; the goal is within 64 KB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/bridge/game_bridge_controller.h"
#include "app/shared_third_party_registry.h"
#include "bench/allocation_counter.h"
#include "engine/foundation/class_info.h"
#include "engine/lua/lua_state.h"
#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/testing/service_fakes.h"
#include "platform/os/directories.h"

namespace {

constexpr int kLoop = 1000;
constexpr int kProducts = 10;

struct StillView : app::BridgeViewController {
    void stopAnimating() override {}
    void startAnimating() override {}
    bool lockAnimationStateWithReturnLockKey(unsigned& key) override {
        key = 1;
        return true;
    }
    bool unlockAnimationStateWithLockKey(unsigned) override { return true; }
};

int takesTable(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return 0;
}

// The settings of ten products, in a bundle directory of their own.
std::string writeSettings() {
    char pattern[] = "/tmp/bench_game_events_XXXXXX";
    const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    std::string products;
    for (int i = 1; i <= kProducts; ++i)
        products += std::string(i > 1 ? "," : "") + "{\"name\":\"p" + std::to_string(i) + "\",\"iphone\":\"com.x.p" +
                    std::to_string(i) + "\"}";
    std::ofstream(dir + "/thirdparty.json")
        << R"({"products":[{"name":"standard","iphone":"","values":[)" << products << "]}]}";
    return dir;
}

struct Fixture {
    std::string bundle = writeSettings();
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults{""};
    fw::Runtime runtime{clock, loop, notifications, defaults};
    fw::BaseApplicationController application{runtime};
    fw::testing::Transcript transcript;
    StillView view;
    std::shared_ptr<fw::testing::FakeAdNetworkAddon> ads =
        std::make_shared<fw::testing::FakeAdNetworkAddon>(transcript, &loop);
    std::shared_ptr<fw::testing::FakePurchaseAddon> store =
        std::make_shared<fw::testing::FakePurchaseAddon>(transcript, &loop);
    std::unique_ptr<app::GameBridgeController> controller;
    lua_State* L = nullptr;

    Fixture() {
        platform::setBundleDirectory(bundle);
        engine::SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", "iphone");
        engine::lua::LuaState& state = engine::lua::LuaState::instance();
        if (!state.initialize(true)) std::abort();
        engine::casting::class_info_metadata::instance();
        L = state.state;
        lua_register(L, "takesTable", takesTable);
        ads->interstitialSteps = {{fw::ads::kInterstitialFailed, 0}};
        for (int i = 1; i <= kProducts; ++i) store->products["com.x.p" + std::to_string(i)] = "$0.99";
        application.registerAddon(ads);
        application.registerAddon(store);
        fw::AnalyticsManager::setProvider(std::make_shared<fw::testing::RecordingAnalyticsProvider>(transcript));
        controller = std::make_unique<app::GameBridgeController>(view, application, app::GameBridgeServices{});
    }
    ~Fixture() {
        controller.reset();
        fw::AnalyticsManager::setProvider(nullptr);
        engine::lua::LuaState::instance().shutdown();
        std::error_code ec;
        std::filesystem::remove_all(bundle, ec);
    }

    int loopFunction(const std::string& prologue, const std::string& body, int count = kLoop) {
        const std::string text = "return function() " + prologue + " local bridge = GameBridge.instance() for i = 1, " +
                                 std::to_string(count) + " do " + body + " end end";
        if (luaL_loadstring(L, text.c_str()) || lua_pcall(L, 0, 1, 0)) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    void call(int function) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        if (lua_pcall(L, 0, 0, 0)) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
    }
};

void runLoop(benchmark::State& state, const std::string& prologue, const std::string& body) {
    Fixture f;
    const int function = f.loopFunction(prologue, body);
    f.call(function);
    const long newsBefore = bench::allocationCount();
    for (auto _ : state) {
        f.call(function);
        state.PauseTiming();
        // What the fakes recorded would grow without end.
        f.transcript.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLoop);
    state.counters["new/event"] =
        static_cast<double>(bench::allocationCount() - newsBefore) / (static_cast<double>(state.iterations()) * kLoop);
}

// The ten names' table, made anew each time as a shop asking for its prices does.
const std::string kNames = [] {
    std::string names = "{";
    for (int i = 1; i <= kProducts; ++i) names += "p" + std::to_string(i) + " = true, ";
    return names + "}";
}();

void BM_StartGame_Bridge(benchmark::State& state) {
    runLoop(state, "",
            "local c = GameEventContext('start_game') c.parameters = {theme = 'classic'} bridge:dispatchGameEvent(c)");
}
BENCHMARK(BM_StartGame_Bridge);

void BM_StartGame_CFunction(benchmark::State& state) { runLoop(state, "", "takesTable({theme = 'classic'})"); }
BENCHMARK(BM_StartGame_CFunction);

void BM_ProductPrices_Bridge(benchmark::State& state) {
    runLoop(state, "",
            "local c = GameEventContext('get_product_prices') c.parameters = {purchase_names_table = " + kNames +
                "} bridge:dispatchGameEvent(c)");
}
BENCHMARK(BM_ProductPrices_Bridge);

void BM_ProductPrices_CFunction(benchmark::State& state) {
    runLoop(state, "", "takesTable({purchase_names_table = " + kNames + "})");
}
BENCHMARK(BM_ProductPrices_CFunction);

// 100,000 events, a quarter of them holding a function that the fakes' answers
// call; the heap after a full collection against the heap before.
void BM_HeapAfterHeldFunctions(benchmark::State& state) {
    Fixture f;
    const int events =
        f.loopFunction("local names = " + kNames,
                       "local k = i % 4 "
                       "if k == 0 then dispatch('purchase_product', {purchase_name = 'p1', "
                       "success_callback = function() end}) "
                       "elseif k == 1 then dispatch('show_gameplay_interstitial', {callback = "
                       "function() end}) "
                       "elseif k == 2 then dispatch('get_product_prices', {purchase_names_table = names}) "
                       "else dispatch('start_game', {theme = 'classic'}) end",
                       25000);
    luaL_dostring(f.L,
                  "function dispatch(name, parameters) local c = GameEventContext(name) c.parameters = parameters "
                  "GameBridge.instance():dispatchGameEvent(c) end");
    for (auto _ : state) {
        // Warm-up: the state's own tables reach the sizes the events need.
        for (int round = 0; round < 2; ++round) {
            f.call(events);
            f.transcript.clear();
        }
        lua_gc(f.L, LUA_GCCOLLECT, 0);
        lua_gc(f.L, LUA_GCCOLLECT, 0);
        const long before = lua_gc(f.L, LUA_GCCOUNT, 0) * 1024L + lua_gc(f.L, LUA_GCCOUNTB, 0);
        for (int round = 0; round < 4; ++round) {
            f.call(events);
            f.transcript.clear();
        }
        lua_gc(f.L, LUA_GCCOLLECT, 0);
        lua_gc(f.L, LUA_GCCOLLECT, 0);
        const long after = lua_gc(f.L, LUA_GCCOUNT, 0) * 1024L + lua_gc(f.L, LUA_GCCOUNTB, 0);
        state.counters["heap_growth_bytes"] = static_cast<double>(after - before);
        state.counters["held_after"] =
            static_cast<double>(f.controller->heldPurchaseCallbacks() + f.controller->heldInterstitialCallbacks());
    }
}
BENCHMARK(BM_HeapAfterHeldFunctions)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
