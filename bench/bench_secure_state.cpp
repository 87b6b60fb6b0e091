// Flushing a secure property list shaped like the Game Center store (50 boards for
// each of 3 players, each record a nested dictionary of six values) against the
// user-data verified store saving the same 900 values (a group per player, a key
// per record field), one changed score before each write. Both files go to tmpfs,
// and fsync does nothing in this program: the figure is encoding, hashing and the
// rename, which is where the two stores differ.
//
// Beside them, the Game Center add-on's accepted postScore with its flush over an
// offline store of the same shape (nobody signed in, so the post is stored dirty
// and written), against the verified store setting one value and saving.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/scratch_dir.h"
#include "engine/plist/plist.h"
#include "framework/gc/game_kit_gc.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/secure_property_list.h"
#include "framework/testing/scripted_game_kit.h"
#include "game/plist_backends.h"

using engine::plist::Value;

// Both stores sync the same way through the same atomic write; here it is skipped.
extern "C" int fsync(int) { return 0; }

namespace {

constexpr int kPlayers = 3;
constexpr int kBoards = 50;

std::string player(int p) { return "G:" + std::to_string(1000 + p); }
std::string board(int b) { return "com.example.board." + std::to_string(b); }

Value::Dictionary leaderboardStore() {
    Value::Dictionary scores;
    for (int p = 0; p < kPlayers; ++p) {
        Value::Dictionary boards;
        for (int b = 0; b < kBoards; ++b) {
            boards.emplace(board(b), Value::dictionary({
                                         {"is_dirty", Value::boolean(b % 3 == 0)},
                                         {"last_reported", Value::real(1.4e9 + b * 17.5)},
                                         {"leaderboard_id", Value::string(board(b))},
                                         {"player_id", Value::string(player(p))},
                                         {"score", Value::integer(1000 * b + p)},
                                         {"type", Value::integer(b % 2)},
                                     }));
        }
        scores.emplace(player(p), Value::dictionary(std::move(boards)));
    }
    return Value::Dictionary{{"playerid", Value::string(player(0))},
                             {"scores", Value::dictionary(std::move(scores))},
                             {"version", Value::integer(1)}};
}

void fillVerified(storage::PlistHashedVerificationBackend& store) {
    for (int p = 0; p < kPlayers; ++p) {
        const std::string group = player(p);
        for (int b = 0; b < kBoards; ++b) {
            const std::string prefix = board(b) + ".";
            store.setBool(b % 3 == 0, (prefix + "is_dirty").c_str(), group.c_str());
            store.setDouble(1.4e9 + b * 17.5, (prefix + "last_reported").c_str(), group.c_str());
            store.setString(board(b).c_str(), (prefix + "leaderboard_id").c_str(), group.c_str());
            store.setString(group.c_str(), (prefix + "player_id").c_str(), group.c_str());
            store.setInt64(1000 * b + p, (prefix + "score").c_str(), group.c_str());
            store.setInt32(b % 2, (prefix + "type").c_str(), group.c_str());
        }
    }
}

void BM_SecurePropertyListFlush(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_secure_state");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/qvgamekit.plist";
    fw::SecurePropertyList list = fw::SecurePropertyList::open(path);
    list.properties() = leaderboardStore();
    Value& score =
        list.properties().at("scores").asDictionary().at(player(1)).asDictionary().at(board(7)).asDictionary().at(
            "score");
    int64_t n = 0;
    for (auto _ : state) {
        score = Value::integer(++n);
        if (!list.flush()) {
            state.SkipWithError("flush failed");
            break;
        }
    }
    state.SetLabel(std::to_string(std::filesystem::file_size(path)) + " bytes");
}

void BM_VerifiedStoreSave(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_secure_state");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/store.plist";
    storage::PlistHashedVerificationBackend store(path, 1, true);
    fillVerified(store);
    const std::string group = player(1), key = board(7) + ".score";
    int64_t n = 0;
    for (auto _ : state) {
        store.setInt64(++n, key.c_str(), group.c_str());
        store.save();
        if (store.isDirty()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetLabel(std::to_string(std::filesystem::file_size(path)) + " bytes");
}

void BM_GameCenterPostScore(benchmark::State& state) {
    ScratchDir dir("/dev/shm", "bench_secure_state");
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string path = dir.path() + "/qvgamekit.plist";
    fw::TestShellClock clock;
    {
        fw::gc::DataStore store(path, clock);
        for (int p = 0; p < kPlayers; ++p) {
            store.setPlayerId(player(p));
            for (int b = 0; b < kBoards; ++b) {
                auto record = std::make_shared<fw::gc::LeaderboardScore>();
                record->leaderboardId = board(b);
                record->type = b % 2;
                record->score = 1000 * b + p;
                record->dirty = b % 3 == 0;
                record->lastReported = 1.4e9 + b * 17.5;
                store.addLeaderboardScore(record);
            }
        }
        store.setPlayerId(player(1));
    }
    fw::RunLoop loop(clock);
    fw::NotificationCenter notifications;
    fw::testing::Transcript transcript;
    auto kit = std::make_shared<fw::testing::ScriptedGameKit>(transcript, loop);
    fw::gc::GameKitLeaderboardAddon addon({kit, notifications, clock, loop, [] { return nullptr; }, nullptr, path});
    addon.enableLeaderboards();
    // An ascending board (even), so every larger score is accepted.
    const std::string target = board(8);
    addon.registerAscendingLeaderboard(target);
    int64_t n = 1000000;
    for (auto _ : state) addon.postScore(++n, target);
    if (addon.scoreForLeaderboardWithId(target) != n) state.SkipWithError("a post was not accepted");
    state.SetLabel(std::to_string(std::filesystem::file_size(path)) + " bytes");
    loop.shutdown();
}

}  // namespace

BENCHMARK(BM_GameCenterPostScore)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SecurePropertyListFlush)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VerifiedStoreSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
