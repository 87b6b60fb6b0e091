// The game's script classes: "KirvoltEngine", "KirvoltPlaylist", "UserData",
// "GameOptions", and "createKirvoltPlaylist". The engine's and the world's
// classes are bound first, so every game class finds its base.
#include "game/lua_game.h"

#include <memory>
#include <string>

#include "engine/audio/audio.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "game/game_options.h"
#include "game/kirvolt_engine.h"
#include "game/kirvolt_playlist.h"
#include "game/user_data.h"

namespace kt {
namespace {

// Whether `record` is bound in L's state (a record's name outlives the states it
// was bound in).
bool boundHere(lua_State* L, qvlb::ClassRecord* record) {
    lua_pushlightuserdata(L, record);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool bound = lua_istable(L, -1);
    lua_pop(L, 1);
    return bound;
}

// The user data's reading members take a read-only object.
int highScore(const UserData* data, std::string mode) { return const_cast<UserData*>(data)->getHighScore(mode); }
bool freeShieldsIssued(const UserData* data) { return const_cast<UserData*>(data)->getFreeShieldsIssued(); }
int shields(const UserData* data) { return const_cast<UserData*>(data)->getShields(); }
int shieldCapacity(const UserData* data) { return const_cast<UserData*>(data)->getShieldCapacity(); }
int freeShieldCapacity(const UserData* data) { return const_cast<UserData*>(data)->getFreeShieldCapacity(); }
bool firstTimePlayed(const UserData* data) { return const_cast<UserData*>(data)->isFirstTimePlayed(); }

bool soundOn(const GameOptions* options) { return const_cast<GameOptions*>(options)->isSoundOn(); }
bool musicOn(const GameOptions* options) { return const_cast<GameOptions*>(options)->isMusicOn(); }

std::shared_ptr<KirvoltPlaylist> makePlaylist() { return createKirvoltPlaylist(engine::Audio::get()); }

void bindPlaylist(const qvlb::Table& g, lua_State* L) {
    // Refused as the layer refuses a subclass of an unbound base: without the
    // audio classes there is no "Playlist" in this state.
    if (!boundHere(L, &qvlb::classRecord<engine::Playlist>)) {
        qvlb::reportBindError("error: attempted to bind subclass 'KirvoltPlaylist' before its base class was bound!");
        return;
    }
    qvlb::bindPlainClass<KirvoltPlaylist, engine::Playlist>(g, "KirvoltPlaylist")
        .field<&KirvoltPlaylist::loop_last_track>("loop_last_track");
}

}  // namespace

void registerGameLuaBindings(lua_State* L) {
    engine::registerEngineLuaBindings(L);
    engine::registerWorldLuaBindings(L);

    const qvlb::Table g = qvlb::globals(L);
    qvlb::bindReflectedClass<KirvoltEngine, engine::Engine>(g, "KirvoltEngine");

    bindPlaylist(g, L);
    qvlb::bindPlainClass<UserData>(g, "UserData")
        .method<&highScore>("getHighScore")
        .method<&UserData::setHighScore>("setHighScore")
        .method<&freeShieldsIssued>("getFreeShieldsIssued")
        .method<&UserData::setFreeShieldsIssued>("setFreeShieldsIssued")
        .method<&shields>("getShields")
        .method<&UserData::setShields>("setShields")
        .method<&shieldCapacity>("getShieldCapacity")
        .method<&UserData::setShieldCapacity>("setShieldCapacity")
        .method<&freeShieldCapacity>("getFreeShieldCapacity")
        .method<&UserData::setFreeShieldCapacity>("setFreeShieldCapacity")
        .property<&firstTimePlayed, &UserData::setFirstTimePlayed>("first_time_played")
        .method<&UserData::flush>("flush")
        .staticFunction<&UserData::get>("get");
    qvlb::bindPlainClass<GameOptions>(g, "GameOptions")
        .property<&soundOn, &GameOptions::setSoundOn>("sound_on")
        .property<&musicOn, &GameOptions::setMusicOn>("music_on")
        .staticFunction<&GameOptions::instance>("get");

    qvlb::ClassBinder(g, nullptr).staticFunction("createKirvoltPlaylist", qvlb::function<&makePlaylist>());
}

namespace {
const bool s_registration = (engine::setGameLuaRegistration(&registerGameLuaBindings), true);
}  // namespace

}  // namespace kt
