// The game's script classes, in their fixed order: the engine, the main game,
// the collidable sprite, the walls, the ticker, the two script actions, the
// playlist, the image manager, the user data and the options; then the global
// functions "createKirvoltPlaylist", "getOwnerToWorldMxTimesLocation" and
// "getRealURI". The engine's and the world's classes are bound first, so every
// game class finds its base. Vector getters are read-only views that follow the
// actor and go stale with it.
#include "game/lua_game.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/audio/audio.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/uri.h"
#include "engine/resources/gpu_resources.h"
#include "engine/scene/action.h"
#include "engine/scene/game.h"
#include "game/collidable_actor.h"
#include "game/game_options.h"
#include "game/image_manager.h"
#include "game/kirvolt_engine.h"
#include "game/kirvolt_playlist.h"
#include "game/main_game.h"
#include "game/script_actions.h"
#include "game/ticker.h"
#include "game/user_data.h"
#include "game/walls.h"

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

using V2 = engine::Vector2<float>;
using V3 = engine::Vector3<float>;
using qvlb::New;
using qvlb::View;

template <class T>
New<T> make() {
    return {new T};
}

View<V2> worldSize(const Walls* walls) { return {&walls->world_size, walls}; }
void setWorldSize(Walls* walls, V2 size) { walls->world_size = size; }
View<V2> tileSize(const Walls* walls) { return {&walls->tile_size, walls}; }
void setTileSize(Walls* walls, V2 size) { walls->tile_size = size; }
View<V2> digitSize(const Ticker* ticker) { return {&ticker->getDigitSize(), ticker}; }
// Checked as given: -1 digits, or a value of -1, would be taken as 4294967295.
void setMaxDigits(Ticker* ticker, qvlb::Given<uint32_t> digits) {
    qvlb::refuseNegative("max_digits", digits.value, "the count");
    qvlb::sayCut("max_digits", digits, "digits");
    ticker->setMaxDigits(digits.whole);
}
void setValue(Ticker* ticker, qvlb::Given<uint32_t> value) {
    qvlb::refuseNegative("value", value.value, "the number shown");
    qvlb::sayCut("value", value, "");
    ticker->setValue(value.whole);
}

New<LuaAction> makeLuaAction(float duration, qvlb::Function function) { return {new LuaAction(duration, function)}; }
New<LuaAction> makeLuaActionWith(float duration, qvlb::Function function, qvlb::Ref argument) {
    return {new LuaAction(duration, function, argument)};
}
New<LuaMemberAction> makeMemberAction(float duration, std::string method) {
    return {new LuaMemberAction(duration, method)};
}
New<LuaMemberAction> makeMemberActionWith(float duration, std::string method, qvlb::Ref argument) {
    return {new LuaMemberAction(duration, method, argument)};
}

// loadImage and destroyImage: (writable manager, URI, read-only accepted) → the
// URI, as a function without a result returns its last argument.
template <void (ImageManager::*Operation)(const engine::URI&)>
int imageOperation(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &qvlb::classRecord<ImageManager>))
        return qvlb::argError(L, 1, "kt::ImageManager*");
    if (!qvlb::isObjectOf(L, 2, &qvlb::classRecord<engine::URI>)) return qvlb::argError(L, 2, "engine::URI");
    auto* manager = static_cast<ImageManager*>(qvlb::toObject(L, 1));
    const auto* uri = static_cast<const engine::URI*>(qvlb::toObject(L, 2));
    char message[256];
    try {
        (manager->*Operation)(*uri);
        lua_settop(L, 2);
        return 1;
    } catch (const std::exception& e) {
        qvlb::detail::copyMessage(message, sizeof(message), e.what());
    }
    return qvlb::raiseFailure(L, message);
}

ImageManager* imageManager() { return &ImageManager::get(); }

// The point `v` of the actor's owner space in its game's space; `v` itself
// without an owner.
V3 ownerToWorld(engine::ActorBase* actor, V3 v) {
    engine::ActorBase* parent = actor->getParent();
    if (!parent) return v;
    const engine::Matrix4 m = engine::ActorBase::getRelativeTransform(parent, actor->findGame());
    const float* e = m.m;
    return {e[0] * v.x + e[1] * v.y + e[2] * v.z + e[3], e[4] * v.x + e[5] * v.y + e[6] * v.z + e[7],
            e[8] * v.x + e[9] * v.y + e[10] * v.z + e[11]};
}

// The URI of the file behind a texture; empty when none was loaded.
std::string realUri(std::shared_ptr<engine::TextureResource> texture) {
    const engine::Resource* data = texture->getTexture();
    return data ? data->getUri().toString() : std::string();
}

// The user data's reading members take a read-only object.
int highScore(const UserData* data, std::string mode) { return const_cast<UserData*>(data)->getHighScore(mode); }
bool freeShieldsIssued(const UserData* data) { return const_cast<UserData*>(data)->getFreeShieldsIssued(); }
int shields(const UserData* data) { return const_cast<UserData*>(data)->getShields(); }
std::string grantedPurchases(const UserData* data) { return const_cast<UserData*>(data)->getGrantedPurchases(); }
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
    qvlb::bindReflectedClass<MainGame, engine::BasicGame>(g, "MainGame")
        .constructor<&make<MainGame>>()
        .property<&MainGame::isPaused, &MainGame::setPaused>("paused");
    qvlb::bindReflectedClass<CollidableActor, engine::SpriteActor>(g, "CollidableActor")
        .constructor<&make<CollidableActor>>()
        .method<&CollidableActor::collides>("collides");
    qvlb::bindReflectedClass<Walls, engine::ActorBase>(g, "Walls")
        .constructor<&make<Walls>>()
        .property<&worldSize, &setWorldSize>("world_size")
        .property<&tileSize, &setTileSize>("tile_size")
        .field<&Walls::speed>("speed");
    qvlb::bindReflectedClass<Ticker, engine::ActorBase>(g, "Ticker")
        .constructor<&make<Ticker>>()
        .property<&Ticker::getMaxDigits, &setMaxDigits>("max_digits")
        .property<&digitSize, &Ticker::setDigitSize>("digit_size")
        .property<&Ticker::getValue, &setValue>("value");

    // Over the engine's class of the same name, which scripts then no longer reach.
    qvlb::bindPlainClass<LuaAction, engine::actions::TimedAction>(g, "LuaAction")
        .constructor<&makeLuaAction, &makeLuaActionWith>();
    qvlb::bindPlainClass<LuaMemberAction, engine::actions::TimedAction>(g, "LuaMemberAction")
        .constructor<&makeMemberAction, &makeMemberActionWith>();
    bindPlaylist(g, L);
    qvlb::bindPlainClass<ImageManager>(g, "ImageManager")
        .rawMethod("loadImage", &imageOperation<&ImageManager::loadImage>)
        .rawMethod("destroyImage", &imageOperation<&ImageManager::destroyImage>)
        .staticFunction<&imageManager>("get");
    qvlb::bindPlainClass<UserData>(g, "UserData")
        .method<&highScore>("getHighScore")
        .method<&UserData::setHighScore>("setHighScore")
        .method<&freeShieldsIssued>("getFreeShieldsIssued")
        .method<&UserData::setFreeShieldsIssued>("setFreeShieldsIssued")
        .method<&shields>("getShields")
        .method<&UserData::setShields>("setShields")
        .method<&grantedPurchases>("getGrantedPurchases")
        .method<&UserData::setGrantedPurchases>("setGrantedPurchases")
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

    qvlb::ClassBinder(g, nullptr)
        .staticFunction("createKirvoltPlaylist", qvlb::function<&makePlaylist>())
        .staticFunction("getOwnerToWorldMxTimesLocation", qvlb::function<&ownerToWorld>())
        .staticFunction("getRealURI", qvlb::function<&realUri>());
}

namespace {
const bool s_registration = (engine::setGameLuaRegistration(&registerGameLuaBindings), true);
}  // namespace

}  // namespace kt
