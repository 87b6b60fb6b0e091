// The audio script classes. A "Channel" is the kit's generation-checked handle,
// copied into the script value: once its sound ended, reads give the defaults,
// writes do nothing and "stop" answers the invalid-handle code. Every thunk checks
// its arguments first, then makes one engine call; C++ work that can throw runs in
// a try block that is left before any Lua error is raised.

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <typeinfo>

#include "engine/audio/audio.h"
#include "engine/audio/playlist.h"
#include "engine/audio/sound_pool.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/uri.h"
#include "engine/lua/binding.h"

namespace engine {
namespace {

qvlb::ClassRecord& groupRecord = qvlb::classRecord<kit::ChannelGroup>;
qvlb::ClassRecord& channelRecord = qvlb::classRecord<kit::Channel>;
qvlb::ClassRecord& audioResourceRecord = qvlb::classRecord<AudioResource>;
qvlb::ClassRecord& soundPoolRecord = qvlb::classRecord<SoundPool>;
qvlb::ClassRecord& playlistRecord = qvlb::classRecord<Playlist>;
qvlb::ClassRecord& audioRecord = qvlb::classRecord<Audio>;
qvlb::ClassRecord& resourceRecord = qvlb::classRecord<Resource>;
qvlb::ClassRecord& classBaseRecord = qvlb::classRecord<class_base>;
qvlb::ClassRecord& classInfoRecord = qvlb::classRecord<casting::class_info>;
qvlb::ClassRecord& uriRecord = qvlb::classRecord<URI>;

int raiseFailure(lua_State* L) { return luaL_error(L, "%s: not enough memory", qvlb::currentFunctionName(L)); }

// Numbers cross as floats; integers are the float truncated toward zero, and
// what no int can hold saturates instead of being undefined.
float toFloat(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

int toInt(lua_State* L, int index) {
    const double value = std::trunc(static_cast<double>(toFloat(L, index)));
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

void checkNumber(lua_State* L, int index, const std::type_info& type) {
    if (!lua_isnumber(L, index)) qvlb::argError(L, index, qvlb::typeName(type));
}

bool checkBool(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TBOOLEAN) qvlb::argError(L, index, qvlb::typeName(typeid(bool)));
    return lua_toboolean(L, index) != 0;
}

bool isString(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING; }

// Parses the string at `index` into `out`; false when out of memory.
bool toUri(lua_State* L, int index, URI& out) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    try {
        out = URI(std::string(text, length));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void pushGroup(lua_State* L, kit::ChannelGroup* group) {
    if (!group) {
        lua_pushnil(L);
        return;
    }
    // Tracked: the script value goes stale when the kit releases the group.
    qvlb::pushObject(L, group, &groupRecord, &qvlb::identity, nullptr, false, false, group);
}

void pushChannel(lua_State* L, const kit::Channel& channel) {
    if (channel == kit::Channel()) {
        lua_pushnil(L);
        return;
    }
    qvlb::pushValue(L, channel, &channelRecord);
}

// "ChannelGroup" ---------------------------------------------------------------

kit::ChannelGroup* checkGroup(lua_State* L, bool writable) {
    const bool ok = writable ? qvlb::isMutableObjectOf(L, 1, &groupRecord) : qvlb::isObjectOf(L, 1, &groupRecord);
    if (!ok) qvlb::argError(L, 1, qvlb::typeName(writable ? typeid(kit::ChannelGroup*) : typeid(const kit::ChannelGroup*)));
    return static_cast<kit::ChannelGroup*>(qvlb::toObject(L, 1));
}

int groupGetVolume(lua_State* L) {
    float volume = 0.0f;
    checkGroup(L, false)->getVolume(&volume);
    lua_pushnumber(L, volume);
    return 1;
}

int groupSetVolume(lua_State* L) {
    kit::ChannelGroup* group = checkGroup(L, true);
    checkNumber(L, 2, typeid(float));
    checkAudioResult(group->setVolume(toFloat(L, 2)));
    return 0;
}

// "Channel" --------------------------------------------------------------------

const kit::Channel& checkChannel(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &channelRecord)) qvlb::argError(L, 1, qvlb::typeName(typeid(kit::Channel*)));
    return *static_cast<const kit::Channel*>(qvlb::toObject(L, 1));
}

// A stale handle answers 36 and leaves the out value at its default: no log.
template <class T, kit::Result (kit::Channel::*Get)(T*) const>
int channelGet(lua_State* L) {
    T value{};
    (checkChannel(L).*Get)(&value);
    if constexpr (std::is_same_v<T, bool>)
        lua_pushboolean(L, value);
    else
        lua_pushnumber(L, static_cast<lua_Number>(value));
    return 1;
}

template <kit::Result (kit::Channel::*Set)(float) const>
int channelSetFloat(lua_State* L) {
    const kit::Channel& channel = checkChannel(L);
    checkNumber(L, 2, typeid(float));
    (channel.*Set)(toFloat(L, 2));
    return 0;
}

template <kit::Result (kit::Channel::*Set)(int) const>
int channelSetInt(lua_State* L) {
    const kit::Channel& channel = checkChannel(L);
    checkNumber(L, 2, typeid(int));
    (channel.*Set)(toInt(L, 2));
    return 0;
}

int channelSetPaused(lua_State* L) {
    const kit::Channel& channel = checkChannel(L);
    channel.setPaused(checkBool(L, 2));
    return 0;
}

int channelStop(lua_State* L) {
    lua_pushnumber(L, checkChannel(L).stop());
    return 1;
}

// Cast family of the resource classes --------------------------------------------

// The shared owner behind a holder of one of the audio classes, or empty.
std::shared_ptr<Resource> sharedOwner(lua_State* L, int index) {
    if (qvlb::hasDestroyFunction(L, index, &qvlb::destroyShared<SoundPool>))
        return *static_cast<std::shared_ptr<SoundPool>*>(qvlb::toRawPointer(L, index));
    if (qvlb::hasDestroyFunction(L, index, &qvlb::destroyShared<Playlist>))
        return *static_cast<std::shared_ptr<Playlist>*>(qvlb::toRawPointer(L, index));
    if (qvlb::hasDestroyFunction(L, index, &qvlb::destroyShared<AudioResource>))
        return *static_cast<std::shared_ptr<AudioResource>*>(qvlb::toRawPointer(L, index));
    if (qvlb::hasDestroyFunction(L, index, &qvlb::destroyShared<Resource>))
        return *static_cast<std::shared_ptr<Resource>*>(qvlb::toRawPointer(L, index));
    return {};
}

// exact_cast(object), fast_cast(object): a shared holder keeps its sharing, a
// plain object comes back not owned; both keep the argument's constness.
template <class T, bool Exact>
int resourceCast(lua_State* L) {
    const bool single = lua_gettop(L) == 1;
    const bool writable = single && qvlb::isMutableObjectOf(L, 1, &classBaseRecord);
    if (!writable && !(single && qvlb::isObjectOf(L, 1, &classBaseRecord))) return qvlb::noMatchingOverload(L);
    casting::class_info_metadata::instance();
    auto* object = static_cast<class_base*>(qvlb::toObject(L, 1));
    T* result = Exact ? T::exactCast(object) : T::fastCast(object);
    if (!result) {
        lua_pushnil(L);
        return 1;
    }
    std::shared_ptr<T>* holder = nullptr;
    try {
        if (std::shared_ptr<Resource> owner = sharedOwner(L, 1)) holder = new std::shared_ptr<T>(owner, result);
    } catch (const std::exception&) {
        return raiseFailure(L);
    }
    qvlb::ClassRecord* record = qvlb::classRecordOf(result);
    if (holder)
        qvlb::pushObject(L, holder, record, &qvlb::getShared<T>, &qvlb::destroyShared<T>, false, !writable);
    else
        qvlb::pushObject(L, result, record, false, !writable);
    return 1;
}

template <class T>
int resourceClassInfo(lua_State* L) {
    qvlb::pushObject(L, &T::classInfo(), &classInfoRecord, &qvlb::identity, nullptr, false, true);
    return 1;
}

// "SoundPool" --------------------------------------------------------------------

bool isPool(lua_State* L) { return qvlb::isMutableObjectOf(L, 1, &soundPoolRecord); }
SoundPool* toPool(lua_State* L) { return static_cast<SoundPool*>(qvlb::toObject(L, 1)); }

// Candidates: (pool, string) alone, then (pool, string, string) alone.
template <void (*One)(SoundPool&, const URI&), void (*Two)(SoundPool&, const std::string&, const std::string&)>
int poolOverloads(lua_State* L, bool receiverRaises) {
    if (receiverRaises && !isPool(L)) return qvlb::argError(L, 1, qvlb::typeName(typeid(SoundPool*)));
    const int count = lua_gettop(L);
    const bool one = count == 2 && isPool(L) && isString(L, 2);
    const bool two = count == 3 && isPool(L) && isString(L, 2) && isString(L, 3);
    if (!one && !two) return qvlb::noMatchingOverload(L);
    SoundPool* pool = toPool(L);
    bool failed = false;
    try {
        if (one) {
            URI uri;
            failed = !toUri(L, 2, uri);
            if (!failed) One(*pool, uri);
        } else {
            Two(*pool, lua_tostring(L, 2), lua_tostring(L, 3));
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    // No result: the last argument stays on top as the call's value.
    return 1;
}

void precacheOne(SoundPool& pool, const URI& uri) { pool.precache(uri); }
void precacheTwo(SoundPool& pool, const std::string& scheme, const std::string& pattern) {
    pool.precacheFiles(scheme, pattern);
}
void unloadOne(SoundPool& pool, const URI& uri) { pool.unload(uri); }
void unloadTwo(SoundPool& pool, const std::string& scheme, const std::string& pattern) {
    pool.unloadMatching(scheme, pattern);
}

int poolPrecache(lua_State* L) { return poolOverloads<precacheOne, precacheTwo>(L, false); }
int poolUnload(lua_State* L) { return poolOverloads<unloadOne, unloadTwo>(L, true); }

int poolPlay(lua_State* L) {
    const int count = lua_gettop(L);
    const bool one = count == 2 && isPool(L) && isString(L, 2);
    const bool two = count == 3 && isPool(L) && isString(L, 2) && lua_type(L, 3) == LUA_TBOOLEAN;
    if (!one && !two) return qvlb::noMatchingOverload(L);
    SoundPool* pool = toPool(L);
    const bool paused = two && lua_toboolean(L, 3);
    kit::Channel channel;
    bool failed = false;
    try {
        URI uri;
        failed = !toUri(L, 2, uri);
        if (!failed) channel = pool->play(uri, paused);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    pushChannel(L, channel);
    return 1;
}

int poolGetChannelGroup(lua_State* L) {
    if (!isPool(L)) return qvlb::argError(L, 1, qvlb::typeName(typeid(SoundPool*)));
    pushGroup(L, toPool(L)->getChannelGroup());
    return 1;
}

// "Playlist" ---------------------------------------------------------------------

Playlist* checkPlaylist(lua_State* L, bool writable) {
    const bool ok =
        writable ? qvlb::isMutableObjectOf(L, 1, &playlistRecord) : qvlb::isObjectOf(L, 1, &playlistRecord);
    if (!ok) qvlb::argError(L, 1, qvlb::typeName(writable ? typeid(Playlist*) : typeid(const Playlist*)));
    return static_cast<Playlist*>(qvlb::toObject(L, 1));
}

int playlistGetLoops(lua_State* L) {
    lua_pushboolean(L, checkPlaylist(L, false)->getLoops());
    return 1;
}

int playlistSetLoops(lua_State* L) {
    Playlist* playlist = checkPlaylist(L, true);
    playlist->setLoops(checkBool(L, 2));
    return 0;
}

int playlistAdd(lua_State* L) {
    Playlist* playlist = checkPlaylist(L, true);
    if (!isString(L, 2)) return qvlb::argError(L, 2, qvlb::typeName(typeid(const char*)));
    bool failed = false;
    try {
        URI uri;
        failed = !toUri(L, 2, uri);
        // Virtual: a subclass's override is reached.
        if (!failed) playlist->add(uri);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    return 1;
}

template <void (Playlist::*Action)()>
int playlistAction(lua_State* L) {
    Playlist* playlist = checkPlaylist(L, true);
    bool failed = false;
    try {
        (playlist->*Action)();
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    return 1;
}

int playlistCurrent(lua_State* L) {
    const Playlist* playlist = checkPlaylist(L, false);
    URI* copy = nullptr;
    try {
        copy = new URI(playlist->current());
    } catch (const std::exception&) {
    }
    if (!copy) return raiseFailure(L);
    qvlb::pushObject(L, copy, &uriRecord, true, false);
    return 1;
}

int playlistGetChannelGroup(lua_State* L) {
    pushGroup(L, checkPlaylist(L, true)->getChannelGroup());
    return 1;
}

// "Audio" ------------------------------------------------------------------------

Audio* checkAudio(lua_State* L, bool writable) {
    const bool ok = writable ? qvlb::isMutableObjectOf(L, 1, &audioRecord) : qvlb::isObjectOf(L, 1, &audioRecord);
    if (!ok) qvlb::argError(L, 1, qvlb::typeName(writable ? typeid(Audio*) : typeid(const Audio*)));
    return static_cast<Audio*>(qvlb::toObject(L, 1));
}

int audioGet(lua_State* L) {
    qvlb::pushObject(L, &Audio::get(), &audioRecord, &qvlb::identity, nullptr, false, false);
    return 1;
}

int audioGetPaused(lua_State* L) {
    lua_pushboolean(L, checkAudio(L, false)->isPaused());
    return 1;
}

int audioSetPaused(lua_State* L) {
    Audio* audio = checkAudio(L, true);
    audio->setPaused(checkBool(L, 2));
    return 0;
}

template <class T, std::shared_ptr<T> (Audio::*Create)()>
int audioCreate(lua_State* L) {
    Audio* audio = checkAudio(L, true);
    std::shared_ptr<T>* holder = nullptr;
    try {
        holder = new std::shared_ptr<T>((audio->*Create)());
    } catch (const std::exception&) {
    }
    if (!holder) return raiseFailure(L);
    qvlb::ClassRecord* record = qvlb::classRecordOf(holder->get());
    qvlb::pushObject(L, holder, record, &qvlb::getShared<T>, &qvlb::destroyShared<T>, false, false);
    return 1;
}

template <kit::ChannelGroup* (Audio::*Get)() const>
int audioGroup(lua_State* L) {
    pushGroup(L, (checkAudio(L, true)->*Get)());
    return 1;
}

template <class T>
qvlb::ClassBinder bindResourceClass(lua_State* L, const char* name, qvlb::ClassRecord* record,
                                    qvlb::ClassRecord* base) {
    qvlb::typeMap()[&typeid(T)] = record;
    qvlb::ClassBinder binder = qvlb::bindClass(qvlb::globals(L), name, record, base);
    if (binder.record())
        binder.staticFunction("class_info", resourceClassInfo<T>)
            .staticFunction("exact_cast", resourceCast<T, true>)
            .staticFunction("fast_cast", resourceCast<T, false>);
    return binder;
}

}  // namespace

void registerAudioLuaBindings(lua_State* L) {
    constexpr int kReadWrite = qvlb::kPropertyRead | qvlb::kPropertyWrite;

    qvlb::typeMap()[&typeid(kit::ChannelGroup)] = &groupRecord;
    qvlb::ClassBinder group = qvlb::bindClass(qvlb::globals(L), "ChannelGroup", &groupRecord, nullptr);
    if (group.record()) group.property(&groupRecord, "volume", groupGetVolume, groupSetVolume, kReadWrite);

    qvlb::typeMap()[&typeid(kit::Channel)] = &channelRecord;
    qvlb::ClassBinder channel = qvlb::bindClass(qvlb::globals(L), "Channel", &channelRecord, nullptr);
    if (channel.record())
        channel
            .property(&channelRecord, "priority", channelGet<int, &kit::Channel::getPriority>,
                      channelSetInt<&kit::Channel::setPriority>, kReadWrite)
            .property(&channelRecord, "volume", channelGet<float, &kit::Channel::getVolume>,
                      channelSetFloat<&kit::Channel::setVolume>, kReadWrite)
            .property(&channelRecord, "paused", channelGet<bool, &kit::Channel::getPaused>, channelSetPaused,
                      kReadWrite)
            .property(&channelRecord, "loop_count", channelGet<int, &kit::Channel::getLoopCount>,
                      channelSetInt<&kit::Channel::setLoopCount>, kReadWrite)
            .property(&channelRecord, "frequency", channelGet<float, &kit::Channel::getFrequency>,
                      channelSetFloat<&kit::Channel::setFrequency>, kReadWrite)
            .method("stop", channelStop, &channelRecord);

    // Refused (and reported by the layer) while "Resource" is unbound, and so are
    // the two classes below it.
    bindResourceClass<AudioResource>(L, "AudioResource", &audioResourceRecord, &resourceRecord);

    qvlb::ClassBinder pool = bindResourceClass<SoundPool>(L, "SoundPool", &soundPoolRecord, &audioResourceRecord);
    if (pool.record())
        pool.method("precache", poolPrecache, &soundPoolRecord)
            .method("unload", poolUnload, &soundPoolRecord)
            .method("play", poolPlay, &soundPoolRecord)
            .method("getChannelGroup", poolGetChannelGroup, &soundPoolRecord);

    qvlb::ClassBinder playlist = bindResourceClass<Playlist>(L, "Playlist", &playlistRecord, &audioResourceRecord);
    if (playlist.record())
        playlist.property(&playlistRecord, "loops", playlistGetLoops, playlistSetLoops, kReadWrite)
            .method("add", playlistAdd, &playlistRecord)
            .method("clear", playlistAction<&Playlist::clear>, &playlistRecord)
            .method("play", playlistAction<&Playlist::play>, &playlistRecord)
            .method("pause", playlistAction<&Playlist::pause>, &playlistRecord)
            .method("stop", playlistAction<&Playlist::stop>, &playlistRecord)
            .method("current", playlistCurrent, &playlistRecord)
            .method("getChannelGroup", playlistGetChannelGroup, &playlistRecord);

    qvlb::typeMap()[&typeid(Audio)] = &audioRecord;
    qvlb::ClassBinder audio = qvlb::bindClass(qvlb::globals(L), "Audio", &audioRecord, nullptr);
    if (audio.record())
        audio.staticFunction("get", audioGet)
            .property(&audioRecord, "paused", audioGetPaused, audioSetPaused, kReadWrite)
            .method("createSoundPool", audioCreate<SoundPool, &Audio::createSoundPool>, &audioRecord)
            .method("createPlaylist", audioCreate<Playlist, &Audio::createPlaylist>, &audioRecord)
            .method("getSoundPoolGroup", audioGroup<&Audio::getSoundPoolGroup>, &audioRecord)
            .method("getPlaylistGroup", audioGroup<&Audio::getPlaylistGroup>, &audioRecord);
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Audio, &registerAudioLuaBindings), true);
}  // namespace

}  // namespace engine
